// The viewer in a real browser: Debian's chromium, headless, driven by puppeteer-core, with the
// built folder (KEVO_VIEWER_DIR, default build/wasm/viewer) served from 127.0.0.1. Pages of our
// own are made at test time with netpbm and the kevo tool (KEVO_TOOL, default
// build/release/tools/kevo); corpus pages come from KEVO_CORPUS_DIR (default ../shared/corpus
// beside the source tree).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { corpus, damaged, haveCorpus, kevoTool, makeOwnPage, noCorpus, noTool, readPbm, run, sourceRoot, truncated } from './fixtures.mjs';

const viewerDir = resolve(process.env.KEVO_VIEWER_DIR ?? join(sourceRoot, 'build/wasm/viewer'));
const artefacts = resolve(process.env.KEVO_WEB_ARTEFACTS ?? join(sourceRoot, 'build/web-test'));
const chromium = process.env.KEVO_CHROMIUM ?? '/usr/bin/chromium';
const SUITE = { timeout: 180000 }; // a browser that stops answering fails the suite rather than hanging it
// The viewer's own files, all that a page asks the server for besides the files it opens.
const VIEWER_FILES = ['/codec_client.js', '/codec_worker.js', '/constants.js', '/image_files.js', '/index.html',
                     '/kevo_codec.js', '/kevo_wasm.js', '/kevo_wasm.wasm', '/link_files.js', '/page_view.js',
                     '/png_file.js', '/tiles.js', '/viewer.js'];

let work; // this run's temporary folder: made pages, downloads, the browser's profile
let server;
let origin;
let browser;
let served = []; // every path the server was asked for, in order

const sh = (script) => run('sh', ['-c', script], { cwd: work });

// A PNG chunk: length, type, data and the CRC of type and data. The CRC is zlib's own (a gzip
// member ends with the CRC-32 of its data), which Node has on every version we support.
function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const gzip = gzipSync(body);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(gzip.readUInt32LE(gzip.length - 8));
  return Buffer.concat([length, body, crc]);
}

function flipRows({ width, height, bits }) {
  const rowBytes = (width + 7) >> 3;
  const flipped = Buffer.alloc(bits.length);
  for (let y = 0; y < height; y++) bits.copy(flipped, (height - 1 - y) * rowBytes, y * rowBytes, (y + 1) * rowBytes);
  return { width, height, bits: flipped };
}

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };

// Answers of a misbehaving server, at /slow/: one that never answers, one that stops in the
// middle of a file, one that sends a refused header followed by an endless body (at most 256
// MiB, and only while the browser reads).
const SLOW_ANSWERS = {
  '/slow/silent.kevo': () => {},
  '/slow/stalled.kevo': (response) => {
    response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    response.write(readFileSync(join(work, 'docs/own.kevo')).subarray(0, 100));
  },
  '/slow/huge.kevo': (response) => {
    response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const block = Buffer.alloc(1 << 20);
    readFileSync(join(work, 'docs/own-too-wide.kevo')).copy(block, 0, 0, 64);
    hugeBody.sent = 0;
    const more = () => {
      while (hugeBody.sent < 256 << 20 && !response.destroyed) {
        hugeBody.sent += block.length;
        if (!response.write(block)) return response.once('drain', more);
        block.fill(0, 0, 64);
      }
      response.end();
    };
    more();
  },
  // A whole page, then zeros without end (at most 256 MiB, and only while the browser reads).
  '/slow/trailing.kevo': (response) => {
    response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const page = readFileSync(join(work, 'docs/own.kevo'));
    response.write(page);
    trailingBody.sent = page.length;
    const block = Buffer.alloc(1 << 20);
    const more = () => {
      while (trailingBody.sent < 256 << 20 && !response.destroyed) {
        trailingBody.sent += block.length;
        if (!response.write(block)) return response.once('drain', more);
      }
      response.end();
    };
    more();
  },
  // A page sent a byte every 200 ms: never silent for a second, never done.
  '/slow/dribble.kevo': (response) => {
    response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const page = readFileSync(join(work, 'docs/own.kevo'));
    let at = 0;
    const timer = setInterval(() => (at < page.length ? response.write(page.subarray(at, ++at)) : response.end()), 200);
    response.on('close', () => clearInterval(timer));
  },
};
const hugeBody = { sent: 0 };
const trailingBody = { sent: 0 };
const openAnswers = new Set(); // answers left open, ended when the tests end

