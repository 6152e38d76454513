import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { attestAgeBand } from './auth';
import { invoke } from './bridge';
import { builtInConfig, holdsRealToken, isLoggedIn, STORED_SESSION, type PageConfig } from './config';
import { focusLost, focusStep } from './focus';
import { useBridgeEvent } from './hooks';
import { loadOnce } from './lazyPart';
import { MainShell } from './MainShell';
import { isBlank } from './text';
import { UpdateBanner } from './UpdateBanner';
import { VersionBadge } from './VersionBadge';
import { webRequest, webStorage } from './webApi';

// Screens shown before the main one, or never once signed in: each is its own
// script, loaded the first time it is wanted.
const ConfigScreen = lazy(loadOnce(() => import('./ConfigScreen').then((m) => ({ default: m.ConfigScreen }))));
const LoginScreen = lazy(loadOnce(() => import('./LoginScreen').then((m) => ({ default: m.LoginScreen }))));
const ConsentFlow = lazy(loadOnce(() => import('./ConsentFlow').then((m) => ({ default: m.ConsentFlow }))));

export const SESSION_EXPIRED_BANNER =
  'Sessione scaduta. Rientra per riprendere il monitoraggio: i dati in attesa non vengono persi.';

async function loadPageConfig(): Promise<PageConfig> {
  try {
    const [stored, hasSession] = await Promise.all([
      invoke<Partial<PageConfig>>('get_config'),
      invoke<boolean>('has_session'),
    ]);
    return {
      ...builtInConfig(),
      ...(stored && typeof stored === 'object' ? stored : {}),
      access_token: hasSession === true ? STORED_SESSION : '',
      refresh_token: '',
    };
  } catch {
    return builtInConfig();
  }
}

export function App() {
  const [config, setConfig] = useState<PageConfig | null>(null);
  const [authExpired, setAuthExpired] = useState(false);
  const loggedIn = useRef(false);
  const attested = useRef<PageConfig | null>(null);

  useEffect(() => {
    let alive = true;
    void loadPageConfig().then((c) => {
      if (alive) setConfig(c);
    });
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    loggedIn.current = config !== null && isLoggedIn(config);
  }, [config]);

  useBridgeEvent('auth-error', () => {
    if (loggedIn.current) setAuthExpired(true);
  });

  // Only a login made in this page holds a real token, so the attestation runs
  // right after such a login; the stored key makes it once per installation.
  useEffect(() => {
    if (!config || attested.current === config) return;
    attested.current = config;
    if (!config.consent_given || !holdsRealToken(config) || !config.age_band) return;
    void attestAgeBand({
      supabaseUrl: config.supabase_url,
      anonKey: config.supabase_anon_key,
      accessToken: config.access_token,
      ageBand: config.age_band,
      fetchImpl: webRequest,
      storage: webStorage,
    }).then((ok) => {
      if (!ok) console.warn('pemo: attestazione età non sincata (retry al prossimo login)');
    });
  }, [config]);

  let screen;
  let kind: 'loading' | 'config' | 'login' | 'main' | 'consent';
  if (!config) {
    kind = 'loading';
    screen = (
      <main className="container">
        <p>Caricamento...</p>
      </main>
    );
  } else if (isBlank(config.supabase_url) || isBlank(config.supabase_anon_key)) {
    kind = 'config';
    screen = <ConfigScreen initial={config} onSaved={setConfig} />;
  } else if (!isLoggedIn(config) || authExpired) {
    kind = 'login';
    screen = (
      <LoginScreen
        config={config}
        banner={authExpired ? SESSION_EXPIRED_BANNER : null}
        onLoggedIn={(next) => {
          setAuthExpired(false);
          setConfig(next);
        }}
      />
    );
  } else if (config.consent_given) {
    kind = 'main';
    screen = (
      <MainShell
        config={config}
        onSignedOut={(erased) => {
          setAuthExpired(false);
          setConfig((c) =>
            c && {
              ...c,
              access_token: '',
              refresh_token: '',
              ...(erased ? { consent_given: false, age_band: null } : {}),
            },
          );
        }}
      />
    );
  } else {
    kind = 'consent';
    screen = (
      <ConsentFlow
        onConsented={(band) => setConfig((c) => c && { ...c, consent_given: true, age_band: band })}
      />
    );
  }

  return (
    <>
      <UpdateBanner />
      <VersionBadge />
      {/* Focus moves once the new screen is in place, so both wait for its script. */}
      <Suspense fallback={null}>
        {screen}
        <ScreenFocus kind={kind} />
      </Suspense>
    </>
  );
}

// A screen that replaces the one whose control had focus (after login,
// consent, logout) takes focus on its first field or heading; the first
// screen after loading leaves focus where the browser puts it.
function ScreenFocus({ kind }: { kind: string }) {
  const shown = useRef(kind);
  useEffect(() => {
    const before = shown.current;
    shown.current = kind;
    if (before === kind || before === 'loading' || !focusLost()) return;
    const screen = document.querySelector<HTMLElement>('main');
    if (screen) focusStep(screen);
  }, [kind]);
  return null;
}
