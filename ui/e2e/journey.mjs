// The whole journey of a new user on the demo (`velkor --demo`), written once over a small transport-neutral driver so the
// same steps run in Chromium through `velkor --serve` (journey.test.mjs) and in the real desktop window over raw CDP
// (tools/desktop-journey.mjs). A transport gives `launch({ dataDir })` → a session:
//   { main: Window, ladder(tokenId): Promise<Window>, call(cmd, args), wallet, quit() }
// (`ladder` waits for the window that a press opened; `quit` ends the app as its user would and keeps the data folder)
// and each Window is { name, evaluate(expression), mouse(type, x, y, button), key(key), insertText(text),
//   screenshot(path), onNewDocument(source), problems }, where `mouse` types are 'move', 'down' and 'up'.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './desktop.mjs';
import { inPage, readDepth } from './ladder-probes.mjs';

export const kStartingBalance = 10_000;
const kStake = 10;
const kTraderRate = 40; // the demo's own pace (SimConfig::traderRate)
const kTakingRate = 1500; // while the test waits for its resting back to be taken
const kTradersWaitMs = 20_000;
const kOtherWallet = '0x00000000000000000000000000000000000b0b01';

/** Counts each tone the page starts, with its frequency (the fill tones begin at 880 Hz for a buy). */
export const kToneProbe = `(() => {
  if (window.__tones) return true;
  window.__tones = [];
  const Ctx = window.AudioContext;
  if (!Ctx) return true;
  window.AudioContext = class extends Ctx {
    createOscillator() {
      const o = super.createOscillator();
      const set = o.frequency.setValueAtTime.bind(o.frequency);
      let hz = 0;
      o.frequency.setValueAtTime = (v, t) => { hz = v; return set(v, t); };
      const start = o.start.bind(o);
      o.start = (...a) => { window.__tones.push(hz); return start(...a); };
      return o;
    }
  };
  return true;
})()`;

const js = (v) => JSON.stringify(v);

/** The centre of the first element for `selector` (scrolled into view), when the element is what a press there hits. */
export const centreOf = (selector) => `(() => {
  const el = document.querySelector(${js(selector)});
  if (!el) return null;
  let r = el.getBoundingClientRect();
  if (r.top < 0 || r.bottom > innerHeight || r.left < 0 || r.right > innerWidth) { el.scrollIntoView({ block: 'center', inline: 'center' }); r = el.getBoundingClientRect(); }
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  if (!(r.width > 0 && r.height > 0 && x > 0 && y > 0 && x < innerWidth && y < innerHeight)) return null;
  const hit = document.elementFromPoint(x, y);
  return hit && (el === hit || el.contains(hit)) ? { x, y } : null;
})()`;

/** A real mouse press (move, down, up) at the centre of `selector`, once it is there to be hit. */
export async function press(win, selector, { button = 'left' } = {}) {
  const at = await waitFor(() => win.evaluate(centreOf(selector)), `${win.name}: ${selector} to press`);
  await win.mouse('move', at.x, at.y, button);
  await win.mouse('down', at.x, at.y, button);
  await win.mouse('up', at.x, at.y, button);
}

/** A real press on the `col` cell of the row at `price`, the grid centred again while the row is out of view. */
async function pressCell(win, price, col) {
  const selector = `.gt-row[data-price="${price}"] .gt-cell[data-col="${col}"]`;
  const at = await waitFor(async () => {
    const found = await win.evaluate(centreOf(selector));
    if (!found) await press(win, '.gt-head [data-col="odd"]');
    return found;
  }, `${win.name}: the ${col} cell at ${price} to press`);
  await win.mouse('move', at.x, at.y, 'left');
  await win.mouse('down', at.x, at.y, 'left');
  await win.mouse('up', at.x, at.y, 'left');
}

/** The mouse over `selector` (no press): keys then go to what the pointer is over, as a trader's would. */
async function hover(win, selector) {
  const at = await waitFor(() => win.evaluate(centreOf(selector)), `${win.name}: ${selector} to hover`);
  await win.mouse('move', at.x, at.y, 'none');
}

const exists = (selector) => `!!document.querySelector(${js(selector)})`;
const gone = (selector) => `!document.querySelector(${js(selector)})`;
const textOf = (selector) => `document.querySelector(${js(selector)})?.textContent ?? null`;

