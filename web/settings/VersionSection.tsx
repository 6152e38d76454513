import { useEffect, useState } from 'react';
import { bridge, checkUpdate, downloadAndInstall, restartApp, type UpdateRecord } from '../app/bridge';
import { useGuardedAction, useMounted } from '../app/hooks';

export function VersionSection() {
  const mounted = useMounted();
  const [version, setVersion] = useState<string | null>(null);
  const [offer, setOffer] = useState<UpdateRecord | null>(null);
  const [checked, setChecked] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [installing, guarded] = useGuardedAction(setError);

  useEffect(() => {
    bridge()
      .appVersion()
      .then(
        (v) => mounted.current && setVersion(String(v)),
        () => {},
      );
    // A failed check reads like one that found nothing.
    checkUpdate()
      .then(
        (update) => mounted.current && setOffer(update),
        () => {},
      )
      .finally(() => mounted.current && setChecked(true));
  }, [mounted]);

  if (version === null) return null;

  const install = () => {
    if (!offer) return;
    void guarded(async () => {
      await downloadAndInstall(offer);
      await restartApp();
    });
  };

  return (
    <section>
      <h2 className="settings-section-title">Versione</h2>
      <p>Pemo v{version}</p>
      {offer ? (
        <>
          <button type="button" disabled={installing} onClick={install}>
            {installing ? 'Installazione...' : `Scarica e installa v${offer.version}`}
          </button>
          <p className="hint">L'app si riavvia da sola a installazione completata.</p>
        </>
      ) : (
        checked && <p className="hint">Sei alla versione più recente.</p>
      )}
      {error !== null && (
        <p className="error">
          Aggiornamento non riuscito: {error} — puoi scaricare l'installer dal sito e installarlo sopra questa
          versione.
        </p>
      )}
    </section>
  );
}
