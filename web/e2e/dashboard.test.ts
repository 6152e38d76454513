import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { bridgeCalls, screenshot, usePageInBrowser } from './harness';

const openPage = usePageInBrowser();

// The dashboards' commands on top of the harness's double: a signed-in,
// consenting user with a few hours of samples from two devices.
function seedDashboard(page: Page) {
  return page.addInitScript(() => {
    const now = Date.now();
    const trend = Array.from({ length: 180 }, (_, i) => {
      const empty = i >= 40 && i < 44;
      return {
        recorded_at: new Date(now - i * 120_000).toISOString(),
        focus_index: empty ? null : 0.5 + 0.3 * Math.sin(i / 9),
        stress_index: empty ? null : 0.4 + 0.3 * Math.cos(i / 13),
        exec_paralysis_index: empty ? null : 0.2 + 0.1 * Math.sin(i / 5),
        is_at_risk: i % 37 === 0,
        risk_cause: i % 37 === 0 ? 'stress' : undefined,
        source_type: i % 3 === 0 ? 'mobile' : 'desktop-heuristic',
      };
    });
    const day = (d: number) => new Date(now - d * 86_400_000).toISOString().slice(0, 10);
    const replies: Record<string, unknown> = {
      get_wellbeing: [
        {
          wellbeing_band: 'attenzione',
          focus_index: 0.52,
          stress_index: 0.61,
          exec_paralysis_index: 0.22,
          is_at_risk: false,
          trend,
        },
      ],
      get_current_indices: { focus_index: 0.64, stress_index: 0.38, exec_paralysis_index: 0.12, away: false },
      get_learning_state: { ai_persona: 'senior_colleague' },
      get_intervention_quality: {
        window_days: 30,
        overall: {
          responded: 9,
          precision: 0.666,
          response_rate: 0.75,
          median_response_min: 12.5,
          helpful: 6,
          not_helpful: 3,
          deferred: 2,
          total: 12,
          missed_help: 1,
        },
      },
      get_device_states: [
        {
          device_id: 'aaaaaaaa-1111-4111-8111-111111111111',
          source_type: 'desktop-heuristic',
          focus_index: 0.64,
          stress_index: 0.38,
          exec_paralysis_index: 0.12,
          updated_at: new Date(now - 60_000).toISOString(),
        },
        {
          device_id: 'bbbbbbbb-2222-4222-8222-222222222222',
          source_type: 'mobile',
          focus_index: null,
          stress_index: 0.8,
          exec_paralysis_index: 0.3,
          updated_at: new Date(now - 600_000).toISOString(),
        },
      ],
      get_device_id: 'aaaaaaaa-1111-4111-8111-111111111111',
      get_daily_wellbeing: [1, 2, 3, 4, 5, 6, 0].map((d) => ({
        giorno: day(6 - d),
        focus_medio: 0.4 + d / 20,
        stress_medio: 0.6 - d / 25,
        exec_medio: d === 3 ? null : 0.2,
        campioni_a_rischio: d === 2 ? 4 : 0,
        campioni: 400 + d * 37,
      })),
      set_context_adjusted: null,
    };
    type Call = { cmd: string; args: Record<string, unknown> };
    const w = window as unknown as {
      __pemoCalls: Call[];
      webkit: { messageHandlers: { pemo: { postMessage: (msg: Call) => Promise<unknown> } } };
    };
    const base = w.webkit.messageHandlers.pemo.postMessage;
    w.webkit.messageHandlers.pemo.postMessage = async (msg) => {
      if (!Object.hasOwn(replies, msg.cmd)) return base(msg);
      w.__pemoCalls.push(msg);
      return JSON.stringify(replies[msg.cmd]);
    };
  });
}

async function openDashboard(): Promise<Page> {
  return openPage(
    {
      config: {
        supabase_url: 'http://127.0.0.1:9',
        supabase_anon_key: 'anon-e2e',
        consent_given: true,
        age_band: 'adult',
      },
      session: true,
    },
    seedDashboard,
  );
}

describe('the dashboards in the browser', () => {
  it('"Oggi" shows the band, the live bars, the card, the signal log and the quality report', async () => {
    const page = await openDashboard();
    await page.getByRole('heading', { level: 1, name: 'Oggi' }).waitFor();
    await page.locator('.band.band-attenzione').getByText('Attenzione').waitFor();
    await page.locator('.metric-label', { hasText: 'Focus' }).getByText('64%').waitFor();
    // Each bar ends at its value's share of the track, to the pixel.
    const tracks = page.locator('.metric-track');
    for (const [i, share] of [0.64, 0.38, 0.12].entries()) {
      const track = (await tracks.nth(i).boundingBox())!;
      const fill = tracks.nth(i).locator('.metric-fill');
      await expect
        .poll(async () => Math.abs((await fill.boundingBox())!.width - track.width * share), { timeout: 3000 })
        .toBeLessThanOrEqual(0.5);
    }
    await page.getByText('Oggi qualcosa può falsare le letture?').waitFor();
    await page.getByText('Ultimi 30 giorni · solo tuo, privato.').waitFor();
    await expect(page.locator('.quality-value').allTextContents()).resolves.toEqual(['67%', '75%', '13 min']);
    await screenshot(page, '20-oggi');

    await page.getByRole('button', { name: 'Mostra log segnali' }).click();
    const modal = page.locator('.modal');
    await modal.locator('.device-row-self').getByText('questo dispositivo · Uso del computer').waitFor();
    await modal.getByText('180 voci').waitFor();
    await expect(modal.locator('.event-table tbody tr').count()).resolves.toBe(100);
    await screenshot(page, '21-log-segnali');
    await modal.getByRole('button', { name: 'A rischio' }).click();
    await modal.getByText('5 voci').waitFor();
    await modal.locator('.modal-close').click();
    await expect(page.locator('.modal').count()).resolves.toBe(0);
    const calls = (await bridgeCalls(page)).map((c) => c.cmd);
    expect(calls).toContain('get_device_id');
    await page.close();
  });

  it('"Andamento" draws the trend, the daily history and what leaves the device', async () => {
    const page = await openDashboard();
    await page.getByRole('tab', { name: 'Andamento' }).click();
    await page.getByRole('heading', { level: 1, name: 'Andamento' }).waitFor();
    const charts = page.getByRole('img', { name: 'Storico di focus, stress e blocco esecutivo nel tempo' });
    await expect(charts.count()).resolves.toBe(2);
    await expect(charts.first().locator('path').count()).resolves.toBe(3);
    await expect(charts.first().locator('rect.chart-gap').count()).resolves.toBe(1);
    await page.getByText('7 giornate ·', { exact: false }).waitFor();
    await expect(page.locator('.output-val').allTextContents()).resolves.toEqual(['0.64', '0.38', '0.12']);
    await screenshot(page, '22-andamento');
    await page.getByRole('button', { name: 'Tutto' }).click();
    await page.getByRole('button', { name: '← Giorni precedenti' }).click();
    await page.getByRole('button', { name: 'Giorni successivi →' }).waitFor();
    await expect(page.getByRole('button', { name: 'Giorni successivi →' }).isEnabled()).resolves.toBe(true);
    await page.close();
  });
});