// The built folder at /, the made pages at /docs/, the misbehaving server at /slow/.
function serve(request, response) {
  const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  served.push(request.url);
  if (SLOW_ANSWERS[path]) {
    openAnswers.add(response);
    response.on('close', () => openAnswers.delete(response));
    return SLOW_ANSWERS[path](response);
  }
  const file = path.startsWith('/docs/') ? join(work, 'docs', path.slice(6)) : join(viewerDir, path === '/' ? 'index.html' : path);
  if (path.includes('..') || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
  response.end(readFileSync(file));
}

before(async () => {
  assert.ok(existsSync(join(viewerDir, 'index.html')), `no viewer at ${viewerDir}: cmake --preset wasm && cmake --build --preset wasm`);
  work = mkdtempSync(join(tmpdir(), 'kevo-viewer-'));
  mkdirSync(join(work, 'docs'));
  mkdirSync(join(work, 'downloads'));
  makeOwnPage(work);
  sh('pgmramp -lr 301 23 | pnmtopng > grey.png');
  sh("pgmramp -lr 256 8 | pgmtoppm '#204080-#f0e0a0' | pnmtopng > palette.png");
  // Grey levels in an RGB picture: the tool takes their luma, which is not always the level.
  sh('pgmramp -lr 256 8 | pgmtoppm black-white | pnmtopng -force > grey-rgb.png');
  // 7874 pixels per metre: 200 dpi, which the conversion must keep.
  sh("pnmtopng -size '7874 7874 1' own.pbm > own.png");
  if (!noTool) {
    run(kevoTool, ['encode', '--xres=200', '--yres=150', join(work, 'own.pbm'), join(work, 'docs/own.kevo')]);
    run(kevoTool, ['encode', '--orientation=2', join(work, 'own.pbm'), join(work, 'docs/own-bottom-up.kevo')]);
    const whole = readFileSync(join(work, 'docs/own.kevo'));
    writeFileSync(join(work, 'docs/own-truncated.kevo'), truncated(whole));
    writeFileSync(join(work, 'docs/own-header-cut.kevo'), whole.subarray(0, 20));
    const empty = Buffer.from(whole);
    empty.writeUInt16LE(0, 10); // width 0
    writeFileSync(join(work, 'docs/own-no-width.kevo'), empty);
    const wide = Buffer.from(whole);
    wide.writeUInt16LE(40000, 10);
    writeFileSync(join(work, 'docs/own-too-wide.kevo'), wide);
    damaged(whole, join(work, 'docs/own-damaged.kevo'), join(work, 'damaged.pbm'));
  }
  writeFileSync(join(work, 'docs/noise.bin'), Buffer.from('neither a page nor a picture\n'));
  // A PNG bomb in 60 bytes: a header claiming 100000 × 100000 grey pixels, then a scrap of data.
  const header = Buffer.alloc(13);
  header.writeUInt32BE(100000, 0);
  header.writeUInt32BE(100000, 4);
  header.set([1, 0, 0, 0, 0], 8); // 1 bit, grey, deflate, adaptive filters, no interlace
  writeFileSync(join(work, 'docs/bomb.png'), Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', header),
    pngChunk('IDAT', Buffer.from([0x78, 0x9c, 0x63, 0x00, 0x00])), pngChunk('IEND', Buffer.alloc(0))]));
  const pbm = readFileSync(join(work, 'own.pbm'));
  writeFileSync(join(work, 'docs/own-cut.pbm'), pbm.subarray(0, pbm.length - 1));

  server = createServer(serve);
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--window-size=1280,900'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
                                     userDataDir: join(work, 'profile'), defaultViewport: { width: 1280, height: 900 } });
  const session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: join(work, 'downloads') });
}, SUITE);

