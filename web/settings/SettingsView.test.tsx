import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtInConfig } from '../app/config';
import { MainShell } from '../app/MainShell';
import { installBridgeDouble, type BridgeDouble, type CommandHandler } from '../app/testBridge';
import { loadLazyParts } from '../app/testLazy';
import { DndMeetings } from './DndMeetings';
import { PermCard } from './PermCard';
import { TeamsLink } from './TeamsLink';
import { deferred, fail, settle } from './testing';

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  warn.mockRestore();
});

describe('SettingsView', () => {
  it('places its sections in order, and is the shell\'s "Impostazioni" tab', async () => {
    installBridgeDouble({
      get_wellbeing: () => [],
      set_tray_status: () => null,
      monitoring_is_active: () => true,
      'plugin:notification|is_permission_granted': () => true,
      autostart_is_enabled: () => false,
      get_learning_state: () => ({}),
      get_calendar_status: () => ({ google: false, microsoft: false }),
      get_calendar_source_status: () => [],
    });
    render(<MainShell config={builtInConfig()} onSignedOut={() => {}} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Impostazioni' }));
    await loadLazyParts();
    await settle();
    expect(screen.getAllByRole('heading').map((h) => `${h.tagName} ${h.textContent}`)).toEqual([
      'H1 Impostazioni',
      'H2 Raccolta e autorizzazioni',
      // The rows' bold titles, headings to assistive technology.
      'STRONG Uso del computer',
      'STRONG Notifiche',
      "STRONG Avvio automatico all'accensione",
      'H3 Collega Microsoft Teams',
      'H3 Non disturbare durante le riunioni',
      'H2 Calendario',
    ]);
  });
});

describe('PermCard', () => {
  const COLLECTING_ON =
    'Raccolta attiva: ogni minuto escono solo 3 indici 0-1 (focus, stress, blocco). Mai finestre, testi o siti.';
  const COLLECTING_OFF = "Raccolta non attiva: serve sessione e consenso. Riavvia l'app se il problema persiste.";
  const NOTIFY_ON = 'Notifiche attive: i suggerimenti arrivano anche con la finestra chiusa nel tray.';
  const NOTIFY_OFF = "Permesso di sistema mancante: i suggerimenti compaiono solo dentro l'app.";
  const AUTO_ON = "Pemo parte da solo all'accensione e riprende il monitoraggio in background.";
  const AUTO_OFF = 'Spento (scelta): il monitoraggio parte solo quando apri Pemo. Disattivato di default.';

  let bridge: BridgeDouble;
  async function mount(handlers: Record<string, CommandHandler>) {
    bridge = installBridgeDouble({
      monitoring_is_active: () => true,
      'plugin:notification|is_permission_granted': () => true,
      autostart_is_enabled: () => true,
      ...handlers,
    });
    const view = render(<PermCard />);
    await settle();
    return view;
  }

  const rows = (container: HTMLElement) =>
    Array.from(container.querySelectorAll('.perm-row')).map((row) => ({
      dot: row.querySelector('.perm-dot')!.className.replace('perm-dot ', ''),
      desc: row.querySelector('.perm-body .hint')!.textContent,
    }));
  const checkbox = () => screen.getByRole('checkbox', { name: "Avvia Pemo all'accensione" });

  it.each([
    [
      'everything on',
      {},
      [
        { dot: 'perm-ok', desc: COLLECTING_ON },
        { dot: 'perm-ok', desc: NOTIFY_ON },
        { dot: 'perm-ok', desc: AUTO_ON },
      ],
    ],
    [
      'everything off',
      {
        monitoring_is_active: () => false,
        'plugin:notification|is_permission_granted': () => false,
        autostart_is_enabled: () => false,
      },
      [
        { dot: 'perm-bad', desc: COLLECTING_OFF },
        { dot: 'perm-bad', desc: NOTIFY_OFF },
        { dot: 'perm-off', desc: AUTO_OFF },
      ],
    ],
    [
      'every query failing',
      {
        monitoring_is_active: fail('x'),
        'plugin:notification|is_permission_granted': fail('plugin assente'),
        autostart_is_enabled: fail('autostart non disponibile'),
      },
      [
        { dot: 'perm-bad', desc: COLLECTING_OFF },
        { dot: 'perm-bad', desc: NOTIFY_OFF },
        { dot: 'perm-off', desc: AUTO_OFF },
      ],
    ],
  ])('%s', async (_case, handlers, expected) => {
    const view = await mount(handlers);
    expect(rows(view.container)).toEqual(expected);
    expect(checkbox()).toBeEnabled();
    expect(checkbox()).toHaveProperty('checked', expected[2].dot === 'perm-ok');
    // Only the notification row offers a fix.
    const fixes = view.container.querySelectorAll('.perm-body button');
    expect(Array.from(fixes).map((b) => b.textContent)).toEqual(
      expected[1].dot === 'perm-bad' ? ['Richiedi permesso'] : [],
    );
  });

  it('shows the failure of the start-at-login query', async () => {
    await mount({ autostart_is_enabled: fail('autostart non disponibile') });
    expect(screen.getByText('autostart non disponibile')).toHaveClass('error');
  });

  it('shows grey dots and a disabled switch while pending', async () => {
    const never = () => new Promise(() => {});
    const view = await mount({
      monitoring_is_active: never,
      'plugin:notification|is_permission_granted': never,
      autostart_is_enabled: never,
    });
    expect(rows(view.container).map((r) => r.dot)).toEqual(['perm-off', 'perm-off', 'perm-off']);
    expect(rows(view.container).map((r) => r.desc)).toEqual([COLLECTING_OFF, NOTIFY_OFF, AUTO_OFF]);
    expect(checkbox()).toBeDisabled();
    expect(checkbox()).not.toBeChecked();
  });

  it('asks for the notification permission; only "granted" turns the dot green', async () => {
    let answer: unknown = 'denied';
    const view = await mount({
      'plugin:notification|is_permission_granted': () => false,
      'plugin:notification|request_permission': () => {
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
    });
    const ask = () => fireEvent.click(screen.getByRole('button', { name: 'Richiedi permesso' }));
    ask();
    await settle();
    expect(rows(view.container)[1].dot).toBe('perm-bad');
    answer = new Error('portale assente');
    ask();
    await settle();
    expect(warn).toHaveBeenCalledWith('pemo: richiesta permesso notifiche fallita:', 'portale assente');
    answer = 'granted';
    ask();
    await settle();
    expect(rows(view.container)[1]).toEqual({ dot: 'perm-ok', desc: NOTIFY_ON });
    expect(screen.queryByRole('button', { name: 'Richiedi permesso' })).not.toBeInTheDocument();
  });

  it('switches start at login, one change at a time', async () => {
    const enabling = deferred();
    const view = await mount({ autostart_is_enabled: () => false, autostart_enable: () => enabling.promise });
    fireEvent.click(checkbox());
    expect(checkbox()).toBeDisabled();
    fireEvent.click(checkbox());
    enabling.resolve(null);
    await settle();
    expect(bridge.callsOf('autostart_enable')).toHaveLength(1);
    expect(checkbox()).toBeChecked();
    expect(checkbox()).toBeEnabled();
    expect(rows(view.container)[2]).toEqual({ dot: 'perm-ok', desc: AUTO_ON });
  });

  it('keeps the switch where it was when the change fails', async () => {
    await mount({ autostart_disable: fail('rimozione del file di avvio non riuscita') });
    fireEvent.click(checkbox());
    await settle();
    expect(bridge.callsOf('autostart_disable')).toHaveLength(1);
    expect(screen.getByText('rimozione del file di avvio non riuscita')).toHaveClass('error');
    expect(checkbox()).toBeChecked();
    expect(checkbox()).toBeEnabled();
  });

  it('reads the three states again when the window gains focus, until it goes away', async () => {
    let granted = false;
    const view = await mount({ 'plugin:notification|is_permission_granted': () => granted });
    granted = true;
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await settle();
    expect(rows(view.container)[1].dot).toBe('perm-ok');
    expect(bridge.callsOf('monitoring_is_active')).toHaveLength(2);
    expect(bridge.callsOf('autostart_is_enabled')).toHaveLength(2);
    view.unmount();
    window.dispatchEvent(new Event('focus'));
    expect(bridge.callsOf('monitoring_is_active')).toHaveLength(2);
  });
});

describe('TeamsLink', () => {
  it('shows each new code, keeps the last one after a failure and clears the error on retry', async () => {
    const replies: unknown[] = ['K7Q2PX', 'M4R9ZT', new Error('rete assente'), deferred().promise];
    const bridge = installBridgeDouble({
      create_channel_link_code: () => {
        const next = replies.shift();
        if (next instanceof Error) throw next.message;
        return next;
      },
    });
    render(<TeamsLink />);
    const button = () => screen.getByRole('button', { name: /Genera codice|Codice:/ });
    expect(button()).toHaveTextContent(/^Genera codice di collegamento$/);
    expect(screen.getByText('collega <codice>').tagName).toBe('STRONG');
    fireEvent.click(button());
    await settle();
    expect(button()).toHaveTextContent(/^Codice: K7Q2PX — scrivilo al bot$/);
    fireEvent.click(button());
    await settle();
    expect(button()).toHaveTextContent('Codice: M4R9ZT — scrivilo al bot');
    fireEvent.click(button());
    await settle();
    expect(button()).toHaveTextContent('Codice: M4R9ZT — scrivilo al bot');
    expect(screen.getByText('Generazione fallita: controlla la connessione e riprova.')).toHaveClass('error');
    expect(warn).toHaveBeenCalledWith('pemo: generazione codice Teams fallita:', 'rete assente');
    fireEvent.click(button());
    expect(button()).toBeEnabled();
    expect(screen.queryByText(/Generazione fallita/)).not.toBeInTheDocument();
    expect(bridge.callsOf('create_channel_link_code')).toHaveLength(4);
  });

  it('shows the code of the newest request when replies cross', async () => {
    const first = deferred();
    const second = deferred();
    const pending = [first, second];
    installBridgeDouble({ create_channel_link_code: () => pending.shift()!.promise });
    render(<TeamsLink />);
    fireEvent.click(screen.getByRole('button'));
    fireEvent.click(screen.getByRole('button'));
    second.resolve('NUOVO1');
    await settle();
    first.resolve('VECCHIO');
    await settle();
    expect(screen.getByRole('button')).toHaveTextContent('Codice: NUOVO1 — scrivilo al bot');
  });
});

describe('DndMeetings', () => {
  const box = () => screen.getByRole('checkbox', { name: 'Rimanda le notifiche a fine riunione' });

  it.each([
    ['absent', true, () => ({ ai_persona: 'sidekick' })],
    ['null', true, () => ({ dnd_meetings: null })],
    ['true', true, () => ({ dnd_meetings: true })],
    ['the text "false"', true, () => ({ dnd_meetings: 'false' })],
    ['false', false, () => ({ dnd_meetings: false })],
    ['a missing reply', true, () => null],
    ['a failed query', true, fail('Nessuna sessione attiva')],
  ])('with dnd_meetings %s the box is ticked: %s', async (_case, ticked, learning) => {
    installBridgeDouble({ get_learning_state: learning });
    render(<DndMeetings />);
    await settle();
    expect(box()).toHaveProperty('checked', ticked);
  });

  it('sends each change and turns back after a failure', async () => {
    let failing = false;
    const bridge = installBridgeDouble({
      get_learning_state: () => ({}),
      set_dnd_meetings: () => {
        if (failing) throw 'POST /rpc/set_dnd_meetings failed: 500 Internal Server Error';
        return null;
      },
    });
    render(<DndMeetings />);
    await settle();
    fireEvent.click(box());
    expect(box()).not.toBeChecked();
    await settle();
    failing = true;
    fireEvent.click(box());
    expect(box()).toBeChecked();
    await settle();
    expect(box()).not.toBeChecked();
    expect(bridge.callsOf('set_dnd_meetings')).toEqual([{ on: false }, { on: true }]);
    expect(warn).toHaveBeenCalledWith(
      'pemo: toggle DND riunioni fallito:',
      'POST /rpc/set_dnd_meetings failed: 500 Internal Server Error',
    );
  });

  it('a change made before the stored setting arrives is not overwritten by it', async () => {
    const learning = deferred();
    installBridgeDouble({ get_learning_state: () => learning.promise, set_dnd_meetings: () => null });
    render(<DndMeetings />);
    fireEvent.click(box());
    learning.resolve({ dnd_meetings: true });
    await settle();
    expect(box()).not.toBeChecked();
  });
});
