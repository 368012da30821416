// The viewer in a real browser: Debian's chromium, headless, driven by puppeteer-core, with the
// built folder (KEVO_VIEWER_DIR, default build/wasm/viewer) served from 127.0.0.1. Pages of our
// own are made at test time with netpbm and the kevo tool (KEVO_TOOL, default
// build/release/tools/kevo); corpus pages come from ../shared/corpus beside the source tree.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32 } from 'node:zlib';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
const sourceRoot = resolve(here, '../..');
const viewerDir = resolve(process.env.KEVO_VIEWER_DIR ?? join(sourceRoot, 'build/wasm/viewer'));
const kevoTool = resolve(process.env.KEVO_TOOL ?? join(sourceRoot, 'build/release/tools/kevo'));
const corpus = process.env.KEVO_CORPUS_DIR || resolve(sourceRoot, '../shared/corpus');
const artefacts = resolve(process.env.KEVO_WEB_ARTEFACTS ?? join(sourceRoot, 'build/web-test'));
const chromium = process.env.KEVO_CHROMIUM ?? '/usr/bin/chromium';
const haveTool = existsSync(kevoTool);
const noTool = !haveTool && `no kevo tool at ${kevoTool} (build the release preset first)`;
const haveCorpus = existsSync(join(corpus, 'kevo/ccitt1.kevo'));
const noCorpus = !haveCorpus && `no corpus at ${corpus}`;
// CI sets KEVO_REQUIRE_CORPUS=1: there a missing corpus fails the run instead of passing unnoticed.
if (noCorpus && process.env.KEVO_REQUIRE_CORPUS === '1') throw new Error(`KEVO_REQUIRE_CORPUS: ${noCorpus}`);
const suite = { timeout: 120000 }; // a browser that stops answering fails the suite rather than hanging it

let work; // this run's temporary folder: made pages, downloads, the browser's profile
let server;
let origin;
let browser;
let served = []; // every path the server was asked for, in order

const run = (command, args, options = {}) => execFileSync(command, args, { maxBuffer: 1 << 28, ...options });
const sh = (script) => run('sh', ['-c', script], { cwd: work });

// A raw PBM as {width, height, bits}: packed rows, 1 = black, the header "P4\n<w> <h>\n".
function readPbm(path) {
  const bytes = readFileSync(path);
  const header = /^P4\s+(\d+)\s+(\d+)\s/.exec(bytes.subarray(0, 40).toString('latin1'));
  assert.ok(header, `${path} is not a raw PBM`);
  const [text, width, height] = [header[0], Number(header[1]), Number(header[2])];
  return { width, height, bits: bytes.subarray(text.length) };
}

// A PNG chunk: length, type, data and the CRC of type and data.
function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function flipRows({ width, height, bits }) {
  const rowBytes = (width + 7) >> 3;
  const flipped = Buffer.alloc(bits.length);
  for (let y = 0; y < height; y++) bits.copy(flipped, (height - 1 - y) * rowBytes, y * rowBytes, (y + 1) * rowBytes);
  return { width, height, bits: flipped };
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };

