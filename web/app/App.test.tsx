import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App, SESSION_EXPIRED_BANNER } from './App';
import { AGE_ATTESTED_KEY } from './auth';
import { DEFAULT_BACKEND_URL } from './config';
import { shellParts } from './shellParts';
import { installBridgeDouble, type CommandHandler } from './testBridge';

const URL_ = 'https://pemo.example';

// A backend for the page's own calls: answers by path and records requests.
function backend(answers: Record<string, { status: number; body: string }> = {}) {
  const requests: Array<{ url: string; path: string; body: string; headers: Record<string, string> }> = [];
  const defaults: Record<string, { status: number; body: string }> = {
    '/auth/v1/otp': { status: 200, body: '{}' },
    '/auth/v1/verify': { status: 200, body: '{"access_token":"acc","refresh_token":"ref"}' },
    '/auth/v1/token': { status: 200, body: '{"access_token":"acc","refresh_token":"ref"}' },
    '/rest/v1/rpc/attest_age_band': { status: 200, body: '' },
  };
  const fetchFn = vi.fn(async (url: string, init?: RequestInit) => {
    const path = new URL(url).pathname;
    requests.push({
      url,
      path,
      body: String(init?.body ?? ''),
      headers: (init?.headers ?? {}) as Record<string, string>,
    });
    const a = answers[path] ?? defaults[path] ?? { status: 404, body: '{"msg":"not found"}' };
    return new Response(a.body, { status: a.status });
  });
  vi.stubGlobal('fetch', fetchFn);
  return { requests, paths: () => requests.map((r) => r.path) };
}

function nativeSide(opts: { config?: Record<string, unknown>; session?: boolean } & Record<string, unknown> = {}) {
  const stored = {
    supabase_url: URL_,
    supabase_anon_key: 'anon',
    consent_given: false,
    age_band: null,
    ...(opts.config ?? {}),
  };
  const handlers: Record<string, CommandHandler> = {
    get_config: () => stored,
    has_session: () => opts.session ?? false,
    save_session: () => null,
    save_config: () => null,
    give_consent: () => null,
    get_wellbeing: () => [],
    set_tray_status: () => null,
  };
  return installBridgeDouble(handlers);
}

async function loginWithCode(email = 'ada@example.it', code = '123456') {
  fireEvent.change(await screen.findByPlaceholderText('nome@esempio.it'), { target: { value: email } });
  fireEvent.click(screen.getByRole('button', { name: 'Invia codice' }));
  fireEvent.change(await screen.findByPlaceholderText('il codice che ricevi via email'), {
    target: { value: code },
  });
  fireEvent.click(screen.getByRole('button', { name: 'Entra' }));
}

async function consentAsAdult() {
  fireEvent.change(await screen.findByPlaceholderText('GG'), { target: { value: '1' } });
  fireEvent.change(screen.getByPlaceholderText('MM'), { target: { value: '1' } });
  fireEvent.change(screen.getByPlaceholderText('AAAA'), { target: { value: '1990' } });
  fireEvent.click(screen.getByRole('button', { name: 'Continua' }));
  fireEvent.click(await screen.findByRole('button', { name: 'Accetto, inizia il monitoraggio' }));
}

const heading = (name?: string) => screen.findByRole('heading', { level: 1, name });
const shellShown = () => screen.findByRole('tab', { name: 'Oggi' });

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  shellParts.ProfileView = null;
});

