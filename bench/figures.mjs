// Regenerates docs/figures.md: every speed and memory figure beside its baseline from the same run.
// Runs the dev build's benchmarks and the page and desktop harnesses one after another (nothing else should
// load the machine meanwhile); a harness that fails is named in the file with its error, not left out.
//   node bench/figures.mjs [--out docs/figures.md] [--ci-seconds N] [--quick]
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { cpus, loadavg, totalmem } from 'node:os';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const argv = process.argv.slice(2);
const flag = (name, fallback) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : fallback;
};
const out = resolve(root, flag('--out', 'docs/figures.md'));
const ciSeconds = flag('--ci-seconds', process.env.VELKOR_CI_SECONDS);
const quick = argv.includes('--quick');
const build = resolve(root, process.env.VELKOR_BUILD_DIR ?? 'build/dev');

function run(cmd, args, { timeoutMs = 30 * 60_000 } = {}) {
  return new Promise((done) =>
    execFile(cmd, args, { cwd: root, timeout: timeoutMs, maxBuffer: 64 << 20 }, (error, stdout, stderr) =>
      done({ ok: !error, stdout, stderr, error: error ? `${error.message}\n${stderr}`.slice(0, 2000) : '' }),
    ),
  );
}

/** A Google Benchmark binary's results by name (the JSON report), plus what it printed before them. */
async function gbench(binary, filter) {
  const args = ['--benchmark_format=json'];
  if (filter) args.push(`--benchmark_filter=${filter}`);
  const r = await run(resolve(build, 'bench', binary), args);
  if (!r.ok) return { error: r.error };
  const start = r.stdout.indexOf('{\n');
  const json = JSON.parse(r.stdout.slice(start));
  const byName = new Map(json.benchmarks.map((b) => [b.name, b]));
  return { byName, preface: r.stdout.slice(0, start).trim() };
}