// The built folder at /, the made pages at /docs/.
function serve(request, response) {
  const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  served.push(request.url);
  const file = path.startsWith('/docs/') ? join(work, 'docs', path.slice(6)) : join(viewerDir, path === '/' ? 'index.html' : path);
  if (path.includes('..') || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
  response.end(readFileSync(file));
}

before(async () => {
  assert.ok(existsSync(join(viewerDir, 'index.html')), `no viewer at ${viewerDir}: cmake --preset wasm && cmake --build --preset wasm`);
  work = mkdtempSync(join(tmpdir(), 'kevo-viewer-'));
  mkdirSync(join(work, 'docs'));
  mkdirSync(join(work, 'downloads'));
  // Our own page: three lines of text from pbmtext in a black frame, at a width that is not a
  // multiple of 8.
  sh(`printf 'kevo viewer test page\\nodd width, 1 = black\\nthe quick brown fox 0123456789\\n' | pbmtext -builtin fixed |
      pnmpad -black -left 5 -right 6 -top 4 -bottom 7 > own.pbm`);
  sh('pgmramp -lr 301 23 | pnmtopng > grey.png');
  sh("pgmramp -lr 256 8 | pgmtoppm '#204080-#f0e0a0' | pnmtopng > palette.png");
  // Grey levels in an RGB picture: the tool takes their luma, which is not always the level.
  sh('pgmramp -lr 256 8 | pgmtoppm black-white | pnmtopng -force > grey-rgb.png');
  // 7874 pixels per metre: 200 dpi, which the conversion must keep.
  sh("pnmtopng -size '7874 7874 1' own.pbm > own.png");
  if (haveTool) {
    run(kevoTool, ['encode', '--xres=200', '--yres=150', join(work, 'own.pbm'), join(work, 'docs/own.kevo')]);
    run(kevoTool, ['encode', '--orientation=2', join(work, 'own.pbm'), join(work, 'docs/own-bottom-up.kevo')]);
    const whole = readFileSync(join(work, 'docs/own.kevo'));
    writeFileSync(join(work, 'docs/own-truncated.kevo'), whole.subarray(0, 28 + Math.floor((whole.length - 28) * 0.6)));
    writeFileSync(join(work, 'docs/own-header-cut.kevo'), whole.subarray(0, 20));
    const empty = Buffer.from(whole);
    empty.writeUInt16LE(0, 10); // width 0
    writeFileSync(join(work, 'docs/own-no-width.kevo'), empty);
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
}, suite);

after(async () => {
  await browser?.close();
  server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Opens the viewer and waits until it has started: page, script and codec loaded. Every request
// the page makes and every path the server is asked for is recorded; `close` checks that none
// came after the start.
async function openViewer(query = '') {
  const page = await browser.newPage();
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
    served: () => served.slice(),
    laterRequests: () => [...requests.filter(({ url, later }) => later && remote(url)).map(({ url }) => url),
                          ...served.slice(startup)],
  };
}

async function close(viewer) {
  const later = viewer.laterRequests();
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
  }));
}

async function openFiles(page, ...paths) {
  const input = await page.$('#file-input');
  await page.evaluate(() => (document.body.dataset.state = 'busy'));
  await input.uploadFile(...paths);
  return waitShown(page);
}

