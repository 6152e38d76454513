import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll } from 'vitest';

export const webDir = fileURLToPath(new URL('..', import.meta.url));
export const artifactsDir = resolve(webDir, '..', 'test-artifacts');

// Debian's Chromium only; a downloaded browser is never used.
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, `${name}.png`), fullPage: true });
}

const types: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export interface ServedPage {
  url: string;
  close(): Promise<void>;
}

// Builds the page into a temporary folder and serves it on the loopback.
export async function buildAndServe(): Promise<ServedPage> {
  const outDir = mkdtempSync(join(tmpdir(), 'pemo-page-'));
  await build({
    configFile: join(webDir, 'vite.config.ts'),
    root: webDir,
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  });
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://page').pathname;
    const file = normalize(join(outDir, path === '/' ? 'index.html' : decodeURIComponent(path)));
    if (!file.startsWith(outDir + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: async () => {
      await new Promise((ok) => server.close(ok));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

// The configuration of a consented user whose backend nobody answers.
export const consentedConfig = {
  supabase_url: 'http://127.0.0.1:9',
  supabase_anon_key: 'anon-e2e',
  consent_given: true,
  age_band: 'adult',
};

export const standinPath = process.env.PEMO_STANDIN ?? '';
export const haveStandin = standinPath !== '' && existsSync(standinPath);

export interface Standin {
  url: string;
  // The e-mail code that the stand-in printed for `email`, waiting up to 10 s.
  codeFor(email: string): Promise<string>;
  stop(): void;
}

// Starts the local stand-in backend on a free port and reads its output.
export function startStandin(): Promise<Standin> {
  const child: ChildProcess = spawn(standinPath, ['--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
  const codes = new Map<string, string>();
  const waiting = new Set<() => void>();
  let buffered = '';
  return new Promise((resolveStart, rejectStart) => {
    const timer = setTimeout(() => rejectStart(new Error('the stand-in did not start')), 20_000);
    const onData = (chunk: Buffer) => {
      buffered += chunk.toString();
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl).trim();
        buffered = buffered.slice(nl + 1);
        const listening = /^pemo-standin: listening on (http:\/\/\S+)$/.exec(line);
        const code = /^pemo-standin: codice per (\S+): (\d+)$/.exec(line);
        if (listening) {
          clearTimeout(timer);
          resolveStart({
            url: listening[1],
            codeFor: (email) => waitForCode(email),
            stop: () => child.kill('SIGTERM'),
          });
        } else if (code) {
          codes.set(code[1], code[2]);
          for (const wake of Array.from(waiting)) wake();
        }
      }
    };
    child.stdout!.on('data', onData);
    child.stderr!.on('data', onData);
    child.on('exit', (status) => {
      clearTimeout(timer);
      rejectStart(new Error(`the stand-in ended with ${status}`));
    });
  });

  function waitForCode(email: string): Promise<string> {
    return new Promise((ok, fail) => {
      const check = () => {
        const code = codes.get(email);
        if (code === undefined) return false;
        waiting.delete(check);
        clearTimeout(timer);
        ok(code);
        return true;
      };
      const timer = setTimeout(() => {
        waiting.delete(check);
        fail(new Error(`no code printed for ${email}`));
      }, 10_000);
      if (!check()) waiting.add(check);
    });
  }
}

export interface NativeDoubleOptions {
  config: Record<string, unknown>;
  session: boolean;
  update?: { version: string; rid: number } | null;
  installError?: string;
  // Fixed replies of further commands, by command name.
  replies?: Record<string, unknown>;
}

export interface BridgeCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Puts a double of the native side in the page before its scripts run: the
// page's commands answer from a table (sent as JSON text, as the native side
// does) and every call is kept in window.__pemoCalls.
export async function installNativeDouble(page: Page, options: NativeDoubleOptions): Promise<void> {
  await page.addInitScript((opts: NativeDoubleOptions) => {
    const calls: BridgeCall[] = [];
    const w = window as unknown as Record<string, unknown>;
    w.__pemoCalls = calls;
    const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {
      get_config: () => opts.config,
      has_session: () => opts.session,
      save_session: () => null,
      give_consent: () => null,
      get_wellbeing: () => [
        {
          wellbeing_band: 'attenzione',
          focus_index: 0.4,
          stress_index: 0.6,
          exec_paralysis_index: 0.2,
          is_at_risk: false,
          trend: [{ recorded_at: new Date(Date.now() - 3 * 60_000).toISOString() }],
        },
      ],
      set_tray_status: () => null,
      'plugin:app|version': () => '1.11.7',
      'plugin:updater|check': () => {
        if (opts.update === undefined) throw 'updater non disponibile';
        return opts.update;
      },
      'plugin:updater|download_and_install': () => {
        throw opts.installError ?? 'download fallito';
      },
    };
    for (const [cmd, reply] of Object.entries(opts.replies ?? {})) handlers[cmd] = () => reply;
    w.webkit = {
      messageHandlers: {
        pemo: {
          postMessage: async (msg: BridgeCall) => {
            calls.push(msg);
            const handler = handlers[msg.cmd];
            if (!handler) throw `Command ${msg.cmd} not found`;
            return JSON.stringify((await handler(msg.args)) ?? null);
          },
        },
      },
    };
  }, options);
}

export function bridgeCalls(page: Page): Promise<BridgeCall[]> {
  return page.evaluate(() => (window as unknown as { __pemoCalls: BridgeCall[] }).__pemoCalls);
}

// For one test file: builds and serves the page and starts the browser
// before its tests, ends both after them, and gives the function that opens
// the page in an 800 × 800 tab with the native double in place.
export function usePageInBrowser(): (
  options: NativeDoubleOptions,
  prepare?: (page: Page) => Promise<unknown>,
) => Promise<Page> {
  let served: ServedPage | undefined;
  let browser: Browser | undefined;
  beforeAll(async () => {
    served = await buildAndServe();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await served?.close();
  });
  return async (options, prepare) => {
    const page = await browser!.newPage({ viewport: { width: 800, height: 800 } });
    await installNativeDouble(page, options);
    if (prepare) await prepare(page);
    await page.goto(served!.url);
    return page;
  };
}
