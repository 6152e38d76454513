import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { bridgeCalls, consentedConfig as config, screenshot, usePageInBrowser } from './harness';

const openPage = usePageInBrowser();

async function openMainShell(replies: Record<string, unknown>): Promise<Page> {
  const page = await openPage({ config, session: true, update: null, replies });
  await page.getByRole('tab', { name: 'Oggi' }).waitFor();
  return page;
}

describe('the settings and profile tabs', () => {
  it('shows collection, permissions, the link code, meeting do-not-disturb and the calendars', async () => {
    const page = await openMainShell({
      monitoring_is_active: true,
      'plugin:notification|is_permission_granted': false,
      autostart_is_enabled: false,
      create_channel_link_code: 'K7Q2PX',
      get_learning_state: { dnd_meetings: false },
      get_calendar_status: {
        google: true,
        google_oauth_url: null,
        microsoft: false,
        ms_oauth_url: 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize',
        feeds: [{ id: 'f1', label: 'Lavoro' }],
      },
      get_calendar_source_status: [
        { source: 'ics:f1', status: 'error', status_since: new Date(Date.now() - 5 * 3_600_000).toISOString() },
      ],
    });
    await page.getByRole('tab', { name: 'Impostazioni' }).click();
    await page.getByRole('heading', { level: 1, name: 'Impostazioni' }).waitFor();
    await page.getByText('⚠ Lavoro: fermo da 5 ore').waitFor();
    await expect(page.getByRole('button', { name: 'Richiedi permesso' }).isVisible()).resolves.toBe(true);
    await expect(page.getByRole('checkbox', { name: "Avvia Pemo all'accensione" }).isChecked()).resolves.toBe(false);
    await expect(
      page.getByRole('checkbox', { name: 'Rimanda le notifiche a fine riunione' }).isChecked(),
    ).resolves.toBe(false);
    await expect(page.getByRole('button', { name: 'Aggiungi calendario' }).isDisabled()).resolves.toBe(true);
    await page.getByRole('button', { name: 'Genera codice di collegamento' }).click();
    await page.getByRole('button', { name: 'Codice: K7Q2PX — scrivilo al bot' }).waitFor();
    await screenshot(page, '20-settings');
    await page.getByRole('button', { name: 'Aggiungi calendario' }).scrollIntoViewIfNeeded();
    await screenshot(page, '22-settings-calendar');
    await page.close();
  });

  it('shows the profile, keeps the account when the erasure is declined, and logs out', async () => {
    const page = await openMainShell({ get_session_email: 'giulia@example.it', clear_session: null });
    await page.getByRole('tab', { name: 'Profilo' }).click();
    await page.getByText('giulia@example.it').waitFor();
    await page.getByText('Sei alla versione più recente.').waitFor();
    await page.getByText('Pemo v1.11.7').waitFor();
    await screenshot(page, '21-profile');

    page.once('dialog', (d) => void d.dismiss());
    await page.getByRole('button', { name: 'Revoca consenso e cancella i miei dati' }).click();
    await page.getByRole('button', { name: 'Disconnetti (logout)' }).click();
    await page.getByRole('heading', { level: 1, name: 'Accedi a Pemo' }).waitFor();
    const cmds = (await bridgeCalls(page)).map((c) => c.cmd);
    expect(cmds).not.toContain('erase_my_data');
    expect(cmds).toContain('clear_session');
    await page.close();
  });
});