async function seen(win, selector, what = selector) {
  await waitFor(() => win.evaluate(exists(selector)), `${win.name}: ${what}`);
}

async function unseen(win, selector, what = selector, ms) {
  await waitFor(() => win.evaluate(gone(selector)), `${win.name}: ${what} gone`, ms);
}

/** Types `text` into the input `selector` as keystrokes would (the old text selected first). */
async function typeInto(win, selector, text) {
  await press(win, selector);
  await win.evaluate(`document.querySelector(${js(selector)}).select()`);
  await win.insertText(text);
  await waitFor(async () => (await win.evaluate(`document.querySelector(${js(selector)})?.value`)) === text, `${win.name}: ${selector} reads ${text}`);
}

/** A figure as the page writes money ("+$1,23", "-$0.50", "$10.000,00") in `lang`. */
export function moneyValue(text, lang) {
  const negative = /-/.test(text);
  let digits = text.replace(/[^\d.,]/g, '');
  digits = lang === 'pt' ? digits.replace(/\./g, '').replace(',', '.') : digits.replace(/,/g, '');
  const value = Number(digits);
  assert.ok(Number.isFinite(value) && digits !== '', `a money figure in "${text}"`);
  return negative ? -value : value;
}

/** The store as a page loaded now would get it from the engine (its boot script carries the mirror; served pages only). */
export async function storedNow(win) {
  const text = await win.evaluate(`fetch('/boot.js', { cache: 'no-store' }).then((r) => r.text())`);
  const json = /^window\.__VELKOR_BOOT__=(.*);\s*$/s.exec(text)?.[1];
  assert.ok(json, 'the boot script');
  return JSON.parse(json).store ?? {};
}

const round = (x, tick) => Number((Math.round(x / tick) * tick).toFixed(6));

/** The demo's simulator, found from the engine: its key-export page is served by the simulator itself. */
async function demoSim(session) {
  const reveal = await session.call('key_reveal_url', {});
  const origin = new URL(reveal).origin;
  assert.equal(new URL(origin).hostname, '127.0.0.1', `the demo's simulator is local (${reveal})`);
  const manifest = await (await fetch(`${origin}/manifest.json`)).json();
  const get = async (base, path) => {
    const r = await fetch(`${manifest[base]}${path}`, { signal: AbortSignal.timeout(10_000) });
    assert.ok(r.ok, `GET ${base}${path}: ${r.status}`);
    return r.json();
  };
  const admin = async (path, body) => {
    const r = await fetch(`${manifest.admin}${path}`, { method: 'POST', body: js(body), headers: { 'content-type': 'application/json' }, signal: AbortSignal.timeout(10_000) });
    assert.ok(r.ok, `POST admin${path}: ${r.status}`);
    return r.json();
  };
  return { manifest, get, admin };
}

/** Every row of a paged data-API list. */
async function allRows(sim, path) {
  const rows = [];
  let cursor = '';
  for (let page = 0; page < 50; page++) {
    const r = await sim.get('data-api', `${path}${cursor ? `&cursor=${encodeURIComponent(cursor)}` : ''}`);
    rows.push(...(r.data ?? r));
    cursor = r.pagination?.next_cursor ?? '';
    if (!cursor) return rows;
  }
  assert.fail(`too many pages of ${path}`);
}

/**
 * The wallet's realised result in a market by the simulator's own records: the activity's cash in and out, less the
 * fee of every fill the wallet took (the market's fee descriptor, as the exchange charges it).
 */
