import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { errorText, invoke } from '../app/bridge';
import { useGuardedAction, useMounted } from '../app/hooks';
import { trimText } from '../app/text';
import {
  readCalendarStatus,
  readSourceRows,
  sourceLabel,
  stalledText,
  type CalendarSourceStatus,
  type CalendarStatus,
} from './calendar';

type Provider = 'google' | 'microsoft';

const PROVIDERS: ReadonlyArray<{
  provider: Provider;
  source: string;
  name: string;
  connected: (s: CalendarStatus) => boolean;
  signIn: (s: CalendarStatus) => string | null;
}> = [
  {
    provider: 'google',
    source: 'google-oauth',
    name: 'Google Calendar',
    connected: (s) => s.google,
    signIn: (s) => s.google_oauth_url,
  },
  {
    provider: 'microsoft',
    source: 'ms-graph',
    name: 'Microsoft 365',
    connected: (s) => s.microsoft,
    signIn: (s) => s.ms_oauth_url,
  },
];

const HOW_TO_ICS =
  'Outlook/Teams: Impostazioni → Calendario → Calendari condivisi → Pubblica → copia il link ICS. ' +
  'Google: Impostazioni calendario → "Indirizzo segreto in formato iCal". ' +
  'Aruba: cerca "esporta/pubblica calendario (ICS)".';

export function CalendarSettings() {
  const mounted = useMounted();
  const [status, setStatus] = useState<CalendarStatus | null>(null);
  const [sources, setSources] = useState<CalendarSourceStatus[]>([]);
  const [feedUrl, setFeedUrl] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, guarded] = useGuardedAction(setError);

  // A failed status query keeps the previous status; a failed source query
  // shows no warnings.
  const refresh = useCallback(async () => {
    try {
      const next = readCalendarStatus(await invoke('get_calendar_status'));
      if (next && mounted.current) setStatus(next);
    } catch {
      // keep what is shown
    }
    try {
      const rows = readSourceRows(await invoke('get_calendar_source_status'));
      if (mounted.current) setSources(rows);
    } catch {
      if (mounted.current) setSources([]);
    }
  }, [mounted]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  // The sign-in happens in the system's browser; the new state shows the
  // next time the tab is opened.
  const connect = async (url: string | null) => {
    if (!url) return;
    setError(null);
    try {
      await invoke('open_google_consent', { url });
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    }
  };

  const change = (cmd: string, args: Record<string, unknown>) =>
    guarded(async () => {
      await invoke(cmd, args);
      await refresh();
    });

  const typed = trimText(feedUrl);
  const add = (e: FormEvent) => {
    e.preventDefault();
    if (typed === '') return;
    void guarded(async () => {
      await invoke('save_calendar_feed', { feedUrl: typed });
      if (mounted.current) setFeedUrl('');
      await refresh();
    });
  };

  if (!status) return null;
  const now = Date.now();

  return (
    <section>
      <h2 className="settings-section-title">Calendario</h2>
      <p className="hint">
        Dal calendario Pemo calcola solo la densità di riunioni delle prossime ore: mai titoli, partecipanti o
        contenuti.
      </p>
      {PROVIDERS.map(({ provider, name, connected, signIn }) => {
        const url = signIn(status);
        if (connected(status)) {
          return (
            <div key={provider} className="calendar-feed-row">
              <div>{name} collegato ✓</div>
              <button
                type="button"
                className="link-button"
                disabled={busy}
                onClick={() => void change('disconnect_calendar_provider', { provider })}
              >
                Scollega
              </button>
            </div>
          );
        }
        if (!url) return null;
        return (
          <div key={provider} className="calendar-connect">
            <button type="button" onClick={() => void connect(url)}>
              Collega {name}
            </button>
          </div>
        );
      })}
      {sources.map((row, i) => {
        const reconnect = PROVIDERS.find((p) => p.source === row.source)?.signIn(status) ?? null;
        return (
          <div key={`source-${i}`} className="calendar-feed-row">
            <p className="error">
              ⚠ {sourceLabel(row.source, status.feeds)}: {stalledText(row.status_since, now)}
              {row.status === 'auth_expired' && ' — collegamento non più valido'}
            </p>
            {reconnect && (
              <button type="button" className="link-button" onClick={() => void connect(reconnect)}>
                Ricollega
              </button>
            )}
          </div>
        );
      })}
      {status.feeds.map((feed, i) => (
        <div key={`feed-${i}`} className="calendar-feed-row">
          <div>{feed.label} ✓</div>
          <button
            type="button"
            className="link-button"
            disabled={busy}
            onClick={() => void change('remove_calendar_feed', { feedId: feed.id })}
          >
            Rimuovi
          </button>
        </div>
      ))}
      {/* The backend judges the address; the browser's own URL check stays off. */}
      <form className="calendar-feed-form" noValidate onSubmit={add}>
        <label className="calendar-feed-label">
          Aggiungi un calendario (Outlook/Teams, Google, Aruba...): incolla l'URL ICS
          <input
            type="url"
            value={feedUrl}
            disabled={busy}
            placeholder="https://…/calendario.ics oppure webcal://…"
            onChange={(e) => setFeedUrl(e.target.value)}
          />
        </label>
        <button type="submit" disabled={busy || typed === ''}>
          {busy ? 'Salvataggio...' : 'Aggiungi calendario'}
        </button>
      </form>
      <p className="hint">{HOW_TO_ICS}</p>
      {error !== null && <p className="error">{error}</p>}
    </section>
  );
}
