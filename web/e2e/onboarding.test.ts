import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { bridgeCalls, haveStandin, screenshot, startStandin, usePageInBrowser, type Standin } from './harness';

const openPage = usePageInBrowser();

const heading = (page: Page, name: string) => page.getByRole('heading', { level: 1, name }).waitFor();

function storedConfig(url: string, extra: Record<string, unknown> = {}) {
  return { supabase_url: url, supabase_anon_key: 'anon-e2e', consent_given: false, age_band: null, ...extra };
}

describe.skipIf(!haveStandin)('a new user against the stand-in backend', () => {
  let standin: Standin;

  beforeAll(async () => {
    standin = await startStandin();
  });
  afterAll(() => {
    standin?.stop();
  });

  it('logs in with the e-mail code, passes the age check, consents and reaches the main screen', async () => {
    const page = await openPage({ config: storedConfig(standin.url + '/'), session: false });
    const warnings: string[] = [];
    page.on('console', (m) => {
      if (m.type() === 'warning') warnings.push(m.text());
    });
    const backendCalls: string[] = [];
    page.on('request', (r) => {
      if (r.url().startsWith(standin.url) && r.method() === 'POST') backendCalls.push(new URL(r.url()).pathname);
    });

    await heading(page, 'Accedi a Pemo');
    await expect(page.locator('.version-badge').textContent()).resolves.toBe('v1.11.7');
    await screenshot(page, '01-login-email');

    const email = `nuovo.${Date.now()}@example.it`;
    await page.getByLabel('Email').fill(`  ${email} `);
    await page.getByRole('button', { name: 'Invia codice' }).click();
    await page.getByText(`Codice inviato a ${email}. Controlla l'email (anche lo spam).`).waitFor();
    await screenshot(page, '02-login-code');

    await page.getByLabel('Codice ricevuto via email').fill(await standin.codeFor(email));
    await page.getByRole('button', { name: 'Entra' }).click();

    await heading(page, 'Prima di iniziare');
    await page.getByPlaceholder('GG').fill('15');
    await page.getByPlaceholder('MM').fill('6');
    await page.getByPlaceholder('AAAA').fill('1990');
    await screenshot(page, '03-age-check');
    await page.getByRole('button', { name: 'Continua' }).click();

    await heading(page, 'Consenso al monitoraggio');
    await screenshot(page, '04-consent');
    await page.getByRole('button', { name: 'Accetto, inizia il monitoraggio' }).click();

    await page.getByRole('tab', { name: 'Oggi' }).waitFor();
    await expect.poll(() => backendCalls).toContain('/rest/v1/rpc/attest_age_band');
    await expect
      .poll(async () => (await bridgeCalls(page)).some((c) => c.cmd === 'set_tray_status'))
      .toBe(true);
    await screenshot(page, '05-main-shell');

    const calls = await bridgeCalls(page);
    const save = calls.find((c) => c.cmd === 'save_session')!;
    expect(typeof save.args.accessToken).toBe('string');
    expect(save.args.accessToken).not.toBe('');
    expect(calls.filter((c) => c.cmd === 'give_consent').map((c) => c.args)).toEqual([{ ageBand: 'adult' }]);
    expect(calls.find((c) => c.cmd === 'set_tray_status')!.args).toEqual({
      band: 'Attenzione',
      updated: 'Aggiornato 3 min fa',
    });
    expect(backendCalls.slice(0, 2)).toEqual(['/auth/v1/otp', '/auth/v1/verify']);
    expect(warnings.filter((w) => w.startsWith('pemo: attestazione'))).toEqual([]);
    await page.close();
  });
});

describe('screens that need no backend', () => {
  const offline = 'http://127.0.0.1:9';

  it('an under-14 user is stopped and can go back to the date', async () => {
    const page = await openPage({ config: storedConfig(offline), session: true });
    await heading(page, 'Prima di iniziare');
    const thisYear = new Date().getFullYear();
    await page.getByPlaceholder('GG').fill('1');
    await page.getByPlaceholder('MM').fill('1');
    await page.getByPlaceholder('AAAA').fill(String(thisYear - 10));
    await page.getByRole('button', { name: 'Continua' }).click();
    await heading(page, 'Pemo è per i 14 anni in su');
    await screenshot(page, '06-under-14');
    await page.getByRole('button', { name: 'Indietro' }).click();
    await expect(page.getByPlaceholder('AAAA').inputValue()).resolves.toBe(String(thisYear - 10));
    await page.close();
  });

  it('an expired session returns to the login with the notice', async () => {
    const page = await openPage({
      config: storedConfig(offline, { consent_given: true, age_band: 'adult' }),
      session: true,
    });
    await page.getByRole('tab', { name: 'Oggi' }).waitFor();
    await page.evaluate(() => window.__pemoEmit?.('auth-error', 'session-expired'));
    await heading(page, 'Accedi a Pemo');
    await page
      .getByText(
        'Sessione scaduta. Rientra per riprendere il monitoraggio: i dati in attesa non vengono persi.',
      )
      .waitFor();
    await screenshot(page, '07-session-expired');
    await page.close();
  });

  it('blank backend settings show the settings screen', async () => {
    const page = await openPage({ config: storedConfig('', { supabase_anon_key: '' }), session: false });
    await heading(page, 'Configura Pemo');
    await page.getByRole('button', { name: 'Salva configurazione' }).click();
    await page.getByText('Compila URL e anon key.').waitFor();
    await screenshot(page, '08-config');
    await page.close();
  });

  it('offers an update and reports a failed installation', async () => {
    const page = await openPage({
      config: storedConfig(offline),
      session: false,
      update: { version: '1.12.0', rid: 1 },
      installError: 'firma non valida',
    });
    const banner = page.getByRole('status');
    await banner.getByText('Aggiornamento disponibile (v1.12.0)').waitFor();
    await screenshot(page, '09-update-banner');
    await banner.getByRole('button', { name: 'Installa' }).click();
    await banner.getByText('Aggiornamento disponibile (v1.12.0) — non riuscito: firma non valida').waitFor();
    await expect(banner.getByRole('button', { name: 'Installa' }).isEnabled()).resolves.toBe(true);
    await screenshot(page, '10-update-failed');
    await banner.getByRole('button', { name: 'Più tardi' }).click();
    await expect(page.getByRole('status').count()).resolves.toBe(0);
    await page.close();
  });
});