async function realisedBySim(sim, wallet, conditionId) {
  const user = wallet.toLowerCase();
  const activity = await allRows(sim, `/v2/activity?user=${user}&condition=${conditionId}&type=TRADE&limit=500`);
  const market = await sim.get('clob', `/clob-markets/${conditionId}`);
  const fd = market.fd;
  const taken = await allRows(sim, `/v2/trades?user=${user}&condition=${conditionId}&taker_only=true&limit=500`);
  let cash = 0;
  for (const a of activity) cash += (a.side === 'SELL' ? 1 : -1) * Math.round(Number(a.usdcSize) * 1e6);
  let fees = 0;
  if (fd && fd.r > 0)
    for (const t of taken) {
      const p = Number(t.price);
      fees += Math.round(Math.round(Number(t.size) * 1e6) * fd.r * Math.pow(p * (1 - p), fd.e));
    }
  const shares = new Map();
  for (const a of activity) shares.set(a.asset, (shares.get(a.asset) ?? 0) + (a.side === 'SELL' ? -1 : 1) * Math.round(Number(a.size) * 1e6));
  return { realised: (cash - fees) / 1e6, fees: fees / 1e6, fills: activity.length, open: [...shares.values()].filter((s) => s !== 0).length };
}

/** The id of the order resting in the window's panel; a destructive notice instead fails at once with its text. */
async function restingOrder(win, what) {
  const found = await waitFor(
    async () =>
      win.evaluate(`(() => {
        const id = document.querySelector('[data-list="unmatched"] [data-order]')?.dataset.order;
        if (id) return { id };
        const bad = document.querySelector('.toast[data-variant="destructive"]');
        return bad ? { refused: bad.textContent } : null;
      })()`),
    what,
  ).catch(async (e) => {
    const notices = await win.evaluate(`[...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ')`).catch(() => '');
    throw new Error(`${e.message}; notices: ${notices || 'none'}`);
  });
  assert.ok(found.id, `${what}: ${found.refused}`);
  return found.id;
}

/** On a failure: each window's screenshot, notices and problems, for the log. */
async function lastWords(windows, shot, tag, error) {
  console.error(`journey: ${error.stack ?? error}`);
  for (const w of windows) {
    await shot(w, `${tag}-${w.name}`).catch(() => {});
    const notices = await w.evaluate(`[...document.querySelectorAll('[role="status"], [data-toast], .toast, [role="alert"]')].map((t) => t.textContent).join(' | ')`).catch(() => '');
    console.error(`${w.name}: notices: ${notices}; problems: ${w.problems.join(' | ')}`);
  }
}

