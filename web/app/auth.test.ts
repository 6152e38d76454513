import { describe, expect, it, vi } from 'vitest';
import {
  AGE_ATTESTED_KEY,
  attestAgeBand,
  loginWithPassword,
  readAuthError,
  sendEmailCode,
  verifyEmailCode,
  type KeyValueStorage,
  type RequestFn,
} from './auth';

function reply(status: number, body: string) {
  return new Response(status === 204 ? null : body, { status });
}

// A request function that answers every call with the given reply and
// records what was sent.
function server(status = 200, body = '{"access_token":"a","refresh_token":"r"}') {
  const sent: Array<{ url: string; init: RequestInit }> = [];
  const request = vi.fn<RequestFn>(async (url, init) => {
    sent.push({ url, init: init! });
    return reply(status, body);
  });
  return { sent, request };
}

const loginCalls = [
  ['sendEmailCode', (r: RequestFn, url: string) => sendEmailCode(r, url, 'anon', 'a@b.it'), '/auth/v1/otp'],
  [
    'verifyEmailCode',
    (r: RequestFn, url: string) => verifyEmailCode(r, url, 'anon', 'a@b.it', '123456'),
    '/auth/v1/verify',
  ],
  [
    'loginWithPassword',
    (r: RequestFn, url: string) => loginWithPassword(r, url, 'anon', 'a@b.it', 'pw'),
    '/auth/v1/token?grant_type=password',
  ],
] as const;

describe('login request addresses', () => {
  it.each(loginCalls)('%s drops one trailing slash and keeps a second', async (_name, call, path) => {
    for (const [base, expected] of [
      ['https://x.example', 'https://x.example' + path],
      ['https://x.example/', 'https://x.example' + path],
      ['https://x.example//', 'https://x.example/' + path],
    ]) {
      const { sent, request } = server();
      await call(request, base);
      expect(sent[0].url).toBe(expected);
      expect(sent[0].init.method).toBe('POST');
      expect(sent[0].init.headers).toEqual({ 'Content-Type': 'application/json', apikey: 'anon' });
    }
  });
});

describe('login request bodies', () => {
  it.each([
    [loginCalls[0][1], '{"email":"a@b.it","create_user":false}'],
    [loginCalls[1][1], '{"type":"email","email":"a@b.it","token":"123456"}'],
    [loginCalls[2][1], '{"email":"a@b.it","password":"pw"}'],
  ])('%#: members in their order', async (call, body) => {
    const { sent, request } = server();
    await call(request, 'https://x.example');
    expect(sent[0].init.body).toBe(body);
  });

  it('the token calls return just the two tokens', async () => {
    const { request } = server(200, '{"access_token":"a","refresh_token":"r","user":{"id":"u"}}');
    await expect(verifyEmailCode(request, 'https://x', 'k', 'e', 'c')).resolves.toEqual({
      access_token: 'a',
      refresh_token: 'r',
    });
  });
});

