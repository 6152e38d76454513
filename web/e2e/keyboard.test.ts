import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { screenshot, usePageInBrowser } from './harness';

const openPage = usePageInBrowser();
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const BACKEND = 'http://127.0.0.1:9';

// Rules axe must never break on any state of the page.
const REQUIRED_RULES = ['aria-dialog-name', 'scrollable-region-focusable', 'aria-allowed-attr', 'aria-required-attr'];

interface Focused {
  tag: string;
  text: string;
  ring: boolean;
  inModal: boolean;
  inDialog: boolean;
  inToast: boolean;
}

// What holds focus, and whether it shows a visible ring.
function focused(page: Page): Promise<Focused> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return { tag: 'body', text: '', ring: false, inModal: false, inDialog: false, inToast: false };
    const style = getComputedStyle(el);
    return {
      tag: el.tagName.toLowerCase(),
      text: (el.getAttribute('aria-label') || el.textContent?.trim() || el.getAttribute('placeholder') || '').slice(0, 90),
      ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
      inModal: el.closest('.modal-layer') !== null,
      inDialog: el.closest('[role="dialog"]') !== null,
      inToast: el.closest('.toast') !== null,
    };
  });
}

// Presses Tab until focus comes back to where it started (or `limit`
// presses), and gives every stop met on the way.
async function tabCycle(page: Page, limit: number, shift = false): Promise<Focused[]> {
  const key = shift ? 'Shift+Tab' : 'Tab';
  const ids: string[] = [];
  const stops: Focused[] = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press(key);
    const id = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement & { __stop?: string };
      el.__stop ??= Math.random().toString(36).slice(2);
      return el.__stop;
    });
    if (ids.includes(id)) break;
    ids.push(id);
    // Past the last stop focus may rest on the document for one press.
    const stop = await focused(page);
    if (stop.tag !== 'body') stops.push(stop);
  }
  return stops;
}

// Presses Tab until the focused control reads `text`.
async function tabTo(page: Page, text: string, limit = 120): Promise<void> {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    if ((await focused(page)).text === text) return;
  }
  throw new Error(`no Tab stop reads ${text}`);
}

async function axeViolations(page: Page, state: string): Promise<string[]> {
  const loaded = await page.evaluate(() => 'axe' in window);
  if (!loaded) await page.addScriptTag({ content: axeSource });
  const ids = await page.evaluate(async (rules) => {
    const axe = (window as unknown as { axe: { run(ctx: unknown, opts: unknown): Promise<{ violations: { id: string }[] }> } })
      .axe;
    const result = await axe.run(document, { runOnly: { type: 'rule', values: rules } });
    return result.violations.map((v) => v.id);
  }, REQUIRED_RULES);
  return ids.map((id) => `${state}: ${id}`);
}

// The backend's auth endpoints as the login screen calls them.
async function fakeAuth(page: Page) {
  await page.route(`${BACKEND}/**`, (route) => {
    const headers = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': '*',
      'Access-Control-Allow-Methods': 'POST, GET, OPTIONS',
    };
    if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers });
    return route.fulfill({
      status: 200,
      headers: { ...headers, 'Content-Type': 'application/json' },
      body: JSON.stringify({ access_token: 'tok-e2e', refresh_token: 'ref-e2e' }),
    });
  });
}

const config = (consent: boolean) => ({
  supabase_url: BACKEND,
  supabase_anon_key: 'anon-e2e',
  consent_given: consent,
  age_band: consent ? 'adult' : null,
});

// Replies of the main screen's commands; `learning` is the learning state.
function mainReplies(learning: Record<string, unknown> = {}, extra: Record<string, unknown> = {}) {
  const now = Date.now();
  const trend = Array.from({ length: 40 }, (_, i) => ({
    recorded_at: new Date(now - i * 120_000).toISOString(),
    focus_index: 0.5,
    stress_index: 0.4,
    exec_paralysis_index: 0.2,
    is_at_risk: i % 9 === 0,
    source_type: 'desktop-heuristic',
  }));
  return {
    get_wellbeing: [
      { wellbeing_band: 'attenzione', focus_index: 0.5, stress_index: 0.6, exec_paralysis_index: 0.2, is_at_risk: false, trend },
    ],
    get_current_indices: { focus_index: 0.64, stress_index: 0.38, exec_paralysis_index: 0.12, away: false },
    get_learning_state: { ai_persona: 'sidekick', ...learning },
    get_intervention_quality: null,
    get_device_states: [],
    get_device_id: 'aaaaaaaa-1111-4111-8111-111111111111',
    get_daily_wellbeing: [],
    set_context_adjusted: null,
    submit_feedback: null,
    intervention_action: null,
    submit_day_review_answer: null,
    get_day_report: null,
    ...extra,
  };
}