// Compares the canvas with a PBM's first `rows` rows; 'equal' or where they first differ.
function comparePixels(page, { width, height, bits }, rows = height) {
  return page.evaluate((encoded, width, height, rows) => {
    const bits = Uint8Array.from(atob(encoded), (c) => c.charCodeAt(0));
    const canvas = document.getElementById('canvas');
    if (canvas.width !== width || canvas.height !== height) return `canvas ${canvas.width} × ${canvas.height}`;
    if (rows === 0) return 'equal';
    const data = canvas.getContext('2d').getImageData(0, 0, width, rows).data;
    const rowBytes = (width + 7) >> 3;
    for (let y = 0; y < rows; y++)
      for (let x = 0; x < width; x++) {
        const ink = (bits[y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
        const level = ink ? 0 : 255;
        const i = (y * width + x) * 4;
        if (data[i] !== level || data[i + 1] !== level || data[i + 2] !== level || data[i + 3] !== 255)
          return `pixel (${x}, ${y}) is ${data.slice(i, i + 4).join(',')}, the PBM has ${ink}`;
      }
    return 'equal';
  }, Buffer.from(bits).toString('base64'), width, height, rows);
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

describe('opening pages', suite, () => {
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
    test(`${name}: the canvas holds the PBM's pixels, the panel its size and resolution`, { skip }, async () => {
      const viewer = await openViewer();
      const shown = await openFiles(viewer.page, file());
      const expected = readPbm(pbm());
      assert.equal(shown.state, 'shown', shown.message);
      assert.equal(await comparePixels(viewer.page, expected), 'equal');
      assert.match(shown.info, new RegExp(`${expected.width} × ${expected.height} pixels`));
      assert.match(shown.info, new RegExp(resolution));
      assert.match(shown.info, /Palette\s+0 = #FFFFFF, 1 = #000000/);
      assert.match(shown.info, new RegExp(`${readFileSync(file()).length.toLocaleString('en')} bytes`));
      // The screenshot for a person to look at: a corpus letter, else our own page.
      if (name === (haveCorpus ? 'ccitt1.kevo' : 'own.kevo')) {
        mkdirSync(artefacts, { recursive: true });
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
    const paths = new Set(viewer.served().map((url) => url.split('?')[0]));
    assert.deepEqual([...paths].sort(), ['/docs/own.kevo', '/index.html', '/kevo.js', '/kevo.wasm']);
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
      const paths = new Set(viewer.served().map((url) => url.split('?')[0]));
      assert.deepEqual([...paths].sort(), ['/index.html', '/kevo.js', '/kevo.wasm']);
      await close(viewer);
    });

  test('a file name is shown as text wherever it appears, never as markup', async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    const name = '<img src=x onerror="document.title=1">.pbm';
    await page.evaluate((name, data) => {
      document.body.dataset.state = 'busy';
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
      document.getElementById('viewport').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, name, readFileSync(join(work, 'own.pbm')).toString('base64'));
    const shown = await waitShown(page);
    assert.ok(shown.info.includes(`File\t${name}`) || shown.info.includes(`File\n${name}`), shown.info);
    assert.ok(shown.message.startsWith(name), shown.message);
    assert.equal(await page.$$eval('img', (images) => images.length), 0);
    assert.equal(await page.$eval('#documents option', (option) => option.textContent), name);
    await close(viewer);
  });

  test('closing the last page gives up the canvas\'s pixels', async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    await openFiles(page, join(work, 'own.pbm'));
    await page.click('#close-document');
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    assert.deepEqual(await page.$eval('#canvas', (c) => [c.width, c.height]), [0, 0]);
    await close(viewer);
  });

  test('dropped files become a list to step through and to close', { skip: noTool }, async () => {
    const viewer = await openViewer();
    const { page } = viewer;
    const files = ['docs/own.kevo', 'own.pbm'].map((f) => ({ name: f.split('/').pop(), data: readFileSync(join(work, f)).toString('base64') }));
    await page.evaluate((files) => {
      document.body.dataset.state = 'busy';
      const transfer = new DataTransfer();
      for (const { name, data } of files) transfer.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
      document.getElementById('viewport').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, files);
    let shown = await waitShown(page);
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
    await close(viewer);
  });
});

describe('damaged and foreign files', suite, () => {
  test('a truncated file shows the rows that decoded and says where it stopped', { skip: noTool }, async () => {
    const viewer = await openViewer();
    const shown = await openFiles(viewer.page, join(work, 'docs/own-truncated.kevo'));
    const expected = readPbm(join(work, 'own.pbm'));
    const rows = Number(shown.rowsDecoded);
    assert.ok(rows > 0 && rows < expected.height, `rows decoded: ${shown.rowsDecoded}`);
    assert.match(shown.message, new RegExp(`damaged: ${rows} of ${expected.height} rows decoded, stopped at row ${rows + 1} \\(.*truncated`));
    assert.equal(await comparePixels(viewer.page, expected, rows), 'equal');
    assert.equal(await viewer.page.$eval('#lost', (lost) => getComputedStyle(lost).display), 'block');
    await close(viewer);
  });

  const refused = [
    { name: 'a header cut short', file: 'docs/own-header-cut.kevo', message: /own-header-cut\.kevo: .+/, skip: noTool },
    { name: 'a header of width 0', file: 'docs/own-no-width.kevo', message: /the page is empty \(0 × \d+ pixels\)/,
      skip: noTool },
    { name: 'a PBM cut short', file: 'docs/own-cut.pbm', message: /own-cut\.pbm: the PBM is truncated/ },
    { name: 'bytes of no known kind', file: 'docs/noise.bin', message: /not a KEVO, PBM or picture file/ },
    { name: 'a PNG claiming 100000 × 100000 pixels', file: 'docs/bomb.png',
      message: /bomb\.png: the page \(100000 × 100000\) is larger than a browser canvas can hold/ },
  ];
  for (const { name, file, message, skip } of refused)
    test(`${name}: a message and no page`, { skip }, async () => {
      const viewer = await openViewer();
      const shown = await openFiles(viewer.page, join(work, file));
      assert.equal(shown.state, 'error');
      assert.match(shown.message, message);
      assert.equal(await viewer.page.$eval('#save-png', (b) => b.disabled), true);
      await close(viewer);
    });
});

describe('failures outside the codec', suite, () => {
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

describe('conversion and export', suite, () => {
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
    const inkAt = () => page.evaluate(() => {
      const data = document.getElementById('canvas').getContext('2d').getImageData(0, 0, 301, 1).data;
      return data.filter((_, i) => i % 4 === 0 && data[i] === 0).length;
    });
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
      assert.equal(await viewer.page.$eval('#page', (p) => p.classList.contains('bottom-up')), upright === flipRows);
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

describe('zoom and pan', suite, () => {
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
});
