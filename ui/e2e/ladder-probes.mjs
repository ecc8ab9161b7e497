// Functions that run inside a ladder page: each is self-contained (no outside names), so Playwright's
// `page.evaluate(fn, arg)` and raw CDP (`Runtime.evaluate` of `inPage(fn, arg)`) can both run it.

/** A CDP expression that calls `fn` with `arg` in the page. */
export const inPage = (fn, arg) => `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`;

/**
 * The grid as the DOM shows it: the built rows in screen order ({price, top, back, lay, odd, oddState, vol}), the
 * row holding the last-traded highlight, the row count, the scroll position and the header's columns; null
 * without a grid.
 */
export function readGrid() {
  const grid = document.querySelector('[data-grid="ladder"]');
  if (!grid) return null;
  const scroll = grid.querySelector('[data-grid-scroll]');
  const built = [...grid.querySelectorAll('.gt-row[data-price]')];
  const rowHeight = built.length ? built[0].getBoundingClientRect().height : 0;
  const rows = built
    .map((r) => {
      const cell = (c) => r.querySelector(`[data-col="${c}"]`);
      const text = (c) => (cell(c)?.textContent ?? '').trim();
      return {
        price: Number(r.dataset.price),
        top: parseFloat(r.style.top),
        back: text('back'),
        lay: text('lay'),
        odd: text('odd'),
        oddState: cell('odd')?.dataset.state ?? null,
        vol: text('vol'),
      };
    })
    .sort((a, b) => a.top - b.top);
  const ltp = rows.find((r) => r.oddState === 'ltp');
  const content = grid.querySelector('.gt-rows');
  return {
    rows,
    ltp: ltp ? ltp.price : null,
    rowHeight,
    rowCount: rowHeight ? Math.round(parseFloat(content.style.height) / rowHeight) : 0,
    scrollTop: scroll.scrollTop,
    viewHeight: scroll.clientHeight,
    columns: [...grid.querySelectorAll('.gt-head [data-col]')].map((h) => h.dataset.col),
  };
}

/**
 * The depth the built rows show: the highest price with a `back` amount (the best bid) and the lowest with a
 * `lay` amount (the best ask), the counts of lit cells, and the price of the row in the middle of the view.
 */
export function readDepth() {
  const grid = document.querySelector('[data-grid="ladder"]');
  if (!grid) return null;
  const scroll = grid.querySelector('[data-grid-scroll]');
  const middle = scroll.scrollTop + scroll.clientHeight / 2;
  let bid = null;
  let ask = null;
  let backCells = 0;
  let layCells = 0;
  let centre = null;
  for (const r of grid.querySelectorAll('.gt-row[data-price]')) {
    const price = Number(r.dataset.price);
    const top = parseFloat(r.style.top);
    if (middle >= top && middle < top + r.getBoundingClientRect().height) centre = price;
    if ((r.querySelector('[data-col="back"]')?.textContent ?? '').trim()) {
      backCells++;
      bid = bid === null ? price : Math.max(bid, price);
    }
    if ((r.querySelector('[data-col="lay"]')?.textContent ?? '').trim()) {
      layCells++;
      ask = ask === null ? price : Math.min(ask, price);
    }
  }
  return { bid, ask, backCells, layCells, centre };
}

/** The computed backgrounds of the first lit `back` and `lay` cells and the root's mix variables. */
export function depthColours() {
  const grid = document.querySelector('[data-grid="ladder"]');
  const lit = (side) => grid?.querySelector(`.gt-cell.gt-lit[data-col="${side}"]`);
  const bg = (el) => (el ? getComputedStyle(el).backgroundColor : null);
  const root = getComputedStyle(document.documentElement);
  return {
    back: bg(lit('back')),
    lay: bg(lit('lay')),
    backLitVar: root.getPropertyValue('--gt-back-lit').trim(),
    layLitVar: root.getPropertyValue('--gt-lay-lit').trim(),
  };
}

/** Scrolls the grid to the top (a new window shows the top of the list until it is centred). */
export function scrollGridTop() {
  const scroll = document.querySelector('[data-grid="ladder"] [data-grid-scroll]');
  scroll.scrollTop = 0;
  return scroll.scrollTop;
}

/**
 * Installed before the page's scripts: a React DevTools hook (React reports every commit to it, production
 * builds too) that counts, per commit, the grid rows that rendered again (a row's element got new props) and
 * the rows built anew; and, per animation frame, the commits that touched the grid. Read with `renderStats`.
 */
export function installRenderCounter() {
  const s = {
    on: false,
    commits: 0,
    gridCommits: 0,
    rerendered: [], // rows rendered again, per grid commit
    mounted: 0,
    frames: 0,
    commitsInFrame: 0,
    perFrame: [], // grid commits, per frame that had any
    framesWithMore: 0,
  };
  window.__ladderRenders = s;
  const lastProps = new WeakMap();
  const walk = (fiber, out) => {
    const stack = [fiber];
    while (stack.length) {
      const f = stack.pop();
      if (f.tag === 5 && f.type === 'div' && f.memoizedProps && f.memoizedProps.className === 'gt-row' && f.stateNode) {
        const before = lastProps.get(f.stateNode);
        if (before === undefined) out.mounted++;
        else if (before !== f.memoizedProps) out.rerendered++;
        lastProps.set(f.stateNode, f.memoizedProps);
        continue; // a row's cells are not rows
      }
      if (f.sibling) stack.push(f.sibling);
      if (f.child) stack.push(f.child);
    }
  };
  let renderer = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject(internals) {
      renderer += 1;
      this.renderers.set(renderer, internals);
      return renderer;
    },
    checkDCE() {},
    setStrictMode() {},
    onScheduleFiberRoot() {},
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    onCommitFiberRoot(_id, root) {
      if (!s.on) return;
      s.commits++;
      const out = { rerendered: 0, mounted: 0 };
      walk(root.current, out);
      if (out.rerendered + out.mounted === 0) return;
      s.gridCommits++;
      s.commitsInFrame++;
      s.mounted += out.mounted;
      s.rerendered.push(out.rerendered);
    },
  };
  // Started by startRenderCount: a loop asked for this early may never run in the document that stays.
  s.frame = () => {
    if (s.on) {
      s.frames++;
      if (s.commitsInFrame > 0) s.perFrame.push(s.commitsInFrame);
      if (s.commitsInFrame > 1) s.framesWithMore++;
    }
    s.commitsInFrame = 0;
    requestAnimationFrame(s.frame);
  };
}