describe('login failures', () => {
  it.each([
    [400, '{"msg":"Signups not allowed for otp"}', 'Invio codice fallito: Signups not allowed for otp'],
    [502, '<html>Bad Gateway</html>', 'Invio codice fallito: 502'],
    [
      400,
      '{"error":"invalid_grant","error_description":"Invalid login","msg":"m"}',
      'Invio codice fallito: Invalid login',
    ],
    [400, '{"error_description":"","msg":"","error":"invalid_grant"}', 'Invio codice fallito: invalid_grant'],
    [429, '{"error_description":null,"code":429}', 'Invio codice fallito: 429'],
    [500, '', 'Invio codice fallito: 500'],
    [401, '"just text"', 'Invio codice fallito: 401'],
  ])('status %i with %s fails with %j', async (status, body, text) => {
    const { request } = server(status, body);
    await expect(sendEmailCode(request, 'https://x', 'k', 'a@b.it')).rejects.toBe(text);
  });

  it.each([
    ['Codice errato o scaduto', loginCalls[1][1]],
    ['Supabase Auth fallito', loginCalls[2][1]],
  ])('labels refused token calls %j', async (label, call) => {
    const { request } = server(403, '{"msg":"Token has expired"}');
    await expect(call(request, 'https://x')).rejects.toBe(`${label}: Token has expired`);
  });

  it.each([
    '{"access_token":"a"}',
    '{"access_token":"a","refresh_token":""}',
    '{"access_token":"","refresh_token":"r"}',
    '{"access_token":1,"refresh_token":"r"}',
    'not json',
    'null',
  ])('a 2xx reply %s without both tokens fails', async (body) => {
    const { request } = server(200, body);
    await expect(loginWithPassword(request, 'https://x', 'k', 'e', 'p')).rejects.toBe(
      'Risposta auth priva di access_token/refresh_token',
    );
  });

  it("passes the web view's own text when the request itself fails", async () => {
    const request: RequestFn = async () => {
      throw new TypeError('Failed to fetch');
    };
    await expect(sendEmailCode(request, 'https://x', 'k', 'e')).rejects.toBe('Failed to fetch');
  });

  it('readAuthError reads nothing but the body it is given', async () => {
    expect(await readAuthError(reply(418, '{"error":"teapot"}'), 'L')).toBe('L: teapot');
  });
});

describe('attestAgeBand', () => {
  function memory(initial: Record<string, string> = {}): KeyValueStorage & { data: Record<string, string> } {
    const data = { ...initial };
    return {
      data,
      getItem: (k) => data[k] ?? null,
      setItem: (k, v) => {
        data[k] = v;
      },
    };
  }

  function args(fetchImpl: RequestFn, storage: KeyValueStorage, ageBand = 'adult') {
    return { supabaseUrl: 'https://x.example/', anonKey: 'anon', accessToken: 'tok', ageBand, fetchImpl, storage };
  }

  it('posts the band once and remembers when', async () => {
    const { sent, request } = server(204, '');
    const storage = memory();
    expect(await attestAgeBand(args(request, storage, '14_17'))).toBe(true);
    expect(sent).toHaveLength(1);
    expect(sent[0].url).toBe('https://x.example/rest/v1/rpc/attest_age_band');
    expect(sent[0].init.headers).toEqual({
      'Content-Type': 'application/json',
      apikey: 'anon',
      Authorization: 'Bearer tok',
    });
    expect(sent[0].init.body).toBe('{"p_age_band":"14_17","p_consent_version":"2026-08"}');
    expect(storage.data[AGE_ATTESTED_KEY]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    expect(await attestAgeBand(args(request, storage, 'adult'))).toBe(true);
    expect(sent).toHaveLength(1);
  });

  it('sends a given consent version', async () => {
    const { sent, request } = server(200, '');
    await attestAgeBand({ ...args(request, memory()), consentVersion: '2027-01' });
    expect(sent[0].init.body).toBe('{"p_age_band":"adult","p_consent_version":"2027-01"}');
  });

  it.each(['', 'child', '18+'])('refuses band %j without a request', async (band) => {
    const { sent, request } = server();
    expect(await attestAgeBand(args(request, memory(), band))).toBe(false);
    expect(sent).toHaveLength(0);
  });

  it.each([400, 401, 500])('status %i resolves false and stores nothing', async (status) => {
    const { request } = server(status, '{}');
    const storage = memory();
    expect(await attestAgeBand(args(request, storage))).toBe(false);
    expect(storage.data).toEqual({});
  });

  it('a failing request or storage resolves false', async () => {
    const down: RequestFn = async () => {
      throw new TypeError('Failed to fetch');
    };
    expect(await attestAgeBand(args(down, memory()))).toBe(false);

    const broken: KeyValueStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
    };
    expect(await attestAgeBand(args(server().request, broken))).toBe(false);

    const full: KeyValueStorage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
    };
    expect(await attestAgeBand(args(server().request, full))).toBe(false);
  });
});