describe('App start-up', () => {
  it('shows the loading paragraph until the configuration arrives', async () => {
    let answer: (v: unknown) => void = () => {};
    const bridge = nativeSide();
    bridge.handlers.get_config = () => new Promise((r) => (answer = r));
    render(<App />);
    expect(screen.getByText('Caricamento...').closest('main')).toHaveClass('container');
    answer({ supabase_url: URL_, supabase_anon_key: 'anon', consent_given: false, age_band: null });
    await heading('Accedi a Pemo');
  });

  it('with a stored session and consent shows the main screen and attests nothing', async () => {
    const api = backend();
    nativeSide({ session: true, config: { consent_given: true, age_band: 'adult' } });
    render(<App />);
    await shellShown();
    expect(api.requests).toHaveLength(0);
  });

  it('with a stored session and no consent shows the age check', async () => {
    nativeSide({ session: true });
    render(<App />);
    await heading('Prima di iniziare');
  });

  it.each(['get_config', 'has_session'])(
    'when %s fails, logs in against the built-in backend',
    async (failing) => {
      const api = backend();
      const bridge = nativeSide({ session: true, config: { consent_given: true } });
      bridge.handlers[failing] = () => {
        throw 'keychain non disponibile: x';
      };
      render(<App />);
      await heading('Accedi a Pemo');
      fireEvent.change(screen.getByPlaceholderText('nome@esempio.it'), { target: { value: 'a@b.it' } });
      fireEvent.click(screen.getByRole('button', { name: 'Invia codice' }));
      await waitFor(() => expect(api.requests).toHaveLength(1));
      expect(api.requests[0].url).toBe(DEFAULT_BACKEND_URL.replace(/\/$/, '') + '/auth/v1/otp');
    },
  );

  it.each([
    { supabase_url: '  ' },
    { supabase_anon_key: '' },
  ])('with blank backend settings %j shows the settings screen', async (config) => {
    nativeSide({ config });
    render(<App />);
    await heading('Configura Pemo');
  });

  it('shows the update banner and the version on the login and consent screens', async () => {
    backend();
    const bridge = nativeSide();
    bridge.handlers['plugin:updater|check'] = () => ({ version: '1.12.0', rid: 3 });
    render(<App />);
    await heading('Accedi a Pemo');
    expect(await screen.findByRole('status')).toHaveTextContent('Aggiornamento disponibile (v1.12.0)');
    expect(screen.getByText('v1.11.7')).toHaveClass('version-badge');
    await loginWithCode();
    await heading('Prima di iniziare');
    expect(screen.getByRole('status')).toHaveTextContent('Aggiornamento disponibile (v1.12.0)');
    expect(screen.getByText('v1.11.7')).toHaveClass('version-badge');
  });
});