after(async () => {
  await browser?.close();
  for (const response of openAnswers) response.destroy();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Opens the viewer and waits until it has started: page, script and codec loaded. Every request
// the page makes and every path the server is asked for is recorded; `close` checks that none
// came after the start.
async function openViewer(query = '', size = { width: 1280, height: 900 }) {
  const page = await browser.newPage();
  await page.setViewport(size);
  const errors = [];
  const requests = []; // {url, later}
  let started = false;
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (entry) => entry.type() === 'error' && errors.push(entry.text()));
  page.on('request', (request) => requests.push({ url: request.url(), later: started }));
  served = [];
  await page.goto(`${origin}/index.html${query}`);
  await page.waitForFunction(() => ['ready', 'shown', 'error'].includes(document.body.dataset.state));
  started = true;
  const startup = served.length;
  const remote = (url) => !/^(blob|data):/.test(url); // blob: and data: URLs are the page's own memory
  return {
    page,
    errors,
    requests: () => requests.map(({ url }) => url).filter(remote),
    servedPaths: () => [...new Set(served.map((url) => url.split('?')[0]))].sort(), // once each, without the query
    laterRequests: () => [...requests.filter(({ url, later }) => later && remote(url)).map(({ url }) => url),
                          ...served.slice(startup)],
  };
}

// `linked`: paths that a link names, which the page may fetch after it has started.
async function close(viewer, linked = []) {
  const later = viewer.laterRequests().filter((url) => !linked.some((path) => url.endsWith(path)));
  await viewer.page.close();
  assert.deepEqual(viewer.errors, [], 'script errors on the page');
  assert.deepEqual(later, [], 'network requests after the page had started');
}

async function waitShown(page) {
  await page.waitForFunction(() => document.body.dataset.state !== 'busy');
  return page.evaluate(() => ({
    state: document.body.dataset.state,
    info: document.getElementById('info').innerText,
    message: document.getElementById('message').textContent,
    rowsDecoded: document.getElementById('message').dataset.rowsDecoded,
    rowsExact: document.getElementById('message').dataset.rowsExact,
  }));
}

async function openFiles(page, ...paths) {
  const input = await page.$('#file-input');
  await page.evaluate(() => (document.body.dataset.state = 'busy'));
  await input.uploadFile(...paths);
  return waitShown(page);
}

// Drops files on the view as a user drags them there, each under the name given ([{name, path}]),
// and waits until the first is shown.
async function dropFiles(page, files) {
  const dropped = files.map(({ name, path }) => ({ name, data: readFileSync(path).toString('base64') }));
  await page.evaluate((files) => {
    document.body.dataset.state = 'busy';
    const transfer = new DataTransfer();
    for (const { name, data } of files) transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
    document.getElementById('viewport').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, dropped);
  return waitShown(page);
}

// Waits until the view has drawn everything on screen at the current zoom.
async function settled(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.waitForFunction(() => document.getElementById('canvas').dataset.drawn === 'all');
}

// Shows the page at 100 % and compares what is on screen with an upright PBM, over the page's
// rows [from, to): 'equal' or where they first differ. Those rows must be on screen.
async function comparePixels(page, { width, height, bits }, [from, to] = [0, height], keys = []) {
  await page.click('#actual-size');
  for (const key of keys) await page.keyboard.press(key);
  await settled(page);
  const rowBytes = (width + 7) >> 3;
  return page.evaluate((encoded, width, height, from, to) => {
    const bits = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
    const canvas = document.getElementById('canvas');
    const sheet = document.getElementById('sheet').getBoundingClientRect();
    const box = canvas.getBoundingClientRect();
    if (Math.abs(sheet.width - width) > 0.01 || Math.abs(sheet.height - height) > 0.01) return `the page is ${sheet.width} × ${sheet.height}`;
    const left = Math.round(sheet.x - box.x);
    const top = Math.round(sheet.y - box.y);
    const x0 = Math.max(0, -left);
    const x1 = Math.min(width, canvas.width - left);
    if (top + from < 0 || top + to > canvas.height || x0 >= x1) return `rows ${from} to ${to} are not all on screen`;
    const data = canvas.getContext('2d').getImageData(left + x0, top + from, x1 - x0, to - from).data;
    for (let y = from; y < to; y++)
      for (let x = x0; x < x1; x++) {
        const ink = (bits[(y - from) * ((width + 7) >> 3) + (x >> 3)] >> (7 - (x & 7))) & 1;
        const level = ink ? 0 : 255;
        const i = ((y - from) * (x1 - x0) + (x - x0)) * 4;
        if (data[i] !== level || data[i + 1] !== level || data[i + 2] !== level || data[i + 3] !== 255)
          return `pixel (${x}, ${y}) is ${data.slice(i, i + 4).join(',')}, the PBM has ${ink}`;
      }
    return 'equal';
  }, Buffer.from(bits.subarray(from * rowBytes, to * rowBytes)).toString('base64'), width, height, from, to);
}

// The colour on screen at page pixel (x, y), as [r, g, b].
function colourAt(page, x, y) {
  return page.evaluate((x, y) => {
    const canvas = document.getElementById('canvas');
    const sheet = document.getElementById('sheet').getBoundingClientRect();
    const box = canvas.getBoundingClientRect();
    const scale = sheet.width / document.getElementById('sheet').offsetWidth;
    const at = [Math.floor(sheet.x - box.x + x * scale), Math.floor(sheet.y - box.y + y * scale)];
    return [...canvas.getContext('2d').getImageData(...at, 1, 1).data.slice(0, 3)];
  }, x, y);
}

// Clicks a download button and returns the bytes of the file it saved.
async function download(page, button, name) {
  const target = join(work, 'downloads', name);
  rmSync(target, { force: true });
  await page.click(button);
  for (let waited = 0; waited < 20000; waited += 50) {
    if (existsSync(target) && !readdirSync(join(work, 'downloads')).some((f) => f.endsWith('.crdownload')))
      return readFileSync(target);
    await new Promise((done) => setTimeout(done, 50));
  }
  throw new Error(`no download of ${name}`);
}

describe('opening pages', SUITE, () => {
  const pages = [
    { name: 'own.kevo', file: () => join(work, 'docs/own.kevo'), pbm: () => join(work, 'own.pbm'),
      resolution: '200 × 150 dpi', skip: noTool },
    { name: 'dreyfus1.kevo (width 329)', file: () => join(corpus, 'kevo/dreyfus1.kevo'),
      pbm: () => join(corpus, 'dreyfus1.pbm'), resolution: '300 × 300 dpi', skip: noCorpus },
    { name: 'ccitt1.kevo', file: () => join(corpus, 'kevo/ccitt1.kevo'), pbm: () => join(corpus, 'ccitt1.pbm'),
      resolution: '300 × 300 dpi', skip: noCorpus },
    { name: 'tickets.kevo (4123 × 5556)', file: () => join(corpus, 'kevo/tickets.kevo'),
      pbm: () => join(corpus, 'tickets.pbm'), resolution: '300 × 300 dpi', skip: noCorpus },
  ];
  for (const { name, file, pbm, resolution, skip } of pages)
    test(`${name}: the screen at 100 % shows the PBM's pixels, the panel its size and resolution`, { skip }, async () => {
      const expected = readPbm(pbm());
      // A window that holds the whole page at 100 %.
      const viewer = await openViewer('', { width: expected.width + 600, height: expected.height + 200 });
      const shown = await openFiles(viewer.page, file());
      assert.equal(shown.state, 'shown', shown.message);
      assert.equal(await comparePixels(viewer.page, expected), 'equal');
      assert.match(shown.info, new RegExp(`${expected.width} × ${expected.height} pixels`));
      assert.match(shown.info, new RegExp(resolution));
      assert.match(shown.info, /Palette\s+0 = #FFFFFF, 1 = #000000/);
      assert.match(shown.info, new RegExp(`${readFileSync(file()).length.toLocaleString('en')} bytes`));
      // The screenshot for a person to look at: a corpus letter, else our own page.
      if (name === (haveCorpus ? 'ccitt1.kevo' : 'own.kevo')) {
        mkdirSync(artefacts, { recursive: true });
        await viewer.page.setViewport({ width: 1280, height: 900 });
        await viewer.page.click('#fit-page');
        await settled(viewer.page);
        await viewer.page.screenshot({ path: join(artefacts, 'screenshot.png') });
      }
      await close(viewer);
    });

  test('a page at its resolution in millimetres and inches', { skip: noTool }, async () => {
    const viewer = await openViewer();
    const shown = await openFiles(viewer.page, join(work, 'docs/own.kevo'));
    const { width, height } = readPbm(join(work, 'own.pbm'));
    const mm = `${((width / 200) * 25.4).toFixed(1)} × ${((height / 150) * 25.4).toFixed(1)} mm`;
    const inches = `${(width / 200).toFixed(2)} × ${(height / 150).toFixed(2)} in`;
    assert.ok(shown.info.includes(`${mm}, ${inches}`), shown.info);
    await close(viewer);
  });

  test('index.html?file= fetches a file of the same server and shows it, and asks for nothing else',
       { skip: noTool }, async () => {
    const viewer = await openViewer('?file=docs/own.kevo');
    const shown = await waitShown(viewer.page);
    assert.equal(shown.state, 'shown', shown.message);
    assert.equal(await comparePixels(viewer.page, readPbm(join(work, 'own.pbm'))), 'equal');
    assert.match(shown.info, /File\s+own\.kevo/);
    // The page's own three files and the linked file, nothing else, and only from this server.
    assert.deepEqual(viewer.servedPaths(), ['/docs/own.kevo', ...VIEWER_FILES].sort());
    assert.deepEqual(viewer.requests().filter((url) => !url.startsWith(`${origin}/`)), []);
    await close(viewer);
  });

  test('a link to another server is refused without a request', async () => {
    const viewer = await openViewer(`?file=${encodeURIComponent('http://192.0.2.1/page.kevo')}`);
    const shown = await waitShown(viewer.page);
    assert.equal(shown.state, 'error');
    assert.match(shown.message, /only a file from this same server/);
    await close(viewer);
  });

  // Each link either names no URL or one of another origin: refused before any request.
  const foreignLinks = ['//192.0.2.1/page.kevo', '\\\\192.0.2.1\\page.kevo', 'javascript:alert(1)',
                        'data:application/octet-stream;base64,UUJWWA==', 'http://[no-host/page.kevo'];
  for (const link of foreignLinks)
    test(`the link ${link} is refused without a request`, async () => {
      const viewer = await openViewer(`?file=${encodeURIComponent(link)}`);
      const shown = await waitShown(viewer.page);
      assert.equal(shown.state, 'error');
      assert.equal(shown.message, `${link}: only a file from this same server can be opened by a link`);
      assert.deepEqual(viewer.servedPaths(), VIEWER_FILES);
      await close(viewer);
    });

  test('a file name is shown as text wherever it appears, never as markup', async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    const name = '<img src=x onerror="document.title=1">.pbm';
    const shown = await dropFiles(page, [{ name, path: join(work, 'own.pbm') }]);
    assert.ok(shown.info.includes(`File\t${name}`) || shown.info.includes(`File\n${name}`), shown.info);
    assert.ok(shown.message.startsWith(name), shown.message);
    assert.equal(await page.$$eval('img', (images) => images.length), 0);
    assert.equal(await page.$eval('#documents option', (option) => option.textContent), name);
    await close(viewer);
  });

  test('the hint is shown only while no page is: hidden once one opens, back when the last closes', async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    const hint = () => page.$eval('#empty', (hint) => getComputedStyle(hint).display);
    const middle = () => page.$eval('#canvas', (c) => [...c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data]);
    assert.equal(await hint(), 'grid');
    await openFiles(page, join(work, 'own.pbm')); // a small page, with the hint's place around it
    assert.equal(await hint(), 'none');
    await page.click('#close-document');
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await settled(page);
    assert.equal(await hint(), 'grid');
    assert.deepEqual(await middle(), [0x77, 0x7a, 0x7e, 255], 'the page is still drawn');
    await close(viewer);
  });

  test('dropped files become a list to step through and to close', { skip: noTool }, async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    let shown = await dropFiles(page, [{ name: 'own.kevo', path: join(work, 'docs/own.kevo') },
                                       { name: 'own.pbm', path: join(work, 'own.pbm') }]);
    assert.match(shown.info, /File\s+own\.kevo/);
    assert.deepEqual(await page.$$eval('#documents option', (options) => options.map((o) => o.textContent)), ['own.kevo', 'own.pbm']);
    await page.evaluate(() => (document.body.dataset.state = 'busy'));
    await page.click('#next');
    shown = await waitShown(page);
    assert.match(shown.info, /File\s+own\.pbm/);
    assert.match(shown.info, /PBM picture/);
    assert.equal(await comparePixels(page, readPbm(join(work, 'own.pbm'))), 'equal');
    assert.equal(await page.$eval('#next', (b) => b.disabled), true);
    await page.evaluate(() => (document.body.dataset.state = 'busy'));
    await page.click('#close-document');
    shown = await waitShown(page);
    assert.match(shown.info, /File\s+own\.kevo/);
    assert.deepEqual(await page.$$eval('#documents option', (options) => options.map((o) => o.textContent)), ['own.kevo']);
    // Decoded again, this time into the rows the worker made ready for a page of its size.
    assert.equal(await comparePixels(page, readPbm(join(work, 'own.pbm'))), 'equal');
    await close(viewer);
  });
});

