import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtInConfig, type PageConfig } from '../app/config';
import { MainShell } from '../app/MainShell';
import { installBridgeDouble, type BridgeDouble, type CommandHandler } from '../app/testBridge';
import { ERASE_CONFIRMATION, ProfileView } from './ProfileView';
import { VersionSection } from './VersionSection';
import { deferred, fail, settle } from './testing';

const config = (extra: Partial<PageConfig> = {}): PageConfig => ({
  ...builtInConfig(),
  access_token: '1',
  consent_given: true,
  age_band: 'adult',
  ...extra,
});

describe('ProfileView', () => {
  let bridge: BridgeDouble;
  let onSignedOut: ReturnType<typeof vi.fn<(erased: boolean) => void>>;
  let confirm: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
  });
  afterEach(() => {
    confirm.mockRestore();
  });

  async function mount(handlers: Record<string, CommandHandler> = {}, cfg = config()) {
    bridge = installBridgeDouble({ get_session_email: () => 'giulia@example.it', ...handlers });
    onSignedOut = vi.fn();
    const view = render(<ProfileView config={cfg} onSignedOut={onSignedOut} />);
    await settle();
    return view;
  }

  const eraseButton = () => screen.getByRole('button', { name: /Revoca consenso|Attendere/ });
  const logoutButton = () => screen.getByRole('button', { name: 'Disconnetti (logout)' });

  it('lays out its sections in order', async () => {
    await mount();
    expect(screen.getAllByRole('heading').map((h) => `${h.tagName} ${h.textContent}`)).toEqual([
      'H1 Profilo',
      'H2 Identità',
      'H2 Consensi',
      'H2 I miei dati',
      'H2 Sessione',
      'H2 Versione',
    ]);
    expect(screen.getByText('giulia@example.it')).toBeInTheDocument();
    expect(eraseButton()).toHaveClass('danger');
    expect(screen.getByText(/Per revocare il consenso e cancellare tutto usa "I miei dati" qui sotto\.$/)).toHaveClass(
      'hint',
    );
  });

  it.each([
    ['no stored login', () => null],
    ['an empty e-mail', () => ''],
    ['a failed query', fail('keychain non disponibile')],
  ])('with %s the identity reads "Email non disponibile"', async (_case, email) => {
    await mount({ get_session_email: email });
    expect(screen.getByText('Email non disponibile')).toBeInTheDocument();
  });

  it.each([
    [true, 'adult', "Monitoraggio: consenso dato · fascia d'età dichiarata: adulto"],
    [true, 'qualcosa', "Monitoraggio: consenso dato · fascia d'età dichiarata: adulto"],
    [false, '14_17', "Monitoraggio: consenso non dato · fascia d'età dichiarata: 14-17"],
    [true, null, 'Monitoraggio: consenso dato'],
    [false, null, 'Monitoraggio: consenso non dato'],
  ])('consent %s with band %j reads %j', async (consent_given, age_band, text) => {
    await mount({}, config({ consent_given, age_band }));
    const line = screen.getByText(/^Monitoraggio: /);
    expect(line.textContent).toBe(text);
    expect(line.querySelector('.hint')?.textContent ?? null).toBe(age_band ? text.slice(text.indexOf(' ·')) : null);
  });

  it('logs out', async () => {
    await mount({ clear_session: () => null });
    fireEvent.click(logoutButton());
    await settle();
    expect(bridge.callsOf('clear_session')).toHaveLength(1);
    expect(onSignedOut).toHaveBeenCalledExactlyOnceWith(false);
  });

  it('stays logged in when logout fails', async () => {
    await mount({ clear_session: fail('eliminazione dal keychain fallita: negato') });
    fireEvent.click(logoutButton());
    await settle();
    expect(screen.getByText('eliminazione dal keychain fallita: negato')).toHaveClass('error');
    expect(onSignedOut).not.toHaveBeenCalled();
    expect(logoutButton()).toBeEnabled();
  });

  it('sends nothing when the erasure is declined', async () => {
    await mount({ erase_my_data: () => null });
    confirm.mockReturnValue(false);
    fireEvent.click(eraseButton());
    await settle();
    expect(confirm).toHaveBeenCalledWith(ERASE_CONFIRMATION);
    expect(bridge.callsOf('erase_my_data')).toHaveLength(0);
    expect(eraseButton()).toBeEnabled();
    expect(onSignedOut).not.toHaveBeenCalled();
  });

  it('erases after confirmation, disabling both buttons meanwhile', async () => {
    const erasing = deferred();
    await mount({ erase_my_data: () => erasing.promise });
    fireEvent.click(eraseButton());
    expect(eraseButton()).toHaveTextContent('Attendere...');
    expect(eraseButton()).toBeDisabled();
    expect(logoutButton()).toBeDisabled();
    erasing.resolve(null);
    await settle();
    expect(bridge.callsOf('erase_my_data')).toHaveLength(1);
    expect(bridge.callsOf('clear_session')).toHaveLength(0);
    expect(onSignedOut).toHaveBeenCalledExactlyOnceWith(true);
  });

  it('shows a failed erasure and stays', async () => {
    await mount({ erase_my_data: fail('Cancellazione non completata. Riprova.') });
    fireEvent.click(eraseButton());
    await settle();
    expect(screen.getByText('Cancellazione non completata. Riprova.')).toHaveClass('error');
    expect(eraseButton()).toHaveTextContent('Revoca consenso e cancella i miei dati');
    expect(eraseButton()).toBeEnabled();
    expect(onSignedOut).not.toHaveBeenCalled();
  });

  it('is the shell\'s "Profilo" tab and hands the sign-out to the root', async () => {
    const signedOut = vi.fn();
    installBridgeDouble({
      get_wellbeing: () => [],
      set_tray_status: () => null,
      get_session_email: () => 'giulia@example.it',
      clear_session: () => null,
    });
    render(<MainShell config={config()} onSignedOut={signedOut} />);
    fireEvent.click(screen.getByRole('tab', { name: 'Profilo' }));
    await settle();
    expect(screen.getByRole('heading', { level: 1, name: 'Profilo' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Disconnetti (logout)' }));
    await settle();
    expect(signedOut).toHaveBeenCalledExactlyOnceWith(false);
  });
});

describe('VersionSection', () => {
  let bridge: BridgeDouble;
  async function mount(handlers: Record<string, CommandHandler>) {
    bridge = installBridgeDouble({
      'plugin:updater|download_and_install': () => null,
      'plugin:process|restart': () => null,
      ...handlers,
    });
    const view = render(<VersionSection />);
    await settle();
    return view;
  }

  it('shows nothing until the version is known', async () => {
    const view = await mount({ 'plugin:app|version': fail('negato') });
    expect(view.container).toBeEmptyDOMElement();
  });

  it.each([
    ['finds nothing', () => null],
    ['fails', fail('updater non disponibile')],
  ])('a check that %s reads "Sei alla versione più recente."', async (_case, check) => {
    await mount({ 'plugin:updater|check': check });
    expect(screen.getByText('Pemo v1.11.7')).toBeInTheDocument();
    expect(screen.getByText('Sei alla versione più recente.')).toHaveClass('hint');
    expect(screen.queryByRole('button')).not.toBeInTheDocument();
  });

  it('says nothing about updates while the check runs', async () => {
    await mount({ 'plugin:updater|check': () => new Promise(() => {}) });
    expect(screen.getByText('Pemo v1.11.7')).toBeInTheDocument();
    expect(screen.queryByText('Sei alla versione più recente.')).not.toBeInTheDocument();
  });

  it('installs the offered update and restarts', async () => {
    const installing = deferred();
    await mount({
      'plugin:updater|check': () => ({ version: '1.12.0', rid: 3 }),
      'plugin:updater|download_and_install': () => installing.promise,
    });
    expect(screen.getByText("L'app si riavvia da sola a installazione completata.")).toHaveClass('hint');
    fireEvent.click(screen.getByRole('button', { name: 'Scarica e installa v1.12.0' }));
    const busy = screen.getByRole('button', { name: 'Installazione...' });
    expect(busy).toBeDisabled();
    fireEvent.click(busy);
    installing.resolve(null);
    await settle();
    expect(bridge.callsOf('plugin:updater|download_and_install')).toEqual([{ rid: 3 }]);
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it.each([
    ['plugin:updater|download_and_install', 'firma non valida'],
    ['plugin:process|restart', 'riavvio non riuscito'],
  ])('a failure of %s is shown and the button works again', async (cmd, text) => {
    await mount({ 'plugin:updater|check': () => ({ version: '1.12.0', rid: 3 }), [cmd]: fail(text) });
    fireEvent.click(screen.getByRole('button', { name: 'Scarica e installa v1.12.0' }));
    await settle();
    expect(
      screen.getByText(
        `Aggiornamento non riuscito: ${text} — puoi scaricare l'installer dal sito e installarlo sopra questa versione.`,
      ),
    ).toHaveClass('error');
    expect(screen.getByRole('button', { name: 'Scarica e installa v1.12.0' })).toBeEnabled();
  });
});