/** Runs one journey; `transport.launch` starts the app, `shotDir` receives a screenshot per step. */
export async function runJourney(transport, { shotDir, dataDir, log = () => {} }) {
  mkdirSync(shotDir, { recursive: true });
  let shots = 0;
  const windows = [];
  const t0 = Date.now();
  const shot = async (win, name) => {
    const file = join(shotDir, `${String(++shots).padStart(2, '0')}-${name}.png`);
    await win.screenshot(file);
    log(`step ${shots} at ${((Date.now() - t0) / 1000).toFixed(1)} s: ${name}`);
  };
  const track = (win) => (windows.push(win), win);

  // First start on an empty data folder: the start gate sends a new user to the wallet page and its terms.
  let session = await transport.launch({ dataDir });
  try {
    const { main } = session;
    track(main);
    const sim = await demoSim(session);
    await seen(main, '[data-page="settings"]', 'the settings page of a first start');
    await seen(main, '[data-action="open-terms"]', 'the terms');
    await shot(main, 'first-start');
    await press(main, '[data-action="open-terms"]');
    await press(main, '[data-action="accept-terms"]');
    await waitFor(() => main.evaluate(`document.querySelector('[data-action="back-to-markets"]')?.disabled === false`), 'the way to the markets open');
    await waitFor(
      async () => (await main.evaluate(`document.querySelector('[data-page="settings"]')?.textContent ?? ''`)).toLowerCase().includes(session.wallet.toLowerCase()),
      `the demo wallet ${session.wallet} on the wallet page`,
    );
    await shot(main, 'terms-accepted');
    await press(main, '[data-action="back-to-markets"]');

    // The markets page with the demo account's balance; the Premier League starred.
    await seen(main, '[data-page="markets"]', 'the markets page');
    const balance = await waitFor(async () => {
      const t = await main.evaluate(textOf('[data-testid="balance"]'));
      return t && /\d/.test(t) ? t : null;
    }, 'the balance');
    assert.equal(moneyValue(balance, 'pt'), kStartingBalance, `the demo's balance (${balance})`);
    const star = '[data-row="league"][data-key="league:epl"] [data-star="league"]';
    await press(main, star);
    await seen(main, `${star}[aria-pressed="true"]`, 'the Premier League starred');
    await shot(main, 'markets');

    // Search a game; its match odds; the first selection opens a ladder window.
    await typeInto(main, '[data-field="search"]', 'arsenal');
    const selections = await waitFor(async () => {
      const list = await main.evaluate(`(() => {
        const row = [...document.querySelectorAll('[data-row="market"]')].find((r) => r.querySelector('.mk-name')?.textContent === 'Match Odds');
        return row ? [...row.querySelectorAll('.mk-odd[data-token]')].map((b) => ({ token: b.dataset.token, label: b.querySelector('.mk-odd-label')?.textContent ?? '' })) : null;
      })()`);
      return list && list.length === 3 ? list : null;
    }, 'the match odds of the Arsenal game');
    const [home, draw, away] = selections;
    assert.equal(draw.label, 'Draw');
    await shot(main, 'search');
    await press(main, `.mk-odd[data-token="${home.token}"]`);
    const ladder = track(await session.ladder(home.token));
    await ladder.onNewDocument(kToneProbe);
    await ladder.evaluate(kToneProbe);
    await seen(ladder, '[data-part="orders-panel"]', 'the orders panel');

    // Centre (the book in view), sound on, the 10 stake.
    const centre = async (win) =>
      waitFor(async () => {
        await press(win, '.gt-head [data-col="odd"]');
        const d = await win.evaluate(inPage(readDepth));
        return d && d.backCells > 0 && d.layCells > 0 ? d : null;
      }, `${win.name}: the book centred`);
    await centre(ladder);
    if ((await ladder.evaluate(`document.querySelector('[data-action="toggle-sound"]')?.getAttribute('aria-pressed')`)) !== 'true')
      await press(ladder, '[data-action="toggle-sound"]');
    await press(ladder, `[data-part="stake-buttons"] [data-stake="${kStake}"]`);
    await seen(ladder, `[data-part="stake-buttons"] [data-stake="${kStake}"][aria-pressed="true"]`, 'the 10 stake');

    // Back 10 one tick over the best bid (at it when the spread is one tick): first in the queue the traders sell into.
    const book = JSON.parse(await session.call('book_foto', { token: home.token }));
    const tick = Number(book.tick_size ?? 0.01) || 0.01;
    const bestBid = Math.max(...book.bids.map((l) => Number(l.price)));
    const bestAsk = Math.min(...book.asks.map((l) => Number(l.price)));
    const backAt = round(bestBid + tick < bestAsk - tick / 2 ? bestBid + tick : bestBid, tick);
    const row = (price) => `.gt-row[data-price="${price}"]`;
    await ladder.evaluate('window.__tones.length = 0'); // from here, only what a fill plays (sound on played one too)
    await pressCell(ladder, backAt, 'back');
    const orderId = await restingOrder(ladder, 'the back resting in the orders panel');
    await waitFor(async () => ((await ladder.evaluate(textOf(`${row(backAt)} .gt-cell[data-col="mybets"]`))) ?? '').trim(), `the back on its row ${backAt}`);
    await shot(ladder, 'back-resting');

    // The traders take it (at a quicker pace while the test waits); should the price run away from it first, another
    // wallet sells into it at the simulator. Then the fill tone, the position and the P&L column.
    const restingGone = `!document.querySelector('[data-list="unmatched"] [data-order="${orderId}"]')`;
    await sim.admin('/traders', { rate: kTakingRate });
    let takenBy = 'the traders';
    try {
      await waitFor(() => ladder.evaluate(restingGone), 'the back filled by the traders', kTradersWaitMs).catch(async () => {
        takenBy = 'another wallet';
        await sim.admin('/wallet', { address: kOtherWallet, shares: { [home.token]: '5000' } });
        await sim.admin('/order', { token_id: home.token, side: 'SELL', price: String(backAt), size: '5000', owner: kOtherWallet });
        await waitFor(() => ladder.evaluate(restingGone), 'the back filled');
      });
    } finally {
      await sim.admin('/traders', { rate: kTraderRate });
    }
    log(`the back at ${backAt} filled by ${takenBy}`);
    await waitFor(async () => (await ladder.evaluate('window.__tones')).includes(880), 'the fill tone');
    await seen(ladder, '[data-action="close-market"]', 'a position to close');
    await waitFor(() => ladder.evaluate(`[...document.querySelectorAll('.gt-cell[data-col="pnl"]')].some((c) => c.textContent.trim())`), 'the P&L column');
    await seen(ladder, '[data-list="matched"] [data-fill]', 'the fill in the orders panel');
    await shot(ladder, 'filled');

    // The selection menu: to the draw and back.
    const addressToken = () => ladder.evaluate(`new URL(location.href).searchParams.get('token')`);
    const pick = async (label, token) => {
      await press(ladder, '[data-action="selection-menu"]');
      const item = `[data-part="selection-menu"] .lw-popmenu-row[data-token="${token}"]`;
      await seen(ladder, item, `${label} in the selection menu`);
      await press(ladder, item);
      await waitFor(async () => (await addressToken()) === token, `the window on ${label}`);
      await ladder.evaluate(kToneProbe);
      await seen(ladder, '[data-part="orders-panel"]', 'the orders panel');
    };
    await pick('the draw', draw.token);
    await centre(ladder);
    await shot(ladder, 'draw');
    await pick(home.label, home.token);
    await seen(ladder, '[data-action="close-market"]', 'the position again');

    // Close at market with two clicks: flat, and the realised result (fees included) is the simulator's.
    await press(ladder, '[data-action="close-market"]');
    await waitFor(() => ladder.evaluate(`document.body.innerText.includes('Confirmar saída a mercado?')`), 'the close asking for a second click');
    await press(ladder, '[data-action="close-market"]');
    await unseen(ladder, '[data-action="close-market"]', 'the position', 30_000);
    const conditionId = await ladder.evaluate(`new URL(location.href).searchParams.get('cond')`);
    assert.ok(conditionId, 'the ladder names its market');
    let bySim;
    const shown = await waitFor(async () => {
      bySim = await realisedBySim(sim, session.wallet, conditionId);
      const t = await ladder.evaluate(textOf('[data-part="result"] .lw-money'));
      if (!t || bySim.open) return null;
      const v = moneyValue(t, 'pt');
      return Math.abs(v - bySim.realised) <= 0.01 ? v : null;
    }, 'the realised result equal to the simulator’s');
    log(`realised ${shown.toFixed(2)} shown; simulator ${bySim.realised.toFixed(6)} over ${bySim.fills} fills, fees ${bySim.fees.toFixed(6)}`);
    // And the wallet's cash at the simulator says the same (nothing else was traded yet).
    const wallet = await (await fetch(`${sim.manifest.admin}/wallet?address=${session.wallet.toLowerCase()}`)).json();
    assert.ok(Math.abs(Number(wallet.collateral) - kStartingBalance - bySim.realised) <= 0.01, `the wallet's cash ${wallet.collateral} is $10,000 ${bySim.realised}`);
    await shot(ladder, 'closed-flat');

    // Three more ladders with a resting back each (well under the bid); cancel-all in one takes only its own.
    const more = await main.evaluate(`(() => {
      const row = [...document.querySelectorAll('[data-row="market"]')].find((r) => r.querySelector('.mk-name')?.textContent !== 'Match Odds' && r.querySelector('.mk-odd[data-token]'));
      return row?.querySelector('.mk-odd[data-token]')?.dataset.token ?? null;
    })()`);
    assert.ok(more, 'another market of the game');
    const others = [draw.token, away.token, more];
    const rest = [];
    for (const token of others) {
      await press(main, `.mk-odd[data-token="${token}"]`);
      const win = track(await session.ladder(token));
      await seen(win, '[data-part="orders-panel"]', 'the orders panel');
      const d = await centre(win);
      const t = Number(JSON.parse(await session.call('book_foto', { token })).tick_size ?? 0.01) || 0.01;
      const price = round(Math.max(t, d.bid - 4 * t), t);
      // The stake is in shares: the smallest of the layout's that makes an order of the exchange's $1 minimum with room.
      const stakes = await win.evaluate(`[...document.querySelectorAll('[data-part="stake-buttons"] [data-stake]')].map((b) => Number(b.dataset.stake))`);
      const stake = stakes.find((s) => s * price >= 1.5);
      assert.ok(stake, `a stake worth $1.50 at ${price} among ${stakes}`);
      await press(win, `[data-part="stake-buttons"] [data-stake="${stake}"]`);
      await seen(win, `[data-part="stake-buttons"] [data-stake="${stake}"][aria-pressed="true"]`, `the ${stake} stake`);
      await pressCell(win, price, 'back');
      const id = await restingOrder(win, `${win.name}: its back at ${price} resting`);
      rest.push({ win, token, id });
      log(`${win.name}: a back of ${stake} at ${price} rests (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
    }
    const open = async () => (await sim.get('velkor', '/order/open')).map((o) => o.id);
    await waitFor(async () => (await open()).length === 3, 'three orders at the exchange');
    const [kept1, kept2, cleared] = rest;
    log(`three orders at the exchange (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
    await hover(cleared.win, '[data-grid="ladder"] .gt-body');
    await cleared.win.key('Delete');
    await unseen(cleared.win, '[data-list="unmatched"] [data-order]', 'its orders');
    const left = await waitFor(async () => {
      const ids = await open();
      return ids.length === 2 ? ids : null;
    }, 'two orders left at the exchange');
    assert.deepEqual([...left].sort(), [kept1.id, kept2.id].sort(), 'the other ladders’ orders still rest');
    for (const k of [kept1, kept2]) assert.ok(await k.win.evaluate(exists(`[data-list="unmatched"] [data-order="${k.id}"]`)), `${k.win.name} still lists its order`);
    await shot(cleared.win, 'cancel-all-one');

    // Preferences to find again: the chart shown (the ladder session record) and English.
    await press(kept1.win, '[data-action="toggle-chart"]');
    await seen(kept1.win, '[data-part="chart-panel"]', 'the chart');
    await press(main, '[data-switch="buttons"] [data-lang="en"]');
    await seen(main, '[data-switch="buttons"] [data-lang="en"][aria-pressed="true"]', 'English');
    await shot(main, 'english');
    const storedAll = (store) =>
      JSON.parse(store.velkor_lang ?? '{}').lang === 'en' &&
      JSON.parse(store.velkor_ladder_session ?? '{}').graficoVisivel === true &&
      JSON.parse(store.velkor_market_favorites ?? '{}').leagues?.includes('epl');
    if (session.storedNow)
      await waitFor(async () => storedAll(await session.storedNow()), 'the language, the ladder session record and the starred league stored by the engine');
    const problems = windows.flatMap((w) => w.problems);
    assert.deepEqual(problems, [], 'no console error, exception or failed request');
  } catch (e) {
    await lastWords(windows, shot, 'failed', e);
    throw e;
  } finally {
    await session.quit();
  }

  // Start again on the same data folder: straight to the markets, in English, the league starred, the chart shown.
  log(`quit (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
  windows.length = 0;
  session = await transport.launch({ dataDir });
  try {
    const main = track(session.main);
    await seen(main, '[data-page="markets"]', 'the markets page at once (terms remembered)');
    await seen(main, '[data-switch="buttons"] [data-lang="en"][aria-pressed="true"]', 'English kept');
    await seen(main, '[data-row="league"][data-key="league:epl"] [data-star="league"][aria-pressed="true"]', 'the starred league kept');
    const first = await main.evaluate(textOf('[data-row="league"] .mk-name'));
    assert.equal(first, 'Premier League', 'the starred league first');
    await shot(main, 'restarted-markets');
    await typeInto(main, '[data-field="search"]', 'arsenal');
    const token = await waitFor(() => main.evaluate(`document.querySelector('[data-row="market"] .mk-odd[data-token]')?.dataset.token ?? null`), 'an odds button');
    await press(main, `.mk-odd[data-token="${token}"]`);
    const ladder = track(await session.ladder(token));
    await seen(ladder, '[data-part="chart-panel"]', 'the chart shown again (the ladder session record)');
    await shot(ladder, 'restarted-ladder');
    assert.deepEqual(windows.flatMap((w) => w.problems), [], 'no console error, exception or failed request');
  } catch (e) {
    await lastWords(windows, shot, 'failed-again', e);
    throw e;
  } finally {
    await session.quit();
  }
}