describe('ConfigScreen', () => {
  async function open(save: CommandHandler) {
    const bridge = nativeSide({ config: { supabase_url: '', supabase_anon_key: '' } });
    bridge.handlers.save_config = save;
    render(<App />);
    await heading();
    return bridge;
  }

  it('sends nothing while a value is blank', async () => {
    const bridge = await open(() => null);
    fireEvent.change(screen.getByPlaceholderText('anon key (pubblica, non service_role)'), {
      target: { value: 'k' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Salva configurazione' }));
    expect(await screen.findByText('Compila URL e anon key.')).toHaveClass('error');
    expect(bridge.callsOf('save_config')).toHaveLength(0);
  });

  it('saves the whole working copy and moves on to the login', async () => {
    const bridge = await open(() => null);
    fireEvent.change(screen.getByLabelText('Supabase URL'), { target: { value: ' https://mio.example ' } });
    fireEvent.change(screen.getByLabelText('Supabase anon key'), { target: { value: 'k' } });
    fireEvent.click(screen.getByRole('button', { name: 'Salva configurazione' }));
    await heading('Accedi a Pemo');
    expect(bridge.callsOf('save_config')).toEqual([
      {
        config: {
          supabase_url: ' https://mio.example ',
          supabase_anon_key: 'k',
          consent_given: false,
          age_band: null,
          access_token: '',
          refresh_token: '',
        },
      },
    ]);
  });

  it('keeps the screen with the error text when saving fails', async () => {
    await open(() => {
      throw 'scrittura config fallita';
    });
    fireEvent.change(screen.getByLabelText('Supabase URL'), { target: { value: 'https://x' } });
    fireEvent.change(screen.getByLabelText('Supabase anon key'), { target: { value: 'k' } });
    fireEvent.click(screen.getByRole('button', { name: 'Salva configurazione' }));
    expect(await screen.findByText('scrittura config fallita')).toHaveClass('error');
    expect(screen.getByRole('button', { name: 'Salva configurazione' })).toBeEnabled();
  });
});

describe('login, consent and attestation', () => {
  it('a new user logs in, consents and the band is attested once', async () => {
    const api = backend();
    const bridge = nativeSide();
    render(<App />);
    await loginWithCode();
    await consentAsAdult();
    await shellShown();
    expect(bridge.callsOf('save_session')).toEqual([{ accessToken: 'acc', refreshToken: 'ref' }]);
    expect(bridge.callsOf('give_consent')).toEqual([{ ageBand: 'adult' }]);
    await waitFor(() => expect(api.paths()).toContain('/rest/v1/rpc/attest_age_band'));
    const attest = api.requests.find((r) => r.path === '/rest/v1/rpc/attest_age_band')!;
    expect(attest.headers.Authorization).toBe('Bearer acc');
    expect(attest.body).toBe('{"p_age_band":"adult","p_consent_version":"2026-08"}');
    expect(window.localStorage.getItem(AGE_ATTESTED_KEY)).toMatch(/Z$/);
  });

  it('a login with a stored consent attests right away', async () => {
    const api = backend();
    nativeSide({ config: { consent_given: true, age_band: '14_17' } });
    render(<App />);
    await loginWithCode();
    await shellShown();
    await waitFor(() => expect(api.paths()).toContain('/rest/v1/rpc/attest_age_band'));
    expect(api.requests.at(-1)!.body).toContain('"p_age_band":"14_17"');
  });

  it('warns on the console when the attestation fails', async () => {
    backend({ '/rest/v1/rpc/attest_age_band': { status: 500, body: '{}' } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    nativeSide({ config: { consent_given: true, age_band: 'adult' } });
    render(<App />);
    await loginWithCode();
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith('pemo: attestazione età non sincata (retry al prossimo login)'),
    );
    expect(window.localStorage.getItem(AGE_ATTESTED_KEY)).toBeNull();
  });

  it('auth-error and self-help on the login screen change nothing', async () => {
    const bridge = nativeSide();
    render(<App />);
    await heading('Accedi a Pemo');
    act(() => bridge.emit('auth-error', 'session-expired'));
    act(() => bridge.emit('self-help'));
    expect(screen.queryByText(SESSION_EXPIRED_BANNER)).not.toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Accedi a Pemo');
    expect(bridge.listenerCount('self-help')).toBe(0);
  });

  it('auth-error while logged in returns to the login with the banner, gone after a new login', async () => {
    const api = backend();
    window.localStorage.setItem(AGE_ATTESTED_KEY, '2026-01-01T00:00:00.000Z');
    const bridge = nativeSide({ session: true, config: { consent_given: true, age_band: 'adult' } });
    render(<App />);
    await shellShown();
    // The subscription is made asynchronously once the shell is up.
    await waitFor(() => expect(bridge.listenerCount('auth-error')).toBeGreaterThan(0));
    act(() => bridge.emit('auth-error', 'session-expired'));
    expect(await screen.findByText(SESSION_EXPIRED_BANNER)).toHaveClass('error');
    await heading('Accedi a Pemo');
    await loginWithCode();
    await shellShown();
    expect(screen.queryByText(SESSION_EXPIRED_BANNER)).not.toBeInTheDocument();
    expect(api.paths()).not.toContain('/rest/v1/rpc/attest_age_band');
  });

  it.each([
    [false, 'main screen', shellShown],
    [true, 'age check', async () => await heading('Prima di iniziare')],
  ])('signed out with erased=%s, a new login leads to the %s', async (erased, _what, expectNext) => {
    backend();
    nativeSide({ session: true, config: { consent_given: true, age_band: 'adult' } });
    shellParts.ProfileView = ({ onSignedOut }) => (
      <button type="button" onClick={() => onSignedOut(erased)}>
        Esci dal profilo
      </button>
    );
    render(<App />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Profilo' }));
    fireEvent.click(screen.getByRole('button', { name: 'Esci dal profilo' }));
    await heading('Accedi a Pemo');
    await loginWithCode();
    await expectNext();
  });

  it('after an erasure, a new login and consent make no attestation while the key is stored', async () => {
    const api = backend();
    window.localStorage.setItem(AGE_ATTESTED_KEY, '2026-01-01T00:00:00.000Z');
    nativeSide({ session: true, config: { consent_given: true, age_band: 'adult' } });
    shellParts.ProfileView = ({ onSignedOut }) => (
      <button type="button" onClick={() => onSignedOut(true)}>
        Cancella
      </button>
    );
    render(<App />);
    fireEvent.click(await screen.findByRole('tab', { name: 'Profilo' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancella' }));
    await loginWithCode('altra@example.it');
    await consentAsAdult();
    await shellShown();
    expect(api.paths()).toEqual(['/auth/v1/otp', '/auth/v1/verify']);
  });
});