const us = (b) => {
  const scale = { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[b.time_unit];
  return b.real_time * scale;
};
const fmtUs = (v) => (v >= 1000 ? `${(v / 1000).toFixed(2)} ms` : `${v.toFixed(v < 10 ? 2 : 1)} µs`);
const ratio = (a, b) => `${(a / b).toFixed(1)}×`;

const sections = [];
const section = (title, body) => sections.push(`## ${title}\n\n${body.trim()}\n`);
const failed = (what, e) => `${what} did not run: \`${String(e).split('\n')[0]}\``;

function table(rows) {
  const [head, ...rest] = rows;
  return [`| ${head.join(' | ')} |`, `|${head.map(() => '---').join('|')}|`, ...rest.map((r) => `| ${r.join(' | ')} |`)].join('\n');
}

// Signing and the L2 headers, beside a bare recoverable signature.
{
  const r = await gbench('signing_bench');
  if (r.error) section('Signing', failed('signing_bench', r.error));
  else {
    const bare = us(r.byName.get('BM_BareRecoverableSignature'));
    const sign = us(r.byName.get('BM_BuildAndSignOrder'));
    const l2 = us(r.byName.get('BM_L2Headers'));
    section(
      'Signing',
      table([
        ['figure', 'time', 'baseline: bare libsecp256k1 signature', 'ratio'],
        ['build and sign an order (EIP-712)', fmtUs(sign), fmtUs(bare), ratio(sign, bare)],
        ['L2 headers (HMAC)', fmtUs(l2), fmtUs(bare), ratio(l2, bare)],
      ]),
    );
  }
}

// Market frames applied to a book, beside parsing the same frame.
{
  const r = await gbench('market_bench', 'Apply|Baseline');
  if (r.error) section('Market frames', failed('market_bench', r.error));
  else {
    // Repeated benchmarks carry their options in the name (`BM_BookApply/repeats:7_median`).
    const get = (n) => [...r.byName.values()].find((b) => b.name.startsWith(`${n}/`) && b.name.endsWith('_median')) ?? r.byName.get(n);
    const rows = [['frame', 'apply (median)', 'baseline: bare parse (median)', 'ratio']];
    for (const [name, apply, parse] of [
      ['price change', 'BM_PriceChangeApply', 'BM_PriceChangeParseBaseline'],
      ['book snapshot', 'BM_BookApply', 'BM_BookParseBaseline'],
    ]) {
      const a = get(apply);
      const p = get(parse);
      if (a && p) rows.push([name, fmtUs(us(a)), fmtUs(us(p)), ratio(us(a), us(p))]);
    }
    section('Market frames', table(rows));
  }
}

// Click → bytes on the socket, in one process with the simulator.
{
  const r = await gbench('click_bench', 'ClickToWire|BareSignature');
  if (r.error) section('Click to wire', failed('click_bench', r.error));
  else {
    const c = r.byName.get('BM_ClickToWire/iterations:1000/manual_time') ?? [...r.byName.values()].find((b) => b.name.startsWith('BM_ClickToWire'));
    const bare = us(r.byName.get('BM_BareSignature'));
    section(
      'Click to wire',
      `Trade intent received by the engine → the simulator has read the order request (1,000 warm clicks, one process).\n\n` +
        table([
          ['p50', 'p99', 'max', 'baseline: bare signature', 'target'],
          [fmtUs(c.p50_us), fmtUs(c.p99_us), fmtUs(c.max_us), fmtUs(bare), 'p99 ≤ 1 ms'],
        ]),
    );
  }
}

// The catalogue: load and model beside the bare parse; memory beside the JSON text.
{
  const r = await gbench('catalogue_bench');
  if (r.error) section('Catalogue', failed('catalogue_bench', r.error));
  else {
    const parse = [...r.byName.values()].find((b) => b.name.startsWith('BM_ParseTexts'));
    const load = [...r.byName.values()].find((b) => b.name.startsWith('BM_LoadAndModel'));
    section(
      'Catalogue',
      `${r.preface}\n\n` +
        table([
          ['figure', 'time', 'baseline: bare JSON parse', 'ratio', 'target'],
          ['load and model', fmtUs(us(load)), fmtUs(us(parse)), ratio(us(load), us(parse)), '≤ 3×'],
        ]),
    );
  }
}

// Page harnesses print their own tables, each with its baseline column.
for (const [title, cmd, args] of [
  ['Ladder rendering (Chromium and the desktop window)', 'bench/ladder-render.sh', []],
  ['Markets page rendering (Chromium)', 'node', ['bench/markets-render.mjs', ...(quick ? ['--keys', '10', '--frames', '40'] : [])]],
  ['Desktop window: page click → intent (Qt WebEngine)', 'tools/desktop-trading.sh', ['/tmp/velkor-figures-desktop.png', quick ? '50' : '500']],
  ['Memory and cold start', 'bench/memory-start.sh', []],
]) {
  const r = await run(cmd, args);
  const printed = r.stdout
    .split('\n')
    .filter((l) => !/^desktop trading: ok|^screen:|^resting:/.test(l))
    .join('\n')
    .trim();
  section(title, r.ok ? printed : failed(`${cmd} ${args.join(' ')}`, r.error));
}

const header = [
  '# Figures',
  '',
  `Regenerated by \`node bench/figures.mjs\` on ${new Date().toISOString().slice(0, 10)}: ${cpus().length} cores (${cpus()[0]?.model ?? '?'}),`,
  `${(totalmem() / 2 ** 30).toFixed(1)} GiB, load average ${loadavg().map((x) => x.toFixed(2)).join(' ')} at the end. Each figure stands`,
  'beside a baseline measured in the same run, since absolute times drift from machine to machine.',
  '',
  ciSeconds ? `Clean-clone CI (\`.ci/run\`): ${(Number(ciSeconds) / 60).toFixed(1)} min.` : 'Clean-clone CI time: not given (`--ci-seconds`).',
  '',
].join('\n');
writeFileSync(out, `${header}\n${sections.join('\n')}`);
console.log(`figures: ${out}`);