function openMain(learning?: Record<string, unknown>, extra?: Record<string, unknown>, evening = false) {
  return openPage({ config: config(true), session: true, replies: mainReplies(learning, extra) }, async (page) => {
    // The evening questions start at 17:00 local time.
    if (evening) await page.clock.setFixedTime(new Date(2026, 11, 16, 18, 30));
  });
}

const oggi = (page: Page) => page.getByRole('heading', { level: 1, name: 'Oggi' }).waitFor();

describe('the page with the keyboard only', () => {
  it('walks login and consent, each new step taking focus, every stop with a ring', async () => {
    const page = await openPage({ config: config(false), session: false }, fakeAuth);
    const violations: string[] = [];
    await page.getByRole('heading', { level: 1, name: 'Accedi a Pemo' }).waitFor();
    violations.push(...(await axeViolations(page, 'login')));

    const stops = await tabCycle(page, 20);
    expect(stops.map((s) => s.text)).toEqual(expect.arrayContaining(['nome@esempio.it', 'Accedi con password (admin)']));
    expect(stops.filter((s) => !s.ring)).toEqual([]);

    await tabTo(page, 'nome@esempio.it');
    await page.keyboard.type('utente@example.it');
    await page.keyboard.press('Enter');
    await page.getByText('Codice inviato a utente@example.it.', { exact: false }).waitFor();
    await expect(focused(page)).resolves.toMatchObject({ tag: 'input', text: 'il codice che ricevi via email', ring: true });
    violations.push(...(await axeViolations(page, 'login code')));
    await screenshot(page, '60-keyboard-code');

    await page.keyboard.type('123456');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Prima di iniziare' }).waitFor();
    await expect(focused(page)).resolves.toMatchObject({ tag: 'h1', text: 'Prima di iniziare' });
    violations.push(...(await axeViolations(page, 'age')));
    for (const part of ['10', '3', '1990']) {
      await page.keyboard.press('Tab');
      await page.keyboard.type(part);
    }
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { level: 1, name: 'Consenso al monitoraggio' }).waitFor();
    await expect(focused(page)).resolves.toMatchObject({ tag: 'h1', text: 'Consenso al monitoraggio' });
    violations.push(...(await axeViolations(page, 'consent')));

    await tabTo(page, 'Accetto, inizia il monitoraggio');
    await expect(focused(page)).resolves.toMatchObject({ ring: true });
    await page.keyboard.press('Enter');
    await oggi(page);
    await expect(focused(page)).resolves.toMatchObject({ tag: 'h1', text: 'Oggi' });
    expect(violations).toEqual([]);
    await page.close();
  });

  it('shows a ring on every Tab stop of "Oggi" and none after the pointer', async () => {
    const page = await openMain();
    await oggi(page);
    await page.getByRole('button', { name: 'Mostra log segnali' }).waitFor();
    const stops = await tabCycle(page, 80);
    expect(stops.length).toBeGreaterThan(5);
    expect(stops.filter((s) => !s.ring)).toEqual([]);
    await screenshot(page, '61-keyboard-ring');

    // The pointer: no ring on the clicked control, nor where focus is sent after.
    await page.getByRole('button', { name: 'Mostra log segnali' }).click();
    await expect(focused(page)).resolves.toMatchObject({ text: 'Chiudi', inModal: true, ring: false });
    await page.locator('.modal-close').click();
    await expect(focused(page)).resolves.toMatchObject({ text: 'Mostra log segnali', ring: false });
    await page.keyboard.press('Shift+Tab');
    await expect(focused(page)).resolves.toMatchObject({ ring: true });

    for (const [tab, heading] of [
      ['Andamento', 'Andamento'],
      ['Impostazioni', 'Impostazioni'],
      ['Profilo', 'Profilo'],
    ]) {
      await page.getByRole('tab', { name: tab }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { level: 1, name: heading }).waitFor();
      const tabStops = await tabCycle(page, 80);
      // The tab list is one stop; the view has more.
      expect(tabStops.length, tab).toBeGreaterThan(1);
      expect(tabStops.filter((s) => !s.ring)).toEqual([]);
    }
    await page.close();
  });

  it('the tab list is one Tab stop that answers the arrows, Home and End', async () => {
    const page = await openMain();
    await oggi(page);
    await page.getByRole('tab', { name: 'Oggi' }).focus();
    const current = () =>
      page.evaluate(() => ({
        focus: document.activeElement?.textContent,
        selected: Array.from(document.querySelectorAll('[role="tab"][aria-selected="true"]')).map((t) => t.textContent),
        panel: document.querySelector('section.tab-panel:not([hidden]) h1')?.textContent,
      }));
    for (const [key, tab] of [
      ['ArrowRight', 'Andamento'],
      ['ArrowLeft', 'Oggi'],
      ['ArrowLeft', 'Profilo'],
      ['ArrowRight', 'Oggi'],
      ['End', 'Profilo'],
      ['Home', 'Oggi'],
    ]) {
      await page.keyboard.press(key);
      await page.getByRole('region', { name: tab }).getByRole('heading', { level: 1, name: tab }).waitFor();
      await expect(current()).resolves.toEqual({ focus: tab, selected: [tab], panel: tab });
    }
    const violations = await axeViolations(page, 'tabs');
    // One Tab leaves the list; Shift+Tab comes back to the selected tab.
    await page.keyboard.press('Tab');
    await expect(page.evaluate(() => !!document.activeElement?.closest('[role="tablist"]'))).resolves.toBe(false);
    await page.keyboard.press('Shift+Tab');
    await expect(focused(page)).resolves.toMatchObject({ text: 'Oggi', ring: true });
    expect(violations).toEqual([]);
    await page.close();
  });

  it.each([
    ['the signal log', 'Mostra log segnali', 'Chiudi'],
    ['the self-help corner', 'Mi serve una mano ora', '1 minuto di respiro'],
  ])('%s takes focus, keeps Tab inside, closes on Escape and gives focus back', async (_, opener, first) => {
    const page = await openMain();
    await oggi(page);
    await page.getByRole('button', { name: 'Mostra log segnali' }).waitFor();
    await tabTo(page, opener);
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor();
    await page.locator('.modal .event-log, .modal .pemo-bubble').first().waitFor();
    await expect(focused(page)).resolves.toMatchObject({ text: first, inModal: true, ring: true });
    const violations = await axeViolations(page, opener);

    for (const shift of [false, true]) {
      const stops = await tabCycle(page, 80, shift);
      expect(stops.length).toBeGreaterThan(1);
      // Inside the dialog box itself: the backdrop beside it is no stop.
      expect(stops.filter((s) => !s.inDialog || !s.ring)).toEqual([]);
    }
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog').count()).resolves.toBe(0);
    await expect(focused(page)).resolves.toMatchObject({ text: opener, ring: true });
    expect(violations).toEqual([]);
    await page.close();
  });

  it('walks the self-help stages and the breathing card, focus following each step', async () => {
    const page = await openMain();
    await oggi(page);
    await tabTo(page, 'Mi serve una mano ora');
    await page.keyboard.press('Enter');
    // The corner's code may still be on its way: one stop fewer before it.
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Enter');
    await expect(focused(page)).resolves.toMatchObject({ tag: 'h3', text: '1 minuto di respiro', inModal: true });
    const violations = await axeViolations(page, 'breathing offer');
    await page.keyboard.press('Tab');
    await expect(focused(page)).resolves.toMatchObject({ text: 'Inizia — 1 minuto', ring: true });
    await screenshot(page, '62-keyboard-breathing');
    await page.keyboard.press('Enter');
    await expect(focused(page)).resolves.toMatchObject({ inModal: true });
    violations.push(...(await axeViolations(page, 'breathing')));
    await page.keyboard.press('Escape');
    await expect(focused(page)).resolves.toMatchObject({ text: 'Mi serve una mano ora' });

    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.getByText('Come stai adesso?').waitFor();
    await expect(focused(page)).resolves.toMatchObject({ tag: 'button', inModal: true, ring: true });
    violations.push(...(await axeViolations(page, 'mark')));
    await page.keyboard.press('Enter');
    await expect(focused(page)).resolves.toMatchObject({ text: 'Chiudi', inModal: true, ring: true });
    await page.keyboard.press('Enter');
    await expect(focused(page)).resolves.toMatchObject({ text: 'Mi serve una mano ora' });
    expect(violations).toEqual([]);
    await page.close();
  });

  it('leaves the evening questions open on Escape while keeping Tab inside them', async () => {
    const episode = (id: string, question: string) => ({
      id,
      premise: 'Alle 15 hai cambiato finestra spesso.',
      question,
      options: [
        { id: 'a', label: 'Ero sotto pressione' },
        { id: 'b', label: 'Stavo cercando una cosa' },
      ],
      allow_free_text: true,
    });
    const page = await openMain(
      { should_ask_end_of_day: true },
      { get_day_review: { episodes: [episode('e1', 'Cosa stava succedendo?'), episode('e2', 'E dopo?')] } },
      true,
    );
    const dialog = page.getByRole('dialog', { name: 'Cosa stava succedendo?' });
    await dialog.waitFor();
    await expect(focused(page)).resolves.toMatchObject({ text: 'Ero sotto pressione', inModal: true });
    const violations = await axeViolations(page, 'day review');
    await page.keyboard.press('Escape');
    await expect(dialog.count()).resolves.toBe(1);
    const stops = await tabCycle(page, 30);
    expect(stops.filter((s) => !s.inModal || !s.ring)).toEqual([]);
    await tabTo(page, 'Ero sotto pressione');
    await page.keyboard.press('Enter');
    await page.getByRole('dialog', { name: 'E dopo?' }).waitFor();
    await expect(focused(page)).resolves.toMatchObject({ inModal: true });
    expect(violations).toEqual([]);
    await page.close();
  });

  it.each([
    ['the end-of-day check-in', { should_ask_end_of_day: true }, "Com'è andata oggi?"],
    [
      'the missed-help question',
      { should_ask_missed_help: true },
      "C'è stato un momento oggi in cui ti sarebbe servito un aiuto e non sono arrivato?",
    ],
  ])('%s is named, takes focus and ignores Escape', async (_, learning, name) => {
    // Without a day review, the check-in stands in for it.
    const page = await openMain(learning, {}, true);
    const dialog = page.getByRole('dialog', { name });
    await dialog.waitFor();
    await expect(focused(page)).resolves.toMatchObject({ tag: 'button', inModal: true });
    const violations = await axeViolations(page, name);
    await page.keyboard.press('Escape');
    await expect(dialog.count()).resolves.toBe(1);
    await page.keyboard.press('Enter');
    await expect(focused(page)).resolves.toMatchObject({ inModal: true });
    violations.push(...(await axeViolations(page, `${name}, answered`)));
    expect(violations).toEqual([]);
    await page.close();
  });

  it('walks an intervention card step by step without losing focus', async () => {
    const page = await openMain({ should_ask_on_intervention: true });
    await oggi(page);
    const card = page.locator('.toast');
    for (let i = 0; i < 20 && (await card.count()) === 0; i++) {
      await page.evaluate(() => window.__pemoEmit?.('intervention', { id: 'i-1', message_text: 'Fai due passi.' }));
      await page.waitForTimeout(100);
    }
    await card.getByText('Come stai adesso?').waitFor();
    const violations = await axeViolations(page, 'card');
    await tabTo(page, 'Tranquillo');
    await page.keyboard.press('Enter');
    await card.getByText('Fai due passi.').waitFor();
    await expect(focused(page)).resolves.toMatchObject({ text: 'Sì', inToast: true, ring: true });
    await page.keyboard.press('Enter');
    await expect(card.getByText("Ti trovi d'accordo con questo suggerimento?").count()).resolves.toBe(0);
    await expect(focused(page)).resolves.toMatchObject({ text: 'Fatto', inToast: true, ring: true });
    violations.push(...(await axeViolations(page, 'card answered')));
    expect(violations).toEqual([]);
    await page.close();
  });
});
