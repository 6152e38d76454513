import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installBridgeDouble, type CommandHandler } from '../app/testBridge';
import { CalendarSettings } from './CalendarSettings';
import { deferred, settle } from './testing';

const hoursAgo = (h: number) => new Date(Date.now() - h * 3_600_000).toISOString();

const GOOGLE_URL = 'https://accounts.google.com/o/oauth2/auth?x=1';
const MS_URL = 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1';

async function mount(handlers: Record<string, CommandHandler>) {
  const bridge = installBridgeDouble({
    get_calendar_source_status: () => [],
    ...handlers,
  });
  const view = render(<CalendarSettings />);
  await settle();
  return { bridge, view };
}

const rowTexts = (container: HTMLElement) =>
  Array.from(container.querySelectorAll('.calendar-feed-row')).map((r) => r.textContent);

describe('CalendarSettings', () => {
  it('stays hidden when the first status query fails', async () => {
    const { view, bridge } = await mount({
      get_calendar_status: () => {
        throw 'Nessuna sessione attiva';
      },
    });
    expect(view.container).toBeEmptyDOMElement();
    expect(bridge.callsOf('get_calendar_source_status')).toHaveLength(1);
  });

  it('shows a connected provider with "Scollega" even when its sign-in address is given', async () => {
    const { view } = await mount({
      get_calendar_status: () => ({ google: true, google_oauth_url: GOOGLE_URL, microsoft: false, ms_oauth_url: null }),
    });
    expect(screen.getByRole('heading', { level: 2, name: 'Calendario' })).toHaveClass('settings-section-title');
    expect(rowTexts(view.container)).toEqual(['Google Calendar collegato ✓Scollega']);
    expect(screen.queryByRole('button', { name: /^Collega/ })).not.toBeInTheDocument();
    expect(screen.queryByText(/Microsoft 365/)).not.toBeInTheDocument();
  });

  it('connects through the sign-in address without refreshing, and shows a refusal', async () => {
    const { bridge } = await mount({
      get_calendar_status: () => ({ google: false, google_oauth_url: null, microsoft: false, ms_oauth_url: MS_URL }),
      open_google_consent: () => {
        throw 'URL consenso non valido';
      },
    });
    expect(screen.queryByRole('button', { name: 'Collega Google Calendar' })).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Collega Microsoft 365' }));
    await settle();
    expect(bridge.callsOf('open_google_consent')).toEqual([{ url: MS_URL }]);
    expect(screen.getByText('URL consenso non valido')).toHaveClass('error');
    expect(bridge.callsOf('get_calendar_status')).toHaveLength(1);
  });

  it('warns about stalled sources, with "Ricollega" for an expired provider', async () => {
    const { view, bridge } = await mount({
      get_calendar_status: () => ({
        google: true,
        google_oauth_url: GOOGLE_URL,
        microsoft: false,
        ms_oauth_url: null,
        feeds: [{ id: 'f1', label: 'Lavoro' }],
      }),
      get_calendar_source_status: () => [
        { source: 'google-oauth', status: 'auth_expired', status_since: hoursAgo(50) },
        { source: 'ics:gone', status: 'error', status_since: hoursAgo(5) },
        { source: 'ics:f1', status: 'error', status_since: 'non una data' },
        { source: 'ms-graph', status: 'auth_expired', status_since: hoursAgo(1) },
      ],
      open_google_consent: () => null,
    });
    const warnings = Array.from(view.container.querySelectorAll('p.error')).map((p) => p.textContent);
    expect(warnings).toEqual([
      '⚠ Google Calendar: fermo da 2 giorni — collegamento non più valido',
      '⚠ Calendario ICS: fermo da 5 ore',
      '⚠ Lavoro: fermo',
      '⚠ Microsoft 365: fermo da 1 ora — collegamento non più valido',
    ]);
    // Only the provider with a sign-in address can be reconnected.
    fireEvent.click(screen.getByRole('button', { name: 'Ricollega' }));
    await settle();
    expect(bridge.callsOf('open_google_consent')).toEqual([{ url: GOOGLE_URL }]);
  });

  it('shows no warnings when the source query fails', async () => {
    const { view } = await mount({
      get_calendar_status: () => ({ google: false, microsoft: false }),
      get_calendar_source_status: () => {
        throw 'GET calendar_source_status: 500 Internal Server Error';
      },
    });
    expect(screen.getByText('Calendario')).toBeInTheDocument();
    expect(view.container.querySelector('.error')).toBeNull();
  });

  it('adds the trimmed address, then empties the input and refreshes', async () => {
    let feeds: Array<{ id: string; label: string }> = [];
    const saving = deferred();
    const { bridge } = await mount({
      get_calendar_status: () => ({ google: false, microsoft: false, feeds }),
      save_calendar_feed: () => saving.promise,
    });
    const input = screen.getByLabelText(/incolla l'URL ICS/);
    const add = () => screen.getByRole('button', { name: /Aggiungi calendario|Salvataggio/ });
    expect(add()).toBeDisabled();
    fireEvent.change(input, { target: { value: '   ' } });
    expect(add()).toBeDisabled();
    fireEvent.change(input, { target: { value: '  webcal://cal.example/lavoro.ics ' } });
    fireEvent.click(add());
    expect(add()).toHaveTextContent('Salvataggio...');
    expect(add()).toBeDisabled();
    expect(input).toBeDisabled();
    feeds = [{ id: 'f1', label: 'Lavoro' }];
    saving.resolve({ ok: true });
    await settle();
    expect(bridge.callsOf('save_calendar_feed')).toEqual([{ feedUrl: 'webcal://cal.example/lavoro.ics' }]);
    expect(input).toHaveValue('');
    expect(input).toBeEnabled();
    expect(screen.getByText('Lavoro ✓')).toBeInTheDocument();
    expect(bridge.callsOf('get_calendar_status')).toHaveLength(2);
  });

  it('keeps the typed address when adding fails', async () => {
    const { bridge } = await mount({
      get_calendar_status: () => ({ google: false, microsoft: false }),
      save_calendar_feed: () => {
        throw 'POST /calendar-feed: 400 Bad Request';
      },
    });
    const input = screen.getByLabelText(/incolla l'URL ICS/);
    fireEvent.change(input, { target: { value: 'non un indirizzo' } });
    fireEvent.submit(input.closest('form')!);
    await settle();
    expect(bridge.callsOf('save_calendar_feed')).toEqual([{ feedUrl: 'non un indirizzo' }]);
    expect(screen.getByText('POST /calendar-feed: 400 Bad Request')).toHaveClass('error');
    expect(input).toHaveValue('non un indirizzo');
    expect(bridge.callsOf('get_calendar_status')).toHaveLength(1);
  });

  it.each([
    ['Scollega', 'disconnect_calendar_provider', { provider: 'google' }],
    ['Rimuovi', 'remove_calendar_feed', { feedId: 'f1' }],
  ])('"%s" sends %s once, disables the row buttons and refreshes', async (label, cmd, args) => {
    const running = deferred();
    const { bridge } = await mount({
      get_calendar_status: () => ({ google: true, microsoft: false, feeds: [{ id: 'f1', label: 'Lavoro' }] }),
      [cmd]: () => running.promise,
    });
    const button = screen.getByRole('button', { name: label });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(screen.getByRole('button', { name: 'Scollega' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Rimuovi' })).toBeDisabled();
    running.resolve(null);
    await settle();
    expect(bridge.callsOf(cmd)).toEqual([args]);
    expect(bridge.callsOf('get_calendar_status')).toHaveLength(2);
    expect(screen.getByRole('button', { name: label })).toBeEnabled();
  });

  it('keeps the previous status when a later refresh fails', async () => {
    let calls = 0;
    const { bridge } = await mount({
      get_calendar_status: () => {
        calls += 1;
        if (calls > 1) throw 'rete assente';
        return { google: false, microsoft: true, feeds: [{ id: 'f1', label: 'Lavoro' }] };
      },
      remove_calendar_feed: () => null,
    });
    const row = screen.getByText('Lavoro ✓').closest('.calendar-feed-row') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Rimuovi' }));
    await settle();
    expect(bridge.callsOf('get_calendar_status')).toHaveLength(2);
    expect(screen.getByText('Microsoft 365 collegato ✓')).toBeInTheDocument();
    expect(screen.getByText('Lavoro ✓')).toBeInTheDocument();
  });

  it('shows the failure of a disconnection and does not refresh', async () => {
    const { bridge } = await mount({
      get_calendar_status: () => ({ google: false, microsoft: true }),
      disconnect_calendar_provider: () => {
        throw 'DELETE /calendar-feed: 502 Bad Gateway';
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Scollega' }));
    await settle();
    expect(bridge.callsOf('disconnect_calendar_provider')).toEqual([{ provider: 'microsoft' }]);
    expect(screen.getByText('DELETE /calendar-feed: 502 Bad Gateway')).toHaveClass('error');
    expect(bridge.callsOf('get_calendar_status')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Scollega' })).toBeEnabled();
  });
});
