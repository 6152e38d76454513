import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { consentedConfig as config, screenshot, usePageInBrowser, type NativeDoubleOptions } from './harness';

// Where things sit on screen, at the window's own size and at a small one.
const openPage = usePageInBrowser();

const EVENING = new Date(2026, 4, 13, 18, 0);

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

async function box(locator: Locator): Promise<Box> {
  await locator.waitFor();
  const b = await locator.boundingBox();
  if (!b) throw new Error('not on screen');
  return b;
}
const bottom = (b: Box) => b.y + b.height;
const right = (b: Box) => b.x + b.width;

// The horizontal centre of an element's text (not of its block).
const textCentre = (locator: Locator) =>
  locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const r = range.getBoundingClientRect();
    return r.x + r.width / 2;
  });

const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => window.__pemoEmit?.(e as string, p), [event, payload] as const);

// Whether two boxes share any area.
const overlap = (a: Box, b: Box) =>
  a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a);

// The boxes of every piece of text shown inside the page's scroller, where
// the scroller shows them (clipped to its visible part).
const visibleTextBoxes = (page: Page) =>
  page.evaluate(() => {
    const root = document.getElementById('root')!.getBoundingClientRect();
    const boxes: { x: number; y: number; width: number; height: number; text: string }[] = [];
    const walker = document.createTreeWalker(document.querySelector('main')!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent?.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of Array.from(range.getClientRects())) {
        const top = Math.max(r.top, root.top);
        const bottom = Math.min(r.bottom, root.bottom);
        if (bottom > top && r.width > 0) {
          boxes.push({ x: r.left, y: top, width: r.width, height: bottom - top, text: node.textContent });
        }
      }
    }
    return boxes;
  });

