import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { checkUpdate, downloadAndInstall, errorText, restartApp, type UpdateRecord } from './bridge';
import { useMounted } from './hooks';

export const UPDATE_CHECK_INTERVAL_MS = 1_800_000;

// The banner is fixed over the top of the window; while it shows, the page
// keeps this much room free above its content (see #root in styles.css).
const HEIGHT_VAR = '--update-banner-height';

function useReservedHeight(banner: RefObject<HTMLDivElement | null>, shown: boolean) {
  useLayoutEffect(() => {
    const el = banner.current;
    if (!shown || !el) return;
    const root = document.documentElement.style;
    const reserve = () => root.setProperty(HEIGHT_VAR, `${el.getBoundingClientRect().height}px`);
    reserve();
    // Its height changes when the text wraps on a narrower window.
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(reserve);
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      root.removeProperty(HEIGHT_VAR);
    };
  }, [banner, shown]);
}

export function UpdateBanner() {
  const mounted = useMounted();
  const [offer, setOffer] = useState<UpdateRecord | null>(null);
  const [installing, setInstalling] = useState(false);
  const installingRef = useRef(false);
  const [hidden, setHidden] = useState<string | null>(null);
  // An install failure belongs to the version that was tried.
  const [error, setError] = useState<{ version: string; text: string } | null>(null);
  const banner = useRef<HTMLDivElement>(null);
  const shown = offer !== null && offer.version !== hidden;
  useReservedHeight(banner, shown);

  useEffect(() => {
    let alive = true;
    const check = () => {
      // A failed check is silent: the updater may be unreachable or absent.
      checkUpdate()
        .then((update) => {
          if (alive && update) setOffer(update);
        })
        .catch(() => {});
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    window.addEventListener('focus', check);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener('focus', check);
    };
  }, []);

  if (!shown) return null;

  const install = async () => {
    if (installingRef.current) return;
    installingRef.current = true;
    setInstalling(true);
    setError(null);
    try {
      await downloadAndInstall(offer);
      await restartApp();
    } catch (e) {
      installingRef.current = false;
      if (!mounted.current) return;
      setError({ version: offer.version, text: errorText(e) });
      setInstalling(false);
    }
  };

  return (
    <div ref={banner} className="update-banner" role="status">
      <div className="update-text">
        Aggiornamento disponibile (v{offer.version})
        {error?.version === offer.version && ` — non riuscito: ${error.text}`}
      </div>
      <div className="update-actions">
        <button type="button" disabled={installing} onClick={() => void install()}>
          {installing ? 'Installazione...' : 'Installa'}
        </button>
        <button
          type="button"
          className="link-button"
          disabled={installing}
          onClick={() => setHidden(offer.version)}
        >
          Più tardi
        </button>
      </div>
    </div>
  );
}