describe('damaged and foreign files', SUITE, () => {
  // Rows of a band on screen: every pixel hatched (neither of the page's colours), in red for
  // rows the file does not give, in amber for rows that may be wrong.
  const hatched = (page, y, width) => page.evaluate((y, width) => {
    const canvas = document.getElementById('canvas');
    const sheet = document.getElementById('sheet').getBoundingClientRect();
    const box = canvas.getBoundingClientRect();
    const data = canvas.getContext('2d').getImageData(Math.round(sheet.x - box.x), Math.round(sheet.y - box.y) + y, width, 1).data;
    const kinds = new Set();
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = data.slice(i, i + 3);
      kinds.add(r - g > 20 && Math.abs(g - b) < 12 ? 'red' : r > b && g - b > 10 ? 'amber' : `${r},${g},${b}`);
    }
    return [...kinds].join(' ');
  }, y, width);

  const faults = [
    { name: 'a truncated file: the rows above the cut exact, those below marked', file: 'docs/own-truncated.kevo',
      message: (rows, height) => `is truncated: ${rows} rows exact, of ${height} (the file is truncated`, exact: true },
    { name: 'damaged data: the rows before the damage marked doubtful, those after it lost', file: 'docs/own-damaged.kevo',
      message: (rows) => `is damaged: ${rows} rows decoded before the damage was found; rows before it may be wrong too`,
      exact: false },
  ];
  for (const { name, file, message, exact } of faults)
    test(name, { skip: noTool }, async () => {
      const viewer = await openViewer();
      const { page } = viewer;
      const shown = await openFiles(page, join(work, file));
      const expected = readPbm(join(work, 'own.pbm'));
      const rows = Number(shown.rowsDecoded);
      assert.ok(rows > 0 && rows < expected.height, `rows decoded: ${shown.rowsDecoded}`);
      assert.equal(Number(shown.rowsExact), exact ? rows : 0);
      assert.ok(shown.message.includes(message(rows, expected.height)), shown.message);
      assert.match(shown.info, new RegExp(`${expected.width} × ${expected.height} pixels`));
      await page.click('#actual-size');
      await settled(page);
      assert.equal(await hatched(page, rows, expected.width), 'red');
      assert.equal(await hatched(page, expected.height - 1, expected.width), 'red');
      if (exact) assert.equal(await comparePixels(page, expected, [0, rows]), 'equal');
      else assert.equal(await hatched(page, rows - 1, expected.width), 'amber');
      await close(viewer);
    });

  const refused = [
    { name: 'a header cut short', file: 'docs/own-header-cut.kevo', message: /own-header-cut\.kevo: the file is truncated/,
      info: /Size\s+\d+ × \d+ pixels[^]*Resolution\s+200 × 150 dpi/, skip: noTool },
    { name: 'a header of width 0', file: 'docs/own-no-width.kevo', message: /the page is empty \(0 × \d+ pixels\)/,
      info: /Size\s+0 × \d+ pixels/, skip: noTool },
    { name: 'a header claiming 40000 pixels a row', file: 'docs/own-too-wide.kevo', message: /cannot be decoded/,
      info: /Size\s+40000 × \d+ pixels[^]*Resolution\s+200 × 150 dpi/, skip: noTool },
    { name: 'a PBM cut short', file: 'docs/own-cut.pbm', message: /own-cut\.pbm: the PBM is truncated/ },
    { name: 'bytes of no known kind', file: 'docs/noise.bin', message: /not a KEVO, PBM or picture file/ },
    { name: 'a PNG claiming 100000 × 100000 pixels', file: 'docs/bomb.png',
      message: /bomb\.png: the picture \(100000 × 100000\) is larger than a browser canvas can hold/ },
  ];
  for (const { name, file, message, info, skip } of refused)
    test(`${name}: a message, no page${info ? ', and what the header says' : ''}`, { skip }, async () => {
      const viewer = await openViewer();
      const shown = await openFiles(viewer.page, join(work, file));
      assert.equal(shown.state, 'error');
      assert.match(shown.message, message);
      if (info) assert.match(shown.info, info);
      else assert.equal(shown.info, '');
      assert.equal(await viewer.page.$eval('#save-png', (b) => b.disabled), true);
      await close(viewer);
    });
});

