import { useEffect, useState } from 'react';
import { invoke } from '../app/bridge';
import type { PageConfig } from '../app/config';
import { useGuardedAction, useMounted } from '../app/hooks';
import { isBlank } from '../app/text';
import { VersionSection } from './VersionSection';

export const ERASE_CONFIRMATION =
  'Questa azione è irreversibile: elimina definitivamente il tuo account e TUTTI i tuoi dati. ' +
  'Non è possibile annullare. Continuare?';

export interface ProfileViewProps {
  config: PageConfig;
  onSignedOut: (erased: boolean) => void;
}

const bandText = (band: string) => (band === '14_17' ? '14-17' : 'adulto');

export function ProfileView({ config, onSignedOut }: ProfileViewProps) {
  const mounted = useMounted();
  const [email, setEmail] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, guarded] = useGuardedAction(setError);

  useEffect(() => {
    invoke<string | null>('get_session_email').then(
      (reply) => mounted.current && setEmail(typeof reply === 'string' && !isBlank(reply) ? reply : null),
      () => {},
    );
  }, [mounted]);

  // The native side has already forgotten the session, so the root hears of
  // it even when the tab was left meanwhile.
  const logout = () =>
    guarded(async () => {
      await invoke('clear_session');
      onSignedOut(false);
    });

  const erase = () => {
    if (busy || !window.confirm(ERASE_CONFIRMATION)) return;
    void guarded(async () => {
      await invoke('erase_my_data');
      onSignedOut(true);
    });
  };

  return (
    <div className="view">
      <h1>Profilo</h1>

      <h2 className="settings-section-title">Identità</h2>
      <p>{email ?? 'Email non disponibile'}</p>

      <h2 className="settings-section-title">Consensi</h2>
      <p>
        Monitoraggio: {config.consent_given ? 'consenso dato' : 'consenso non dato'}
        {config.age_band && <span className="hint"> · fascia d'età dichiarata: {bandText(config.age_band)}</span>}
      </p>
      <p className="hint">
        Al backend escono solo tre numeri tra 0 e 1: mai finestre, testi o siti. Per revocare il consenso e cancellare
        tutto usa "I miei dati" qui sotto.
      </p>

      <h2 className="settings-section-title">I miei dati</h2>
      <p className="hint">Elimina definitivamente il tuo account e tutti i tuoi dati. Azione irreversibile.</p>
      <button type="button" className="danger" disabled={busy} onClick={erase}>
        {busy ? 'Attendere...' : 'Revoca consenso e cancella i miei dati'}
      </button>

      <h2 className="settings-section-title">Sessione</h2>
      <button type="button" disabled={busy} onClick={() => void logout()}>
        Disconnetti (logout)
      </button>

      {error !== null && <p className="error">{error}</p>}
      <VersionSection />
    </div>
  );
}
