import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { flushSync } from 'react-dom';
import type { PageConfig } from './config';
import { useBridgeEvent } from './hooks';
import { pollWithBackoff } from './poll';
import { shellParts, type ShellParts } from './shellParts';
import { refreshTrayStatus } from './trayStatus';

export const TRAY_STATUS_INTERVAL_MS = 60_000;

export type Tab = 'oggi' | 'andamento' | 'impostazioni' | 'profilo';

const tabs: ReadonlyArray<{ id: Tab; label: string }> = [
  { id: 'oggi', label: 'Oggi' },
  { id: 'andamento', label: 'Andamento' },
  { id: 'impostazioni', label: 'Impostazioni' },
  { id: 'profilo', label: 'Profilo' },
];

export interface MainShellProps {
  config: PageConfig;
  onSignedOut: (erased: boolean) => void;
  parts?: ShellParts;
}

export function MainShell({ config, onSignedOut, parts = shellParts }: MainShellProps) {
  const [tab, setTab] = useState<Tab>('oggi');
  const [selfHelpOpen, setSelfHelpOpen] = useState(false);
  const openSelfHelp = () => setSelfHelpOpen(true);
  const ids = useId();
  const tabButtons = useRef<Array<HTMLButtonElement | null>>([]);

  useEffect(() => {
    let alive = true;
    const stop = pollWithBackoff(() => refreshTrayStatus(() => alive), TRAY_STATUS_INTERVAL_MS);
    return () => {
      alive = false;
      stop();
    };
  }, []);

  useBridgeEvent('self-help', openSelfHelp);

  // The tab list is one Tab stop; the arrows, Home and End move between its
  // tabs, and the tab that takes focus is chosen at once, as a click would.
  const onTabKey = (e: KeyboardEvent<HTMLElement>) => {
    const at = tabs.findIndex((t) => t.id === tab);
    const to = tabKeyTarget(e.key, at, tabs.length);
    if (to === null) return;
    e.preventDefault();
    // Chosen before it takes focus, so a screen reader reads it as selected.
    flushSync(() => setTab(tabs[to].id));
    tabButtons.current[to]?.focus();
  };

  const { TodayView, TrendView, SettingsView, ProfileView } = parts;
  const { SelfHelpModal, ToastStack, DayReviewModal, MissedHelpPrompt } = parts;

  // Keyed by tab, so a change of tab drops the previous view with its state.
  let view = null;
  if (tab === 'oggi' && TodayView) view = <TodayView key={tab} onSelfHelp={openSelfHelp} />;
  if (tab === 'andamento' && TrendView) view = <TrendView key={tab} />;
  if (tab === 'impostazioni' && SettingsView) view = <SettingsView key={tab} />;
  if (tab === 'profilo' && ProfileView)
    view = <ProfileView key={tab} config={config} onSignedOut={onSignedOut} />;

  return (
    <main className="container flow">
      <nav className="tabs" role="tablist" aria-label="Sezioni" onKeyDown={onTabKey}>
        {tabs.map((t, i) => (
          <button
            key={t.id}
            ref={(el) => {
              tabButtons.current[i] = el;
            }}
            type="button"
            role="tab"
            id={`${ids}-tab-${t.id}`}
            aria-controls={`${ids}-panel-${t.id}`}
            aria-describedby={`${ids}-where-${t.id}`}
            className={t.id === tab ? 'tab active' : 'tab'}
            aria-selected={t.id === tab}
            aria-posinset={i + 1}
            aria-setsize={tabs.length}
            tabIndex={t.id === tab ? 0 : -1}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </nav>
      {/* Screen readers that leave out a tab's state and place by default
          read them as the tab's description. */}
      <div hidden>
        {tabs.map((t, i) => (
          <span key={t.id} id={`${ids}-where-${t.id}`}>
            {tabPlace(t.id === tab, i, tabs.length)}
          </span>
        ))}
      </div>
      {/* One panel per tab, so each tab controls one; only the chosen tab's
          panel is shown and holds a view. A region named by its tab rather
          than a "tabpanel": WebKitGTK hands a tab panel to AT-SPI as a
          scroll pane, past which some screen readers no longer find the
          document (their heading and button keys stop working). */}
      {tabs.map((t) => (
        <section
          key={t.id}
          id={`${ids}-panel-${t.id}`}
          className="tab-panel"
          aria-labelledby={`${ids}-tab-${t.id}`}
          hidden={t.id !== tab}
        >
          {t.id === tab && view}
        </section>
      ))}
      {selfHelpOpen && SelfHelpModal && <SelfHelpModal onClose={() => setSelfHelpOpen(false)} />}
      {ToastStack && <ToastStack />}
      {DayReviewModal && <DayReviewModal />}
      {MissedHelpPrompt && <MissedHelpPrompt />}
    </main>
  );
}

// A tab's state and place, as its description says them.
export function tabPlace(selected: boolean, at: number, count: number): string {
  return `${selected ? 'selezionata, ' : ''}${at + 1} di ${count}`;
}

// The tab a key moves to from tab `at` of `count`: Left and Right wrap
// around, Home and End go to the ends; null for any other key.
export function tabKeyTarget(key: string, at: number, count: number): number | null {
  switch (key) {
    case 'ArrowRight':
      return (at + 1) % count;
    case 'ArrowLeft':
      return (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