describe('large pages and links', SUITE, () => {
  // A 12000 × 40000 page of text whose last 100 rows differ from the rest, and the largest page
  // the format allows, blank; made once.
  const made = {};
  const tallPage = () => {
    if (!made.tall) {
      sh(`printf 'the top of a tall page\\nline two of the tile\\n' | pbmtext -builtin fixed > tile.pbm &&
          pnmtile 12000 39900 tile.pbm > body.pbm &&
          printf 'the bottom of the page, row 39900 on\\n' | pbmtext -builtin fixed |
            pnmpad -white -width 12000 -height 100 -halign 1 > foot.pbm &&
          pnmcat -tb body.pbm foot.pbm > tall.pbm && rm body.pbm`);
      run(kevoTool, ['encode', '--xres=400', '--yres=400', join(work, 'tall.pbm'), join(work, 'docs/tall.kevo')]);
      made.tall = readPbm(join(work, 'tall.pbm'));
    }
    return made.tall;
  };
  const largestBlank = () => {
    if (!made.blank) {
      sh(`pbmmake -white 29999 65535 | ${JSON.stringify(kevoTool)} encode --xres=600 --yres=600 - docs/blank.kevo`);
      made.blank = true;
    }
  };

  const large = [
    { name: 'a 12000 × 40000 page', link: 'docs/tall.kevo', make: tallPage,
      info: /Size\s+12000 × 40000 pixels[^]*Resolution\s+400 × 400 dpi/ },
    { name: 'the largest page, 29999 × 65535, blank', link: 'docs/blank.kevo', make: largestBlank,
      info: /Size\s+29999 × 65535 pixels[^]*Resolution\s+600 × 600 dpi/ },
  ];
  for (const { name, link, make, info } of large)
    test(`${name} opens, with its panel, fitted and at 100 %`, { skip: noTool }, async () => {
      make();
      const viewer = await openViewer(`?file=${link}`);
      const { page } = viewer;
      const shown = await waitShown(page);
      assert.equal(shown.state, 'shown', shown.message);
      assert.match(shown.info, info);
      await settled(page);
      // Fitted: the whole page height in the viewport.
      const fitted = await page.$eval('#sheet', (sheet) => sheet.getBoundingClientRect().height);
      const room = await page.$eval('#viewport', (viewport) => viewport.clientHeight);
      assert.ok(Math.abs(fitted - room) < 1, `${fitted} in ${room}`);
      await page.click('#actual-size');
      await settled(page);
      assert.equal(await page.$eval('#zoom-level', (z) => z.textContent), '100 %');
      await close(viewer);
    });

  test('at 100 % the bottom rows of a tall page are the source\'s pixels', { skip: noTool }, async () => {
    const expected = tallPage();
    const viewer = await openViewer('?file=docs/tall.kevo');
    await waitShown(viewer.page);
    assert.equal(await comparePixels(viewer.page, expected, [expected.height - 600, expected.height], ['End']), 'equal');
    await close(viewer);
  });

  test('?file=A&file=B opens both, in that order, the first shown', { skip: noTool }, async () => {
    const viewer = await openViewer('?file=docs/own-bottom-up.kevo&file=docs/own-truncated.kevo&file=docs/own.kevo');
    const shown = await waitShown(viewer.page);
    assert.match(shown.info, /File\s+own-bottom-up\.kevo/);
    await viewer.page.waitForFunction(() => document.querySelectorAll('#documents option').length === 3);
    assert.deepEqual(await viewer.page.$$eval('#documents option', (options) => options.map((o) => o.textContent)),
                     ['own-bottom-up.kevo', 'own-truncated.kevo', 'own.kevo']);
    assert.match((await waitShown(viewer.page)).info, /File\s+own-bottom-up\.kevo/);
    await close(viewer, ['/docs/own-truncated.kevo', '/docs/own.kevo']);
  });

  test('a linked page whose header is refused is not downloaded further, and its header is shown',
       { skip: noTool }, async () => {
    const viewer = await openViewer('?file=slow/huge.kevo');
    const shown = await waitShown(viewer.page);
    assert.equal(shown.state, 'error');
    assert.match(shown.message, /^huge\.kevo: the page is 40000 pixels wide, more than 29999/);
    assert.match(shown.info, /Size\s+40000 × \d+ pixels[^]*Resolution\s+200 × 150 dpi[^]*download stopped after/);
    assert.ok(hugeBody.sent < 64 << 20, `${hugeBody.sent} bytes sent`);
    await close(viewer);
  });

  const silent = [
    { name: 'a server that never answers', link: 'slow/silent.kevo' },
    { name: 'a server that stops in the middle of a file', link: 'slow/stalled.kevo' },
  ];
  for (const { name, link } of silent)
    test(`${name} is given up after the time limit, with a message`, async () => {
      const viewer = await openViewer(`?file=${link}&timeout=1`);
      const shown = await waitShown(viewer.page);
      assert.equal(shown.state, 'error');
      assert.equal(shown.message, `${link}: the server sent nothing for 1 s: gave up`);
      await close(viewer);
    });

  test('a server that sends a byte now and then is given up once the file cannot come at the slowest rate', async () => {
    const viewer = await openViewer('?file=slow/dribble.kevo&timeout=1');
    const started = Date.now();
    const shown = await waitShown(viewer.page);
    assert.equal(shown.state, 'error');
    assert.match(shown.message, /^slow\/dribble\.kevo: the server sent \d+ bytes in 2 s, less than 16 KiB a second: gave up$/);
    assert.ok(Date.now() - started < 10000, `${Date.now() - started} ms`);
    await close(viewer);
  });

  test('a page followed by endless data is shown, and the download stopped soon after the page\'s end',
       { skip: noTool }, async () => {
    const viewer = await openViewer('?file=slow/trailing.kevo');
    const shown = await waitShown(viewer.page);
    assert.equal(shown.state, 'shown', shown.message);
    assert.match(shown.info, /File size\s+download stopped after [\d,]+ bytes, past the page's end/);
    assert.ok(trailingBody.sent < 64 << 20, `${trailingBody.sent} bytes sent`);
    await close(viewer);
  });

  // Past the browser's timer limit (some 24 days) a time-out fired at once; it is held to 600 s.
  for (const timeout of ['3000000', 'Infinity'])
    test(`&timeout=${timeout} waits, as long as the longest wait allowed`, { skip: noTool }, async () => {
      const viewer = await openViewer(`?file=docs/own.kevo&timeout=${timeout}`);
      const shown = await waitShown(viewer.page);
      assert.equal(shown.state, 'shown', shown.message);
      await close(viewer, ['/docs/own.kevo']);
    });
});

describe('failures outside the codec', SUITE, () => {
  test('a codec worker that fails while it holds a request has its failure shown', async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    const [worker] = page.workers();
    await worker.evaluate(() => (self.onmessage = () => { throw new Error('the codec broke'); }));
    const shown = await openFiles(page, join(work, 'own.pbm'));
    assert.equal(shown.state, 'error');
    assert.match(shown.message, /^own\.pbm: the codec worker failed: .*the codec broke/);
    // The browser still logs the worker's error for a developer.
    assert.deepEqual(viewer.errors.splice(0), ['Uncaught Error: the codec broke']);
    await close(viewer);
  });

  test('a file the browser cannot read is reported', async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    await page.evaluate(() => {
      File.prototype.arrayBuffer = () => Promise.reject(new DOMException('the file went away', 'NotReadableError'));
    });
    const shown = await openFiles(page, join(work, 'own.pbm'));
    assert.equal(shown.state, 'error');
    assert.equal(shown.message, 'The files could not be read: the file went away');
    await close(viewer);
  });
});