describe.each([
  { width: 1280, height: 1000 },
  { width: 800, height: 800 },
  { width: 480, height: 600 },
])('layout at $width × $height', (viewport) => {
  const tag = `${viewport.width}x${viewport.height}`;

  async function open(options: NativeDoubleOptions, evening = false): Promise<Page> {
    return openPage(options, async (page) => {
      await page.setViewportSize(viewport);
      if (evening) await page.clock.setFixedTime(EVENING);
    });
  }
  async function openMainShell(
    replies: Record<string, unknown> = {},
    evening = false,
    update: NativeDoubleOptions['update'] = null,
  ) {
    const page = await open({ config, session: true, update, replies }, evening);
    await page.getByRole('tab', { name: 'Oggi' }).waitFor();
    return page;
  }

  it('the update banner leaves the tabs uncovered, also when its text grows', async () => {
    const page = await openMainShell({}, false, { version: '1.12.0', rid: 7 });
    const banner = page.locator('.update-banner');
    const tabs = page.getByRole('tablist');
    expect(bottom(await box(banner))).toBeLessThanOrEqual((await box(tabs)).y);
    await screenshot(page, `40-banner-${tag}`);

    await banner.getByRole('button', { name: 'Installa' }).click();
    await banner.getByText('non riuscito: download fallito').waitFor();
    await expect
      .poll(async () => bottom(await box(banner)) <= (await box(tabs)).y, { timeout: 2000 })
      .toBe(true);

    await banner.getByRole('button', { name: 'Più tardi' }).click();
    // Back up to the screen's own top space, the badge's strip above it in narrow windows.
    const topSpace = () =>
      page.evaluate(() => {
        const main = document.querySelector('main')!;
        return document.getElementById('root')!.getBoundingClientRect().top + parseFloat(getComputedStyle(main).paddingTop);
      });
    await expect.poll(async () => (await box(tabs)).y - (await topSpace()), { timeout: 2000 }).toBeLessThanOrEqual(1);
    await page.close();
  });

  it.each([
    ['self-help', {}, false],
    ['missed-help', { get_learning_state: { should_ask_missed_help: true } }, true],
    [
      'day-review-waiting',
      { get_learning_state: { should_ask_end_of_day: true }, get_day_review: { episodes: [] } },
      true,
    ],
    // No day review at all: the end-of-day check-in instead.
    ['checkin', { get_learning_state: { should_ask_end_of_day: true } }, true],
  ] as const)('the %s modal keeps its avatar off the top border', async (name, replies, evening) => {
    const page = await openMainShell(replies, evening);
    if (name === 'self-help') await emit(page, 'self-help', null);
    const modal = page.getByRole('dialog');
    const avatar = modal.locator('.pemo-bubble-row img').first();
    expect((await box(avatar)).y - (await box(modal)).y).toBeGreaterThanOrEqual(12);
    await screenshot(page, `41-modal-${name}-${tag}`);
    await page.close();
  });

  it('six waiting cards stay inside the window below the tabs, oldest first', async () => {
    const page = await openMainShell();
    for (let i = 1; i <= 6; i++) {
      const message_text = `Suggerimento numero ${i}: una pausa breve.`;
      await emit(page, 'intervention', { id: `iv-${i}`, message_text });
    }
    const cards = page.locator('.toast');
    await expect.poll(() => cards.count()).toBe(6);
    const stack = await box(page.locator('.toast-stack'));
    expect(stack.y).toBeGreaterThanOrEqual(bottom(await box(page.getByRole('tablist'))));
    expect(bottom(stack)).toBeLessThanOrEqual(viewport.height);
    expect(right(stack)).toBeLessThanOrEqual(viewport.width);
    const first = await box(cards.first());
    expect(first.y).toBeGreaterThanOrEqual(stack.y);
    await expect(cards.first().textContent()).resolves.toContain('Suggerimento numero 1');
    await screenshot(page, `42-cards-${tag}`);
    await page.close();
  });

  it('the breathing seconds sit under the circle', async () => {
    const page = await openMainShell();
    await emit(page, 'self-help', null);
    const modal = page.getByRole('dialog');
    await modal.getByRole('button', { name: '1 minuto di respiro' }).click();
    await modal.getByRole('button', { name: 'Inizia — 1 minuto' }).click();
    const circle = await box(page.locator('.breath-circle'));
    const seconds = page.getByText(/^\d+s$/);
    await seconds.waitFor();
    expect(Math.abs((await textCentre(seconds)) - (circle.x + circle.width / 2))).toBeLessThanOrEqual(2);
    await screenshot(page, `43-breathing-${tag}`);
    await page.close();
  });

  it('the age check keeps its fields and button apart', async () => {
    const page = await open({ config: { ...config, consent_given: false, age_band: null }, session: true });
    const fields = await Promise.all(['GG', 'MM', 'AAAA'].map((p) => box(page.getByPlaceholder(p))));
    for (let i = 1; i < fields.length; i++) {
      expect(fields[i].x - right(fields[i - 1])).toBeGreaterThanOrEqual(4);
      expect(fields[i].y).toBe(fields[0].y);
    }
    const button = await box(page.getByRole('button', { name: 'Continua' }));
    expect(button.y - Math.max(...fields.map(bottom))).toBeGreaterThanOrEqual(8);
    await screenshot(page, `44-age-check-${tag}`);
    await page.close();
  });

  it('the login link keeps clear of the submit button', async () => {
    const page = await open({ config, session: false });
    const submit = await box(page.getByRole('button', { name: 'Invia codice' }));
    const link = await box(page.getByRole('button', { name: 'Accedi con password (admin)' }));
    expect(link.y - bottom(submit)).toBeGreaterThanOrEqual(8);
    await screenshot(page, `45-login-${tag}`);
    await page.close();
  });

  it('calendar warnings are rows of their own height', async () => {
    const since = new Date(Date.now() - 5 * 3_600_000).toISOString();
    const page = await openMainShell({
      get_calendar_status: {
        google: false,
        microsoft: false,
        feeds: [
          { id: 'f1', label: 'Lavoro' },
          { id: 'f2', label: 'Casa' },
        ],
      },
      get_calendar_source_status: [
        { source: 'ics:f1', status: 'error', status_since: since },
        { source: 'ics:f2', status: 'error', status_since: since },
      ],
    });
    await page.getByRole('tab', { name: 'Impostazioni' }).click();
    const rows = page.locator('.calendar-feed-row').filter({ has: page.locator('.error') });
    await expect.poll(() => rows.count()).toBe(2);
    for (const row of [rows.nth(0), rows.nth(1)]) {
      const text = await box(row.locator('.error'));
      expect((await box(row)).height - text.height).toBeLessThanOrEqual(2);
    }
    const [a, b] = [await box(rows.nth(0)), await box(rows.nth(1))];
    expect(b.y - bottom(a)).toBeLessThanOrEqual(12);
    await rows.nth(0).scrollIntoViewIfNeeded();
    await screenshot(page, `46-calendar-${tag}`);
    await page.close();
  });

  it('the version badge keeps clear of the tabs and of the text scrolled under it', async () => {
    const page = await openMainShell();
    const badge = await box(page.locator('.version-badge'));
    for (const tab of await page.getByRole('tablist').getByRole('tab').all()) {
      expect(overlap(badge, await box(tab))).toBe(false);
    }
    await page.getByText(/^Aggiornato ogni 5 secondi/).waitFor();
    for (const top of [0, 150, 400, 10_000]) {
      await page.evaluate((y) => document.getElementById('root')!.scrollTo(0, y), top);
      const under = (await visibleTextBoxes(page)).filter((b) => overlap(b, badge));
      expect(under.map((b) => b.text)).toEqual([]);
    }
    await page.evaluate(() => document.getElementById('root')!.scrollTo(0, 150));
    await screenshot(page, `47-badge-${tag}`);
    await page.close();
  });

  // Every screen: the document itself never scrolls, the page scrolls only
  // when its content is taller than the window, no text passes under the
  // version badge at any scroll position, and the flowing screens keep
  // their own top space (1em in windows at most 640 px high).
  const ageCheck = { config: { ...config, consent_given: false, age_band: null }, session: true };
  const screens: [string, () => Promise<Page>][] = [
    ['login', () => open({ config, session: false })],
    ['age-check', () => open(ageCheck)],
    [
      'consent',
      async () => {
        const page = await open(ageCheck);
        for (const [placeholder, value] of [['GG', '12'], ['MM', '03'], ['AAAA', '1990']]) {
          await page.getByPlaceholder(placeholder).fill(value);
        }
        await page.getByRole('button', { name: 'Continua' }).click();
        await page.getByRole('button', { name: 'Accetto, inizia il monitoraggio' }).waitFor();
        return page;
      },
    ],
    ...(['Oggi', 'Andamento', 'Impostazioni', 'Profilo'] as const).map(
      (tab): [string, () => Promise<Page>] => [
        tab,
        async () => {
          const page = await openMainShell();
          await page.getByRole('tab', { name: tab }).click();
          await page.getByRole('tab', { name: tab, selected: true }).waitFor();
          return page;
        },
      ],
    ),
  ];
  it.each(screens)('the %s screen scrolls only what does not fit, never under the badge', async (name, show) => {
    const page = await show();
    const badge = await box(page.locator('.version-badge'));
    const measure = () =>
      page.evaluate(() => {
        const doc = document.documentElement;
        const root = document.getElementById('root')!;
        const screen = root.querySelector('main')!;
        const style = getComputedStyle(screen);
        // What the screen's content needs: its paddings and the span of its children.
        const kids = Array.from(screen.children).map((c) => c.getBoundingClientRect());
        const span = kids.length ? Math.max(...kids.map((r) => r.bottom)) - Math.min(...kids.map((r) => r.top)) : 0;
        return {
          docOver: doc.scrollHeight - doc.clientHeight,
          docWide: doc.scrollWidth - doc.clientWidth,
          rootOver: root.scrollHeight - root.clientHeight,
          needed: parseFloat(style.paddingTop) + span + parseFloat(style.paddingBottom),
          room: root.clientHeight,
          flow: screen.classList.contains('flow'),
          top: parseFloat(style.paddingTop),
        };
      });
    const m = await measure();
    expect(m.docOver, 'the document scrolls').toBeLessThanOrEqual(0);
    expect(m.docWide, 'the document is wider than the window').toBeLessThanOrEqual(0);
    if (m.needed + 1 < m.room) expect(m.rootOver, 'a screen that fits scrolls').toBeLessThanOrEqual(0);
    if (m.flow && viewport.height <= 640) expect(m.top).toBe(16);
    for (const part of [0, 1 / 3, 2 / 3, 1]) {
      await page.evaluate((f) => {
        const root = document.getElementById('root')!;
        root.scrollTo(0, (root.scrollHeight - root.clientHeight) * f);
      }, part);
      const under = (await visibleTextBoxes(page)).filter((b) => overlap(b, badge));
      expect(under.map((b) => b.text)).toEqual([]);
    }
    await page.evaluate(() => document.getElementById('root')!.scrollTo(0, 0));
    await screenshot(page, `52-screen-${name}-${tag}`);
    await page.close();
  });

  it("the history's dates and buttons never break inside their words", async () => {
    const page = await openMainShell();
    await page.getByRole('tab', { name: 'Andamento' }).click();
    const nav = page.locator('.storico-nav');
    await nav.waitFor();
    // The lines each piece of text takes.
    const lines = await nav.evaluate((el) =>
      Array.from(el.querySelectorAll('button, .hint > span')).map((part) => {
        const range = document.createRange();
        range.selectNodeContents(part);
        const tops = new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top)));
        return [part.textContent?.trim(), tops.size] as const;
      }),
    );
    expect(lines.length).toBe(4);
    for (const [text, count] of lines) expect(count, String(text)).toBe(1);
    await nav.scrollIntoViewIfNeeded();
    await screenshot(page, `53-history-nav-${tag}`);
    await page.close();
  });

  it('the consent button keeps clear of the last paragraph', async () => {
    const page = await open({ config: { ...config, consent_given: false, age_band: null }, session: true });
    for (const [placeholder, value] of [['GG', '12'], ['MM', '03'], ['AAAA', '1990']]) {
      await page.getByPlaceholder(placeholder).fill(value);
    }
    await page.getByRole('button', { name: 'Continua' }).click();
    const button = page.getByRole('button', { name: 'Accetto, inizia il monitoraggio' });
    const last = await box(page.locator('.consent-text p').last());
    expect((await box(button)).y - bottom(last)).toBeGreaterThanOrEqual(16);
    await button.scrollIntoViewIfNeeded();
    await screenshot(page, `48-consent-${tag}`);
    await page.close();
  });

  it('the focus ring of a heading reached by the keyboard clears its letters', async () => {
    const page = await open({ config: { ...config, consent_given: false, age_band: null }, session: false });
    await page.route('**/auth/v1/otp', (route) => route.fulfill({ json: {} }));
    await page.route('**/auth/v1/verify', (route) =>
      route.fulfill({ json: { access_token: 'a', refresh_token: 'r', user: { email: 'g@example.it' } } }),
    );
    // The text's own box and the inner edge of the ring drawn around the heading.
    const ringAndText = () =>
      page.evaluate(() => {
        const h = document.activeElement as HTMLElement;
        const style = getComputedStyle(h);
        if (h.tagName !== 'H1' || style.outlineStyle === 'none') return null;
        const gap = parseFloat(style.outlineOffset);
        const r = h.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(h);
        const t = range.getBoundingClientRect();
        return {
          heading: h.textContent,
          ring: { x: r.x - gap, y: r.y - gap, width: r.width + 2 * gap, height: r.height + 2 * gap },
          text: { x: t.x, y: t.y, width: t.width, height: t.height },
        };
      });
    const expectRingClear = async (heading: string) => {
      await expect.poll(async () => (await ringAndText())?.heading).toBe(heading);
      const { ring, text } = (await ringAndText())!;
      expect(text.y).toBeGreaterThanOrEqual(ring.y);
      expect(bottom(text)).toBeLessThanOrEqual(bottom(ring));
      expect(text.x).toBeGreaterThanOrEqual(ring.x);
    };

    await page.getByPlaceholder('nome@esempio.it').fill('g@example.it');
    await page.keyboard.press('Enter');
    await page.getByPlaceholder('il codice che ricevi via email').fill('123456');
    await page.keyboard.press('Enter');
    await expectRingClear('Prima di iniziare');
    await screenshot(page, `49-heading-ring-age-${tag}`);

    await page.getByPlaceholder('GG').focus();
    for (const value of ['12', '03', '1990']) {
      await page.keyboard.type(value);
      await page.keyboard.press('Tab');
    }
    await page.keyboard.press('Enter');
    await expectRingClear('Consenso al monitoraggio');
    await screenshot(page, `49-heading-ring-consent-${tag}`);
    await page.close();
  });

  it('the code-sent line sits centred like the hint above it', async () => {
    const page = await open({ config, session: false });
    await page.route('**/auth/v1/otp', (route) => route.fulfill({ json: {} }));
    await page.getByPlaceholder('nome@esempio.it').fill('giulia.rossi@example.it');
    await page.getByRole('button', { name: 'Invia codice' }).click();
    const sent = page.getByText(/^Codice inviato a giulia/);
    const hint = page.getByText(/^Ricevi un codice via email/);
    expect(Math.abs((await textCentre(sent)) - (await textCentre(hint)))).toBeLessThanOrEqual(2);
    const styles = await Promise.all([sent, hint].map((l) => l.evaluate((el) => getComputedStyle(el).textAlign)));
    expect(styles).toEqual(['center', 'center']);
    await screenshot(page, `50-code-sent-${tag}`);
    await page.close();
  });

  it("the calendar buttons are apart and of one width, the ICS field in the hints' column", async () => {
    const page = await openMainShell({
      get_calendar_status: {
        google: false,
        google_oauth_url: 'https://accounts.google.com/o/oauth2/v2/auth?x=1',
        microsoft: false,
        ms_oauth_url: 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize',
        feeds: [],
      },
      get_calendar_source_status: [],
    });
    await page.getByRole('tab', { name: 'Impostazioni' }).click();
    const google = await box(page.getByRole('button', { name: 'Collega Google Calendar' }));
    const microsoft = await box(page.getByRole('button', { name: 'Collega Microsoft 365' }));
    const field = await box(page.getByPlaceholder(/calendario\.ics/));
    const add = await box(page.getByRole('button', { name: 'Aggiungi calendario' }));
    const hint = await box(page.locator('.hint').filter({ hasText: 'Dal calendario Pemo calcola' }));
    const centre = (b: Box) => b.x + b.width / 2;
    expect(microsoft.y - bottom(google)).toBeGreaterThanOrEqual(8);
    expect(Math.abs(microsoft.width - google.width)).toBeLessThanOrEqual(1);
    for (const b of [google, microsoft, add]) expect(Math.abs(centre(b) - centre(hint))).toBeLessThanOrEqual(1);
    // The field spans the hints' centred column, not the whole page column.
    expect(Math.abs(field.x - hint.x)).toBeLessThanOrEqual(1);
    expect(Math.abs(right(field) - right(hint))).toBeLessThanOrEqual(1);
    await page.getByRole('button', { name: 'Collega Google Calendar' }).scrollIntoViewIfNeeded();
    await screenshot(page, `51-calendar-column-${tag}`);
    await page.close();
  });
});
