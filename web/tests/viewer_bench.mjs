// Times the viewer in headless chromium (not a test): for each page, the worker's decode and the
// time to the first full picture (from the bytes in hand to the fitted page drawn), each page
// opened in a new tab (a new worker, warmed up: opened through the file input once the viewer is
// ready) as a user opens it; beside it the native kevoDecodeInto and kevoDecode of the same page
// from kevo_api_bench (build/bench, configured with -DKEVO_BUILD_BENCH=ON), run just before and
// just after each open. The machine it was written on is shared and its cores run at different
// speeds that change from one second to the next, so the worker's thread and the native runs
// share one core (KEVO_BENCH_CPU, the last by default; the rest of chromium runs on the others),
// each round's ratio is the worker's decode over the faster of the two native runs around it
// (kevo_api_bench keeps its fastest run: noise only ever adds time), and the table gives the
// median and the range of the rounds' ratios beside the median times. On the largest pages, the
// gaps between frames while panning at 100 % and zooming about fit-page. Linux only (taskset,
// /proc).
//   node viewer_bench.mjs [ROUNDS]   (default 7; the same settings as viewer.test.mjs:
//   KEVO_VIEWER_DIR, KEVO_TOOL; KEVO_API_BENCH for the native benchmark)
import { execFileSync } from 'node:child_process';
import { existsSync, linkSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { availableParallelism, tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';
import { kevoTool, sourceRoot } from './fixtures.mjs';

const viewerDir = resolve(process.env.KEVO_VIEWER_DIR ?? join(sourceRoot, 'build/wasm/viewer'));
const apiBench = resolve(process.env.KEVO_API_BENCH ?? join(sourceRoot, 'build/bench/bench/kevo_api_bench'));
const ROUNDS = Number(process.argv[2] ?? 7);
const CPU = Number(process.env.KEVO_BENCH_CPU ?? availableParallelism() - 1);
const work = mkdtempSync(join(tmpdir(), 'kevo-viewer-bench-'));
const sh = (script) => execFileSync('sh', ['-c', script], { cwd: work, stdio: ['ignore', 'ignore', 'inherit'] });

const PAGES = [
  { name: 'a4-text', size: '2480 × 3508' },
  { name: 'tall-text', size: '12000 × 40000' },
  { name: 'largest-blank', size: '29999 × 65535' },
];
try {
  mkdirSync(join(work, 'kevo'));
  const tool = JSON.stringify(kevoTool);
  sh(`printf 'A line of text on a page of an archive, 0123456789\\nand a second line, a little shorter\\n' |
      pbmtext -builtin fixed > tile.pbm &&
      pnmtile 2480 3508 tile.pbm | ${tool} encode - kevo/a4-text.kevo 2>/dev/null &&
      pnmtile 12000 40000 tile.pbm | ${tool} encode - kevo/tall-text.kevo 2>/dev/null &&
      pbmmake -white 29999 65535 | ${tool} encode - kevo/largest-blank.kevo 2>/dev/null`);

  // The native times of one page, in ms: kevoDecodeInto (into a buffer it reuses) and kevoDecode
  // (into a new block), each the fastest of the runs in a fifth of a second.
  const haveNative = existsSync(apiBench);
  if (!haveNative) console.log(`no ${apiBench}: native times left out`);
  const nativeTimes = (name) => {
    if (!haveNative) return [NaN, NaN];
    const folder = join(work, 'native', name); // kevo_api_bench reads the pages in its kevo/
    if (!existsSync(folder)) {
      mkdirSync(join(folder, 'kevo'), { recursive: true });
      linkSync(join(work, 'kevo', `${name}.kevo`), join(folder, 'kevo', `${name}.kevo`));
    }
    const out = execFileSync('taskset', ['-c', String(CPU), apiBench, `--corpus=${folder}`, '--seconds=0.2'], { encoding: 'utf8' });
    const fields = out.split('\n').map((line) => line.trim().split(/\s+/)).find((row) => row[0] === name);
    return [Number(fields[4]), Number(fields[5])];
  };

  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const file = join(viewerDir, path);
    if (path.includes('..') || !existsSync(file)) return response.writeHead(404).end();
    // As a static server (python3 -m http.server, for one) sends them: the browser may keep the
    // viewer's files, and the codec compiled from them, from one open to the next.
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream',
                              'Last-Modified': statSync(file).mtime.toUTCString() });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  // Chromium (started from this process) runs on the other cores; its workers are moved to CPU.
  const otherCpus = [...Array(availableParallelism()).keys()].filter((cpu) => cpu !== CPU);
  if (otherCpus.length > 0) execFileSync('taskset', ['-p', '-c', otherCpus.join(','), String(process.pid)], { stdio: 'ignore' });
  const pinWorkers = () => {
    // The browser's processes: its own and those descended from it (no one else's threads).
    const parents = new Map();
    for (const pid of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
      try {
        parents.set(pid, readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]);
      } catch {} // a process that ended meanwhile
    }
    const ours = new Set([String(browser.process().pid)]);
    for (let grown = true; grown; ) {
      grown = false;
      for (const [pid, parent] of parents) {
        if (ours.has(pid) || !ours.has(parent)) continue;
        ours.add(pid);
        grown = true;
      }
    }
    let pinned = 0;
    for (const pid of ours) {
      let threads = [];
      try {
        threads = readdirSync(`/proc/${pid}/task`).filter((tid) => readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim() === 'DedicatedWorker');
      } catch {} // a process that ended meanwhile
      for (const tid of threads) execFileSync('taskset', ['-p', '-c', String(CPU), tid], { stdio: 'ignore' });
      pinned += threads.length;
    }
    if (pinned === 0) console.log(`no worker thread of chromium found to move to CPU ${CPU}`);
  };
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--window-size=1280,900'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.KEVO_CHROMIUM ?? '/usr/bin/chromium', headless: true,
                                           args, userDataDir: join(work, 'profile'), defaultViewport: { width: 1280, height: 900 } });

  // Frame gaps while `gesture` runs: their median and largest, in ms.
  const frameGaps = async (page, gesture) => {
    await page.evaluate(() => {
      window.frameTimes = [];
      const tick = (time) => {
        window.frameTimes.push(time);
        if (window.frameTimes.length < 100000) window.frameLoop = requestAnimationFrame(tick);
      };
      window.frameLoop = requestAnimationFrame(tick);
    });
    await gesture();
    const times = await page.evaluate(() => {
      cancelAnimationFrame(window.frameLoop);
      return window.frameTimes;
    });
    const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
    return `median ${gaps[gaps.length >> 1].toFixed(1)} ms, 95th percentile ${gaps[Math.floor(gaps.length * 0.95)].toFixed(1)} ms, ` +
           `largest ${gaps[gaps.length - 1].toFixed(1)} ms over ${gaps.length} frames`;
  };

  // A new tab with the viewer, once its worker is ready (warmed up) and on CPU.
  const newViewer = async () => {
    const page = await browser.newPage();
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
    pinWorkers();
    return page;
  };
  // Opens a page there: the worker's decode and the time to the first picture, in ms.
  const show = async (page, name) => {
    await (await page.$('#file-input')).uploadFile(join(work, 'kevo', `${name}.kevo`));
    await page.waitForFunction(() => document.body.dataset.state === 'shown' && document.getElementById('canvas').dataset.drawn === 'all',
                               { timeout: 120000 });
    return page.evaluate(() => ({
      decodeMs: performance.getEntriesByName('kevo-decoded')[0].detail.decodeMs,
      firstPicture: performance.getEntriesByName('kevo-drawn')[0].startTime - performance.getEntriesByName('kevo-open')[0].startTime,
    }));
  };
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  };

  const rounds = Object.fromEntries(PAGES.map(({ name }) => [name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const { name } of PAGES) {
      const page = await newViewer();
      const before = nativeTimes(name);
      const times = await show(page, name);
      const after = nativeTimes(name);
      await page.close();
      const [into, decode] = [0, 1].map((i) => Math.min(before[i], after[i]));
      rounds[name].push({ ...times, into, decode, toInto: times.decodeMs / into, toDecode: times.decodeMs / decode });
    }
  }

  const column = (value, width, digits = 1) => (Number.isNaN(value) ? '-' : value.toFixed(digits)).padStart(width);
  const range = (ratios) => `${column(Math.min(...ratios), 6, 2)}–${column(Math.max(...ratios), 4, 2)}`;
  console.log(`medians of ${ROUNDS} rounds, CPU ${CPU}`.padEnd(31) + 'native [ms]           worker       first     ' +
              'ratio to Into          ratio to Decode');
  console.log('page            size           DecodeInto  Decode   decode [ms]  picture [ms]  median  range      median  range');
  for (const { name, size } of PAGES) {
    const values = (key) => rounds[name].map((r) => r[key]);
    const [into, decode, decodeMs, firstPicture] = ['into', 'decode', 'decodeMs', 'firstPicture'].map((key) => median(values(key)));
    console.log(`${name.padEnd(15)} ${size.padEnd(14)} ${column(into, 10)} ${column(decode, 7)} ${column(decodeMs, 13)} ` +
                `${column(firstPicture, 13, 0)} ${column(median(values('toInto')), 7, 2)} ${range(values('toInto'))} ` +
                `${column(median(values('toDecode')), 8, 2)} ${range(values('toDecode'))}`);
  }

  for (const { name } of PAGES.slice(1)) {
    const page = await newViewer();
    await show(page, name);
    console.log(`${name}:`);
    const viewport = await page.$eval('#viewport', (v) => { const b = v.getBoundingClientRect(); return { x: b.x + b.width / 2, y: b.y + b.height / 2 }; });
    await page.click('#actual-size');
    const pan = await frameGaps(page, async () => {
      for (let round = 0; round < 6; round++) {
        await page.mouse.move(viewport.x, viewport.y);
        await page.mouse.down();
        await page.mouse.move(viewport.x - 300 * (round % 2 ? -1 : 1), viewport.y - 400, { steps: 40 });
        await page.mouse.up();
      }
    });
    await page.click('#fit-page');
    const zoom = await frameGaps(page, async () => {
      await page.mouse.move(viewport.x, viewport.y);
      for (let step = 0; step < 60; step++) {
        await page.mouse.wheel({ deltaY: step < 30 ? -60 : 60 });
        await new Promise((done) => setTimeout(done, 16));
      }
    });
    console.log(`  frames panning at 100 %: ${pan}`);
    console.log(`  frames zooming about fit-page: ${zoom}`);
    await page.close();
  }
  await browser.close();
  server.close();
} finally {
  rmSync(work, { recursive: true, force: true });
}