describe('conversion and export', SUITE, () => {
  const conversions = [
    { name: 'a two-colour PNG with its resolution', input: 'own.png', tool: [] },
    { name: 'a grey PNG at threshold 100', input: 'grey.png', threshold: 100, tool: ['--threshold=100'] },
    { name: 'a grey PNG at threshold 0 (all white)', input: 'grey.png', threshold: 0, tool: ['--threshold=0'] },
    { name: 'a palette PNG at threshold 150', input: 'palette.png', threshold: 150, tool: ['--threshold=150'] },
    { name: 'grey levels in an RGB PNG at threshold 128', input: 'grey-rgb.png', threshold: 128, tool: ['--threshold=128'] },
    { name: 'a PBM', input: 'own.pbm', tool: [] },
  ];
  for (const { name, input, threshold, tool } of conversions)
    test(`${name}: the downloaded .kevo equals what kevo encode writes`, { skip: noTool }, async () => {
      const expected = join(work, `expected-${input}.kevo`);
      run(kevoTool, ['encode', ...tool, join(work, input), expected]);
      const viewer = await openViewer();
      if (threshold !== undefined)
        await viewer.page.$eval('#threshold', (slider, value) => (slider.value = value), threshold);
      const shown = await openFiles(viewer.page, join(work, input));
      assert.equal(shown.state, 'shown', shown.message);
      const saved = await download(viewer.page, '#save-kevo', input.replace(/\.\w+$/, '.kevo'));
      assert.ok(saved.equals(readFileSync(expected)), `${saved.length} bytes against ${readFileSync(expected).length}`);
      await close(viewer);
    });

  test('moving the threshold slider redraws a grey picture', async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    await openFiles(page, join(work, 'grey.png'));
    // The ink in the picture's top row, on screen at 100 %.
    const inkAt = async () => {
      await page.click('#actual-size');
      await settled(page);
      return page.evaluate(() => {
        const sheet = document.getElementById('sheet').getBoundingClientRect();
        const canvas = document.getElementById('canvas');
        const box = canvas.getBoundingClientRect();
        const data = canvas.getContext('2d').getImageData(Math.round(sheet.x - box.x), Math.round(sheet.y - box.y), 301, 1).data;
        return data.filter((_, i) => i % 4 === 0 && data[i] === 0).length;
      });
    };
    assert.equal(await page.$eval('#convert', (section) => section.hidden), false);
    const before = await inkAt();
    await page.evaluate(() => (document.body.dataset.state = 'busy'));
    await page.$eval('#threshold', (slider) => { slider.value = 200; slider.dispatchEvent(new Event('input')); });
    await waitShown(page);
    const afterwards = await inkAt();
    // The ramp runs from black to white over 301 columns: about 128/255 and 200/255 of it is ink.
    assert.ok(Math.abs(before - 151) <= 2 && Math.abs(afterwards - 236) <= 2, `${before} then ${afterwards} ink pixels`);
    await close(viewer);
  });

  const exports = [
    { name: 'a top-down page', file: 'docs/own.kevo', upright: (pbm) => pbm, orientation: /0 \(top-down\)/ },
    { name: 'a bottom-up page, upright as shown', file: 'docs/own-bottom-up.kevo', upright: flipRows,
      orientation: /2 \(stored bottom-up, shown upright\)/ },
  ];
  for (const { name, file, upright, orientation } of exports)
    test(`PNG export of ${name} has the page's pixels`, { skip: noTool }, async () => {
      const viewer = await openViewer();
      const shown = await openFiles(viewer.page, join(work, file));
      assert.match(shown.info, new RegExp(`Orientation\\s+${orientation.source}`));
      // On screen upright, and saved as shown.
      assert.equal(await comparePixels(viewer.page, upright(readPbm(join(work, 'own.pbm')))), 'equal');
      const png = await download(viewer.page, '#save-png', file.split('/').pop().replace('.kevo', '.png'));
      const back = join(work, 'exported.pbm');
      writeFileSync(join(work, 'exported.png'), png);
      run(kevoTool, ['encode', join(work, 'exported.png'), join(work, 'exported.kevo')]);
      run(kevoTool, ['decode', join(work, 'exported.kevo'), back]);
      const expected = upright(readPbm(join(work, 'own.pbm')));
      const got = readPbm(back);
      assert.deepEqual([got.width, got.height], [expected.width, expected.height]);
      assert.ok(Buffer.from(got.bits).equals(Buffer.from(expected.bits)), 'the exported pixels differ');
      await close(viewer);
    });
});

