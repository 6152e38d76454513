import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { errorText, invoke, isPermissionGranted, requestPermission } from '../app/bridge';
import { useMounted } from '../app/hooks';

export interface PermRowProps {
  ok: boolean | null;
  title: string;
  desc: string;
  onFix?: () => void;
  fixLabel?: string;
  control?: ReactNode;
}

const dotClass = (ok: boolean | null) => (ok === null ? 'perm-off' : ok ? 'perm-ok' : 'perm-bad');

export function PermRow({ ok, title, desc, onFix, fixLabel, control }: PermRowProps) {
  return (
    <div className="perm-row">
      <span className={`perm-dot ${dotClass(ok)}`} aria-hidden="true">
        ●
      </span>
      <div className="perm-body">
        {/* Bold as drawn, a heading to assistive technology. */}
        <strong role="heading" aria-level={3}>
          {title}
        </strong>
        <div className="hint">{desc}</div>
        {ok === false && onFix && (
          <button type="button" className="link-button" onClick={onFix}>
            {fixLabel ?? 'Risolvi'}
          </button>
        )}
      </div>
      {control}
    </div>
  );
}

// true or false once known, null while the query is pending.
type Known = boolean | null;

export function PermCard() {
  const mounted = useMounted();
  const [collecting, setCollecting] = useState<Known>(null);
  const [notifying, setNotifying] = useState<Known>(null);
  const [autostart, setAutostart] = useState<Known>(null);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [error, setError] = useState<string | null>(null);
  // Only the latest refresh may write: focus events can overlap them.
  const generation = useRef(0);

  const refresh = useCallback(() => {
    const mine = ++generation.current;
    const current = () => mounted.current && generation.current === mine;
    invoke<boolean>('monitoring_is_active').then(
      (v) => current() && setCollecting(v === true),
      () => current() && setCollecting(false),
    );
    isPermissionGranted().then(
      (v) => current() && setNotifying(v),
      () => current() && setNotifying(false),
    );
    invoke<boolean>('autostart_is_enabled').then(
      (v) => current() && setAutostart(v === true),
      (e) => {
        if (!current()) return;
        setError(errorText(e));
        setAutostart(false);
      },
    );
  }, [mounted]);

  useEffect(() => {
    refresh();
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [refresh]);

  const askPermission = async () => {
    try {
      const answer = await requestPermission();
      if (mounted.current) setNotifying(answer === 'granted');
    } catch (e) {
      console.warn('pemo: richiesta permesso notifiche fallita:', e);
    }
  };

  const toggleAutostart = async () => {
    if (autostart === null || busyRef.current) return;
    const target = !autostart;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      await invoke(target ? 'autostart_enable' : 'autostart_disable');
      if (mounted.current) setAutostart(target);
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  return (
    <div className="perm-card">
      <h2 className="settings-section-title">Raccolta e autorizzazioni</h2>
      <PermRow
        ok={collecting}
        title="Uso del computer"
        desc={
          collecting === true
            ? 'Raccolta attiva: ogni minuto escono solo 3 indici 0-1 (focus, stress, blocco). Mai finestre, testi o siti.'
            : "Raccolta non attiva: serve sessione e consenso. Riavvia l'app se il problema persiste."
        }
      />
      <PermRow
        ok={notifying}
        title="Notifiche"
        desc={
          notifying === true
            ? 'Notifiche attive: i suggerimenti arrivano anche con la finestra chiusa nel tray.'
            : "Permesso di sistema mancante: i suggerimenti compaiono solo dentro l'app."
        }
        onFix={() => void askPermission()}
        fixLabel="Richiedi permesso"
      />
      <PermRow
        ok={autostart === true ? true : null}
        title="Avvio automatico all'accensione"
        desc={
          autostart === true
            ? "Pemo parte da solo all'accensione e riprende il monitoraggio in background."
            : "Spento (scelta): il monitoraggio parte solo quando apri Pemo. Disattivato di default."
        }
        control={
          <input
            type="checkbox"
            aria-label="Avvia Pemo all'accensione"
            checked={autostart === true}
            disabled={autostart === null || busy}
            onChange={() => void toggleAutostart()}
          />
        }
      />
      {error !== null && <p className="error">{error}</p>}
    </div>
  );
}
