import { useEffect, useState } from 'react';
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

  useEffect(() => {
    let alive = true;
    const stop = pollWithBackoff(() => refreshTrayStatus(() => alive), TRAY_STATUS_INTERVAL_MS);
    return () => {
      alive = false;
      stop();
    };
  }, []);

  useBridgeEvent('self-help', openSelfHelp);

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
      <nav className="tabs" role="tablist" aria-label="Sezioni">
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            className={t.id === tab ? 'tab active' : 'tab'}
            aria-selected={t.id === tab}
            onClick={() => setTab(t.id)}
          >
            {t.label}
          </button>
        ))}
      </nav>
      {view}
      {selfHelpOpen && SelfHelpModal && <SelfHelpModal onClose={() => setSelfHelpOpen(false)} />}
      {ToastStack && <ToastStack />}
      {DayReviewModal && <DayReviewModal />}
      {MissedHelpPrompt && <MissedHelpPrompt />}
    </main>
  );
}