describe('zoom and pan', SUITE, () => {
  // The page's box on screen and the viewport's, after the next frame has applied the transform.
  const boxes = async (page) => {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    return page.evaluate(() => {
      const sheet = document.getElementById('sheet').getBoundingClientRect();
      const viewport = document.getElementById('viewport');
      const { x, y } = viewport.getBoundingClientRect();
      return { x: sheet.x, y: sheet.y, width: sheet.width, viewport: { x, y, width: viewport.clientWidth } };
    });
  };
  // Where the page point under `at` is after a gesture, given the boxes before and after it.
  const drift = (before, after, at) => {
    const scale = after.width / before.width;
    return Math.hypot(after.x + (at.x - before.x) * scale - at.x, after.y + (at.y - before.y) * scale - at.y);
  };

  test('fit width, 100 % and a wheel step that keeps the point under the cursor', { skip: noCorpus }, async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    await openFiles(page, join(corpus, 'kevo/ccitt1.kevo'));
    await page.click('#fit-width');
    let box = await boxes(page);
    assert.ok(Math.abs(box.width - box.viewport.width) < 1, `fit width: ${box.width} in ${box.viewport.width}`);
    await page.click('#actual-size');
    box = await boxes(page);
    assert.ok(Math.abs(box.width - 1728) < 1);
    assert.equal(await page.$eval('#zoom-level', (z) => z.textContent), '100 %');
    const at = { x: box.viewport.x + 300, y: box.viewport.y + 200 };
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel({ deltaY: -200 });
    const zoomed = await boxes(page);
    assert.ok(zoomed.width / box.width > 1.2, `scale ${zoomed.width / box.width}`);
    assert.ok(drift(box, zoomed, at) < 1.5);
    await close(viewer);
  });

  test('dragging pans, two fingers pinch about their midpoint', { skip: noCorpus }, async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    await openFiles(page, join(corpus, 'kevo/ccitt1.kevo'));
    await page.click('#actual-size');
    const box = await boxes(page);
    const from = { x: box.viewport.x + 400, y: box.viewport.y + 300 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x - 120, from.y - 90, { steps: 4 });
    await page.mouse.up();
    const dragged = await boxes(page);
    assert.ok(Math.abs(dragged.x - (box.x - 120)) < 1 && Math.abs(dragged.y - (box.y - 90)) < 1,
              `moved by ${dragged.x - box.x}, ${dragged.y - box.y}`);
    const mid = { x: from.x, y: from.y };
    const one = await page.touchscreen.touchStart(mid.x - 50, mid.y);
    const two = await page.touchscreen.touchStart(mid.x + 50, mid.y);
    for (let step = 1; step <= 5; step++) {
      await one.move(mid.x - 50 - 10 * step, mid.y);
      await two.move(mid.x + 50 + 10 * step, mid.y);
    }
    await one.end();
    await two.end();
    const pinched = await boxes(page);
    const scale = pinched.width / dragged.width;
    assert.ok(scale > 1.5 && scale < 2.5, `scale ${scale}`);
    assert.ok(drift(dragged, pinched, mid) < 3, `the midpoint drifted by ${drift(dragged, pinched, mid)}`);
    await close(viewer);
  });

  test('zoomed out, every level shows the share of ink, a bottom-up page upright', { skip: noTool }, async () => {
    // Stored: 1000 black rows above 2000 of a one-pixel checkerboard (half ink), bottom-up; so
    // shown: the checkerboard above, black below.
    sh(`pbmmake -black 4096 1000 > black.pbm && pbmmake -gray 4096 2000 > checks.pbm &&
        pnmcat -tb black.pbm checks.pbm > halves.pbm`);
    run(kevoTool, ['encode', '--orientation=2', join(work, 'halves.pbm'), join(work, 'docs/halves.kevo')]);
    const viewer = await openViewer();
    const { page } = viewer;
    await openFiles(page, join(work, 'docs/halves.kevo'));
    await page.click('#actual-size');
    let presses = 0;
    // Zoom-out presses (× 0.8 each) for levels 1 (2 × 2 pixels as one), 2 and 4 (an overview).
    for (const [steps, level] of [[4, 1], [7, 2], [13, 4]]) {
      for (; presses < steps; presses++) await page.keyboard.press('-');
      await settled(page);
      const grey = await colourAt(page, 2048, 1000);
      const black = await colourAt(page, 2048, 2400);
      assert.ok(grey.every((c) => Math.abs(c - 128) <= 12), `level ${level}: the checkerboard shows as ${grey}`);
      assert.ok(black.every((c) => c <= 12), `level ${level}: the black rows show as ${black}`);
    }
    await close(viewer);
  });
});