/** Starts (or restarts) counting; the rows' current props become the baseline. */
export function startRenderCount() {
  const s = window.__ladderRenders;
  if (!s) return false;
  Object.assign(s, { on: true, commits: 0, gridCommits: 0, rerendered: [], mounted: 0, frames: 0, commitsInFrame: 0, perFrame: [], framesWithMore: 0 });
  if (!s.looping) {
    s.looping = true;
    requestAnimationFrame(s.frame);
  }
  return true;
}

/** Stops counting and sums up: grid commits per frame and rows rendered again per grid commit. */
export function renderStats() {
  const s = window.__ladderRenders;
  if (!s) return null;
  s.on = false;
  const q = (list, p) => {
    if (!list.length) return 0;
    const sorted = [...list].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  };
  const mean = (list) => (list.length ? list.reduce((a, b) => a + b, 0) / list.length : 0);
  return {
    frames: s.frames,
    gridCommits: s.gridCommits,
    commitsPerFrameMax: s.perFrame.length ? Math.max(...s.perFrame) : 0,
    framesWithMore: s.framesWithMore,
    rowsPerCommitMean: mean(s.rerendered),
    rowsPerCommitP95: q(s.rerendered, 0.95),
    rowsPerCommitMax: s.rerendered.length ? Math.max(...s.rerendered) : 0,
    rowsMounted: s.mounted,
    builtRows: document.querySelectorAll('[data-grid="ladder"] .gt-row').length,
  };
}

/**
 * Scrolls the grid from top to bottom and back, `step` px per frame, and times each frame: `work` from the
 * frame's scroll event (before the virtualiser renders) to a task queued from the frame's animation callback
 * (after style, layout and paint), `interval` between animation frames. Resolves with p50/p95/max of both.
 */
export function measureScroll({ step = 54, passes = 2 } = {}) {
  return new Promise((resolve) => {
    const scroll = document.querySelector('[data-grid="ladder"] [data-grid-scroll]');
    const max = scroll.scrollHeight - scroll.clientHeight;
    const work = [];
    const interval = [];
    let scrolledAt = null;
    const onScroll = () => {
      if (scrolledAt === null) scrolledAt = performance.now();
    };
    document.addEventListener('scroll', onScroll, { capture: true, passive: true });
    const channel = new MessageChannel();
    let pendingStart = null;
    channel.port1.onmessage = () => {
      if (pendingStart !== null) work.push(performance.now() - pendingStart);
      pendingStart = null;
    };
    scroll.scrollTop = 0;
    let direction = 1;
    let turns = 0;
    let last = null;
    const q = (list, p) => {
      const sorted = [...list].sort((a, b) => a - b);
      return sorted.length ? Math.round(sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] * 10) / 10 : 0;
    };
    const frame = (t) => {
      if (last !== null) interval.push(t - last);
      last = t;
      if (scrolledAt !== null) {
        pendingStart = scrolledAt;
        channel.port2.postMessage(0);
      }
      scrolledAt = null;
      const next = scroll.scrollTop + direction * step;
      if (next >= max || next <= 0) {
        scroll.scrollTop = next >= max ? max : 0;
        direction = -direction;
        turns++;
      } else scroll.scrollTop = next;
      if (turns >= passes * 2) {
        document.removeEventListener('scroll', onScroll, { capture: true });
        setTimeout(() => {
          resolve({
            frames: interval.length,
            rows: Math.round(scroll.scrollHeight / (document.querySelector('[data-grid="ladder"] .gt-row')?.getBoundingClientRect().height || 1)),
            workP50: q(work, 0.5),
            workP95: q(work, 0.95),
            workMax: q(work, 1),
            intervalP50: q(interval, 0.5),
            intervalP95: q(interval, 0.95),
            intervalMax: q(interval, 1),
          });
        }, 50);
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}

/** Counts animation frames for `ms` and the frame interval p95, e.g. while a burst runs without scrolling. */
export function measureFrames(ms) {
  return new Promise((resolve) => {
    const interval = [];
    let last = null;
    const end = performance.now() + ms;
    const frame = (t) => {
      if (last !== null) interval.push(t - last);
      last = t;
      if (performance.now() < end) requestAnimationFrame(frame);
      else {
        const sorted = interval.sort((a, b) => a - b);
        resolve({ frames: interval.length, intervalP95: Math.round((sorted[Math.floor(0.95 * sorted.length)] ?? 0) * 10) / 10 });
      }
    };
    requestAnimationFrame(frame);
  });
}
