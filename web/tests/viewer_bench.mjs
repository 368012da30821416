// Times the viewer in headless chromium (not a test): for each page, the worker's decode, the
// time to the first full picture (the fastest of five opens) (from the bytes in hand to the fitted page drawn) and, on the
// largest pages, the gaps between frames while panning at 100 % and zooming about fit-page; and
// beside it the native kevoDecodeInto of the same pages from kevo_api_bench
// (build/release/bench, configured with -DKEVO_BUILD_BENCH=ON), so that the ratio comes from
// one run.
//   node viewer_bench.mjs   (the same settings as viewer.test.mjs: KEVO_VIEWER_DIR, KEVO_TOOL)
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';
import { kevoTool, sourceRoot } from './fixtures.mjs';

const viewerDir = resolve(process.env.KEVO_VIEWER_DIR ?? join(sourceRoot, 'build/wasm/viewer'));
const apiBench = resolve(process.env.KEVO_API_BENCH ?? join(sourceRoot, 'build/release/bench/kevo_api_bench'));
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

  const native = {};
  if (existsSync(apiBench)) {
    const out = execFileSync(apiBench, [`--corpus=${work}`, '--seconds=1'], { encoding: 'utf8' });
    for (const line of out.split('\n')) {
      const fields = line.trim().split(/\s+/);
      // kevoDecodeInto (into a buffer it reuses) and kevoDecode (into a new block), in ms
      if (PAGES.some(({ name }) => name === fields[0])) native[fields[0]] = [Number(fields[4]), Number(fields[5])];
    }
  } else {
    console.log(`no ${apiBench}: native times left out`);
  }

  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const file = path.startsWith('/kevo/') ? join(work, path) : join(viewerDir, path);
    if (path.includes('..') || !existsSync(file)) return response.writeHead(404).end();
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const origin = `http://127.0.0.1:${server.address().port}`;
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

  console.log('                               native [ms]             worker         ratio to     first');
  console.log('page            size           DecodeInto  Decode      decode [ms]    Into  Decode  picture [ms]');
  // Each page opened `opens` times, each time in a new tab (a new worker); the fastest counts, as
  // kevo_api_bench keeps its fastest run.
  const opens = 5;
  for (const { name, size } of PAGES) {
    let page;
    let decodeMs = Infinity;
    let firstPicture = Infinity;
    for (let round = 0; round < opens; round++) {
      await page?.close();
      page = await browser.newPage();
      await page.goto(`${origin}/index.html?file=kevo/${name}.kevo`);
      await page.waitForFunction(() => document.body.dataset.state === 'shown' && document.getElementById('canvas').dataset.drawn === 'all',
                                 { timeout: 120000 });
      const times = await page.evaluate(() => ({
        decodeMs: performance.getEntriesByName('kevo-decoded')[0].detail.decodeMs,
        firstPicture: performance.getEntriesByName('kevo-drawn')[0].startTime - performance.getEntriesByName('kevo-open')[0].startTime,
      }));
      decodeMs = Math.min(decodeMs, times.decodeMs);
      firstPicture = Math.min(firstPicture, times.firstPicture);
    }
    const [into, decode] = native[name] ?? [NaN, NaN];
    const column = (value, width, digits = 1) => (Number.isNaN(value) ? '-' : value.toFixed(digits)).padStart(width);
    console.log(`${name.padEnd(15)} ${size.padEnd(14)} ${column(into, 10)} ${column(decode, 7)} ${column(decodeMs, 16)} ` +
                `${column(decodeMs / into, 7, 2)} ${column(decodeMs / decode, 7, 2)} ${column(firstPicture, 13, 0)}`);
    if (name !== 'a4-text') {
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
    }
    await page.close();
  }
  await browser.close();
  server.close();
} finally {
  rmSync(work, { recursive: true, force: true });
}
