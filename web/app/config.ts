import { isBlank } from './text';

// The page's root record: the native configuration plus the page's own view
// of the login. `access_token` is empty when logged out, STORED_SESSION when
// a session is kept only on the native side, else a token pair from a login
// made in this page.
export interface PageConfig {
  supabase_url: string;
  supabase_anon_key: string;
  consent_given: boolean;
  age_band: string | null;
  access_token: string;
  refresh_token: string;
}

export const STORED_SESSION = '1';

export const DEFAULT_BACKEND_URL: string = __PEMO_DEFAULT_BACKEND_URL__;
export const DEFAULT_ANON_KEY: string = __PEMO_DEFAULT_ANON_KEY__;

export function builtInConfig(): PageConfig {
  return {
    supabase_url: DEFAULT_BACKEND_URL,
    supabase_anon_key: DEFAULT_ANON_KEY,
    consent_given: false,
    age_band: null,
    access_token: '',
    refresh_token: '',
  };
}

export function isLoggedIn(config: PageConfig): boolean {
  return !isBlank(config.access_token);
}

// True only for tokens of a login made in this page.
export function holdsRealToken(config: PageConfig): boolean {
  return isLoggedIn(config) && config.access_token !== STORED_SESSION;
}
