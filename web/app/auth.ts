import { errorText } from './bridge';

// The page's own backend calls: the three login requests and the one-time
// age-band attestation. Every other backend access goes through the native
// side.

export type RequestFn = (input: string, init?: RequestInit) => Promise<Response>;

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SessionTokens {
  access_token: string;
  refresh_token: string;
}

export const AGE_ATTESTED_KEY = 'pemo_age_attested_v1';
export const DEFAULT_CONSENT_VERSION = '2026-08';

// One trailing "/" goes; a second one stays, as users typed it.
export function joinUrl(baseUrl: string, path: string): string {
  return (baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl) + path;
}

async function postJson(
  request: RequestFn,
  url: string,
  headers: Record<string, string>,
  body: unknown,
): Promise<Response> {
  try {
    return await request(url, { method: 'POST', headers, body: JSON.stringify(body) });
  } catch (e) {
    throw errorText(e);
  }
}

function nonEmptyText(value: unknown): string | null {
  if (typeof value === 'string') return value === '' ? null : value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return null;
}

// The error of a refused auth request: the label, ": " and the server's own
// description, else the status code.
export async function readAuthError(res: Response, label: string): Promise<string> {
  let detail: string | null = null;
  try {
    const body: unknown = JSON.parse(await res.text());
    if (body && typeof body === 'object') {
      const b = body as Record<string, unknown>;
      detail = nonEmptyText(b.error_description) ?? nonEmptyText(b.msg) ?? nonEmptyText(b.error);
    }
  } catch {
    // Not JSON: the status code says enough.
  }
  return `${label}: ${detail ?? String(res.status)}`;
}

export async function sessionFromReply(res: Response): Promise<SessionTokens> {
  let body: unknown = null;
  try {
    body = JSON.parse(await res.text());
  } catch {
    body = null;
  }
  const b = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>;
  const access = b.access_token;
  const refresh = b.refresh_token;
  if (typeof access !== 'string' || access === '' || typeof refresh !== 'string' || refresh === '') {
    throw 'Risposta auth priva di access_token/refresh_token';
  }
  return { access_token: access, refresh_token: refresh };
}

async function authPost(
  request: RequestFn,
  baseUrl: string,
  anonKey: string,
  path: string,
  body: unknown,
  label: string,
): Promise<Response> {
  const res = await postJson(
    request,
    joinUrl(baseUrl, path),
    { 'Content-Type': 'application/json', apikey: anonKey },
    body,
  );
  if (res.status < 200 || res.status > 299) throw await readAuthError(res, label);
  return res;
}

export async function sendEmailCode(
  request: RequestFn,
  baseUrl: string,
  anonKey: string,
  email: string,
): Promise<void> {
  await authPost(request, baseUrl, anonKey, '/auth/v1/otp', { email, create_user: false }, 'Invio codice fallito');
}

export async function verifyEmailCode(
  request: RequestFn,
  baseUrl: string,
  anonKey: string,
  email: string,
  code: string,
): Promise<SessionTokens> {
  const res = await authPost(
    request,
    baseUrl,
    anonKey,
    '/auth/v1/verify',
    { type: 'email', email, token: code },
    'Codice errato o scaduto',
  );
  return sessionFromReply(res);
}

export async function loginWithPassword(
  request: RequestFn,
  baseUrl: string,
  anonKey: string,
  email: string,
  password: string,
): Promise<SessionTokens> {
  const res = await authPost(
    request,
    baseUrl,
    anonKey,
    '/auth/v1/token?grant_type=password',
    { email, password },
    'Supabase Auth fallito',
  );
  return sessionFromReply(res);
}

export interface AttestArgs {
  supabaseUrl: string;
  anonKey: string;
  accessToken: string;
  ageBand: string;
  fetchImpl: RequestFn;
  storage: KeyValueStorage;
  consentVersion?: string;
}

// Tells the backend the declared age band once per installation. True when
// attested now or before; never throws.
export async function attestAgeBand(args: AttestArgs): Promise<boolean> {
  if (args.ageBand !== '14_17' && args.ageBand !== 'adult') return false;
  try {
    if (args.storage.getItem(AGE_ATTESTED_KEY)) return true;
    const res = await args.fetchImpl(joinUrl(args.supabaseUrl, '/rest/v1/rpc/attest_age_band'), {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        apikey: args.anonKey,
        Authorization: `Bearer ${args.accessToken}`,
      },
      body: JSON.stringify({
        p_age_band: args.ageBand,
        p_consent_version: args.consentVersion ?? DEFAULT_CONSENT_VERSION,
      }),
    });
    if (res.status < 200 || res.status > 299) return false;
    args.storage.setItem(AGE_ATTESTED_KEY, new Date().toISOString());
    return true;
  } catch {
    return false;
  }
}
