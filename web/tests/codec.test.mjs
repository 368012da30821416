// kevo-codec in Node: the built package folder (KEVO_CODEC_DIR, default build/wasm/codec)
// against the kevo tool (KEVO_TOOL, default build/release/tools/kevo), and its npm tarball
// installed offline into an empty folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { corpus, damaged, kevoTool, makeOwnPage, noCommand, noCorpus, noTool, readPbm, run, sourceRoot, truncated } from './fixtures.mjs';

const codecDir = resolve(process.env.KEVO_CODEC_DIR ?? join(sourceRoot, 'build/wasm/codec'));
const version = /project\(kevo VERSION ([0-9.]+)/.exec(readFileSync(join(sourceRoot, 'CMakeLists.txt'), 'utf8'))[1];

let work;
let codec;
let page; // own.pbm as {width, height, bits}
const file = (name) => join(work, name);
const bytesOf = (name) => readFileSync(file(name));

before(async () => {
  assert.ok(existsSync(join(codecDir, 'kevo_codec.js')), `no codec at ${codecDir}: cmake --preset wasm && cmake --build --preset wasm`);
  codec = await import(pathToFileURL(join(codecDir, 'kevo_codec.js')));
  work = mkdtempSync(join(tmpdir(), 'kevo-codec-'));
  page = readPbm(makeOwnPage(work));
  if (noTool) return;
  run(kevoTool, ['encode', '--xres=200', '--yres=150', file('own.pbm'), file('own.kevo')]);
  run(kevoTool, ['encode', '--orientation=2', file('own.pbm'), file('own-bottom-up.kevo')]);
  writeFileSync(file('own-truncated.kevo'), truncated(bytesOf('own.kevo')));
  damaged(bytesOf('own.kevo'), file('own-damaged.kevo'), file('scratch.pbm'));
  const wide = Buffer.from(bytesOf('own.kevo'));
  wide.writeUInt16LE(40000, 10);
  writeFileSync(file('own-too-wide.kevo'), wide);
});

after(() => work && rmSync(work, { recursive: true, force: true }));

test('the codec\'s version is the project\'s', () => assert.equal(codec.version, version));

describe('kevo-codec', { skip: noTool }, () => {
  test('probe and decode give the header and the kevo tool\'s pixels', () => {
    const cases = [
      { name: 'own.kevo', resolution: [200, 150], orientation: 0 },
      { name: 'own-bottom-up.kevo', resolution: [300, 300], orientation: 2 },
    ];
    for (const { name, resolution, orientation } of cases) {
      const facts = { width: page.width, height: page.height, xResolution: resolution[0], yResolution: resolution[1],
                      orientation, palette: [[255, 255, 255], [0, 0, 0]] };
      assert.deepEqual(codec.probe(bytesOf(name)), facts, name);
      const image = codec.decode(bytesOf(name));
      assert.deepEqual({ ...image, rows: undefined }, { ...facts, rowBytes: (page.width + 7) >> 3, rows: undefined,
                                                        status: codec.Status.OK, rowsDecoded: page.height, rowsExact: page.height });
      run(kevoTool, ['decode', file(name), file('decoded.pbm')]);
      assert.ok(Buffer.from(image.rows).equals(readPbm(file('decoded.pbm')).bits), `${name}: the rows differ`);
    }
  });

  test('encode writes the bytes kevo encode writes, and keeps a palette', () => {
    const cases = [
      { settings: {}, tool: [] },
      { settings: { xResolution: 200, yResolution: 150, orientation: 2 }, tool: ['--xres=200', '--yres=150', '--orientation=2'] },
    ];
    for (const { settings, tool } of cases) {
      run(kevoTool, ['encode', ...tool, file('own.pbm'), file('expected.kevo')]);
      const made = codec.encode(page.bits, { width: page.width, height: page.height, ...settings });
      assert.ok(Buffer.from(made).equals(bytesOf('expected.kevo')), `settings ${JSON.stringify(settings)}`);
    }
    // Rows with padding between them, and two colours of the caller's.
    const rowBytes = (page.width + 7) >> 3;
    const stride = rowBytes + 3;
    const padded = new Uint8Array(stride * page.height).fill(0xa5);
    for (let y = 0; y < page.height; y++) padded.set(page.bits.subarray(y * rowBytes, (y + 1) * rowBytes), y * stride);
    const palette = [[0x20, 0x40, 0x80], [0xf0, 0xe0, 0xa0]];
    const back = codec.decode(codec.encode(padded, { width: page.width, height: page.height, stride, palette }));
    assert.deepEqual(back.palette, palette);
    assert.ok(Buffer.from(back.rows).equals(page.bits));
  });

  test('failures throw KevoError with the status, the header and which rows are exact', () => {
    const { Status } = codec;
    const cases = [
      { name: 'no KEVO file', bytes: () => Buffer.from('neither a page nor a picture'), status: Status.ERROR_NOT_KEVO, header: false },
      { name: 'a header cut short', bytes: () => bytesOf('own.kevo').subarray(0, 20), status: Status.ERROR_FILE_READ, header: true },
      { name: 'a header claiming 40000 pixels a row', bytes: () => bytesOf('own-too-wide.kevo'), status: Status.ERROR_UNSUPPORTED,
        header: true, width: 40000 },
      { name: 'a truncated stream', bytes: () => bytesOf('own-truncated.kevo'), status: Status.ERROR_FILE_READ, header: true,
        partial: 'exact' },
      { name: 'damaged data', bytes: () => bytesOf('own-damaged.kevo'), status: Status.ERROR_BAD_STREAM, header: true,
        partial: 'doubtful' },
    ];
    for (const { name, bytes, status, header, width = page.width, partial } of cases) {
      const error = (() => {
        try {
          codec.decode(bytes());
        } catch (thrown) {
          return thrown;
        }
        assert.fail(`${name}: decoded`);
      })();
      assert.ok(error instanceof codec.KevoError, name);
      assert.equal(error.status, status, name);
      assert.equal(error.message, codec.statusText(status));
      assert.equal(error.header?.width, header ? width : undefined, name);
      if (!partial) continue;
      const image = codec.decode(bytes(), { partial: true });
      assert.equal(image.status, status);
      assert.ok(image.rowsDecoded > 0 && image.rowsDecoded < page.height, `${name}: ${image.rowsDecoded} rows`);
      assert.equal(image.rowsExact, partial === 'exact' ? image.rowsDecoded : 0, name);
      assert.deepEqual([error.rowsDecoded, error.rowsExact], [image.rowsDecoded, image.rowsExact]);
      const top = image.rowsDecoded * image.rowBytes;
      if (partial === 'exact') assert.ok(Buffer.from(image.rows.subarray(0, top)).equals(page.bits.subarray(0, top)));
      assert.ok(image.rows.subarray(top).every((byte) => byte === 0), `${name}: undecoded rows not colour 0`);
    }
    assert.throws(() => codec.decode('QBVX'), TypeError);
    assert.throws(() => codec.encode(page.bits, { width: 8.5, height: 2 }), TypeError);
  });

  test('decode refuses a page of more pixels than maxPixels, by default one that a few bytes claim', () => {
    const { Status } = codec;
    const pixels = page.width * page.height;
    // The page's own stream under a header claiming the largest page: 29999 × 65535.
    const claim = Buffer.from(bytesOf('own.kevo'));
    claim.writeUInt16LE(29999, 10);
    claim.writeUInt16LE(65535, 12);
    const refusals = [
      { bytes: claim, options: {}, size: [29999, 65535] },
      { bytes: claim, options: { partial: true, overview: true }, size: [29999, 65535] },
      { bytes: bytesOf('own.kevo'), options: { maxPixels: pixels - 1 }, size: [page.width, page.height] },
      { bytes: bytesOf('own.kevo'), options: { maxPixels: 0 }, size: [page.width, page.height] },
    ];
    for (const { bytes, options, size } of refusals) {
      const started = performance.now();
      assert.throws(() => codec.decode(bytes, options), (error) => {
        assert.ok(error instanceof codec.KevoError);
        assert.equal(error.status, Status.ERROR_TOO_LARGE);
        assert.deepEqual([error.header.width, error.header.height], size);
        assert.match(error.message, new RegExp(`${size[0]} x ${size[1]} pixels are more than maxPixels=`));
        return true;
      }, JSON.stringify(options));
      assert.ok(performance.now() - started < 1000, 'refused only after decoding');
    }
    assert.ok(codec.DEFAULT_MAX_PIXELS >= 5000 * 7100 && codec.DEFAULT_MAX_PIXELS < 29999 * 65535);
    for (const maxPixels of [pixels, Infinity])
      assert.equal(codec.decode(bytesOf('own.kevo'), { maxPixels }).status, Status.OK, String(maxPixels));
    for (const maxPixels of [-1, 1.5, 2 ** 60])
      assert.throws(() => codec.decode(bytesOf('own.kevo'), { maxPixels }),
                    (error) => error instanceof codec.KevoError && error.status === Status.ERROR_INVALID_ARGUMENT, String(maxPixels));
    for (const maxPixels of ['1000', null, NaN, 10n])
      assert.throws(() => codec.decode(bytesOf('own.kevo'), { maxPixels }), TypeError, String(maxPixels));
  });

  test('decode writes into the caller\'s rows when given them, every byte of the page', () => {
    const { Status } = codec;
    // Blank rows at the top, between rows with ink and at the bottom: the codec hands over only
    // those with ink, so the others must be cleared in the caller's bytes.
    const [width, height] = [37, 12];
    const rowBytes = (width + 7) >> 3;
    const rows = new Uint8Array(rowBytes * height);
    for (const y of [2, 3, 7, 9]) rows.fill(0x3c, y * rowBytes, (y + 1) * rowBytes - 1);
    const file = codec.encode(rows, { width, height });
    const size = rows.length;
    const into = new Uint8Array(size + 5).fill(0xa5);
    const image = codec.decode(file, { into });
    assert.equal(image.rows.buffer, into.buffer);
    assert.ok(Buffer.from(image.rows).equals(Buffer.from(rows)));
    assert.ok(into.subarray(size).every((byte) => byte === 0xa5), 'bytes past the rows written');
    // Given by a function of the size; undefined from it is a new array.
    const sizes = [];
    const given = codec.decode(file, { into: (wanted) => (sizes.push(wanted), into.fill(0xa5)) });
    assert.equal(given.rows.buffer, into.buffer);
    assert.ok(Buffer.from(given.rows).equals(Buffer.from(rows)));
    assert.notEqual(codec.decode(file, { into: () => undefined }).rows.buffer, into.buffer);
    assert.deepEqual(sizes, [size]);
    // The rows below a cut are colour 0 there too.
    const cut = codec.decode(bytesOf('own-truncated.kevo'), { partial: true, into: new Uint8Array(page.bits.length).fill(0xa5) });
    const top = cut.rowsDecoded * cut.rowBytes;
    assert.ok(Buffer.from(cut.rows.subarray(0, top)).equals(page.bits.subarray(0, top)));
    assert.ok(cut.rows.subarray(top).every((byte) => byte === 0), 'undecoded rows not colour 0');
    assert.throws(() => codec.decode(file, { into: new Uint8Array(size - 1) }),
                  (error) => error instanceof codec.KevoError && error.status === Status.ERROR_BUFFER_TOO_SMALL && error.header.width === width);
    for (const wrong of [new Uint16Array(size), [0, 0], () => new ArrayBuffer(size)])
      assert.throws(() => codec.decode(file, { into: wrong }), TypeError);
  });

  test('encode refuses a palette that is not two entries of three integers 0 to 255', () => {
    const { Status } = codec;
    const settings = { width: page.width, height: page.height };
    const bad = [[[300, 2, 3], [0, 0, 0]], [[-1, 0.5, 'x'], [0, 0, 0]], 'ab', ['abc', 'def'], [[1, 2, 3]],
                 [[1, 2, 3], [4, 5]], [[1, 2, 3], [4, 5, 6], [7, 8, 9]], [[1, 2, 3], [4, 5, 6, 7]],
                 [[1, 2, NaN], [4, 5, 6]], [[1, 2, '3'], [4, 5, 6]], { 0: [1, 2, 3], 1: [4, 5, 6], length: 2 }, 42];
    for (const palette of bad)
      assert.throws(() => codec.encode(page.bits, { ...settings, palette }), (error) => {
        assert.ok(error instanceof codec.KevoError, JSON.stringify(palette));
        assert.equal(error.status, Status.ERROR_INVALID_ARGUMENT);
        assert.match(error.message, /^palette must be two \[r, g, b\] colours of integers 0 to 255/);
        return true;
      });
    // The edges of the range, and typed arrays for the entries.
    for (const palette of [[[0, 0, 0], [255, 255, 255]], [new Uint8Array([255, 128, 0]), Uint8Array.of(1, 2, 3)]])
      assert.deepEqual(codec.probe(codec.encode(page.bits, { ...settings, palette })).palette, palette.map((entry) => [...entry]));
  });

  test('every corpus page: decode gives the PBM\'s pixels, encode the saved file\'s bytes', { skip: noCorpus }, () => {
    const names = readdirSync(join(corpus, 'kevo')).filter((name) => name.endsWith('.kevo'));
    assert.ok(names.length > 0);
    for (const name of names) {
      const saved = readFileSync(join(corpus, 'kevo', name));
      const expected = readPbm(join(corpus, name.replace(/\.kevo$/, '.pbm')));
      const image = codec.decode(saved);
      assert.deepEqual([image.width, image.height], [expected.width, expected.height], name);
      assert.ok(Buffer.from(image.rows).equals(expected.bits), `${name}: the pixels differ`);
      const { width, height, xResolution, yResolution, orientation, palette } = image;
      const encoded = codec.encode(expected.bits, { width, height, xResolution, yResolution, orientation, palette });
      assert.ok(Buffer.from(encoded).equals(saved), `${name}: the bytes differ`);
    }
  });

  test('overviews count the 1-bits of each block, then halve down to 256 pixels or less', () => {
    // 4200 × 9: the first 16 pixels of row 0 and the last 24 of row 8 set, nothing else.
    const rowBytes = 525;
    const rows = new Uint8Array(rowBytes * 9);
    rows.set([0xff, 0xff]);
    rows.set([0xff, 0xff, 0xff], 8 * rowBytes + 522);
    const levels = codec.overviews(rows, 4200, 9);
    assert.deepEqual(levels.map(({ block, width, height }) => [block, width, height]), [[8, 525, 2], [16, 263, 1], [32, 132, 1]]);
    const [first, second, third] = levels.map(({ counts }) => counts);
    const at = (counts, indices) => indices.map((i) => counts[i]);
    assert.deepEqual(at(first, [0, 1, 2, rowBytes + 521, rowBytes + 522, rowBytes + 524]), [8, 8, 0, 0, 8, 8]);
    // Means of 2 × 2, rounded; a block cut by the edge counts its missing pixels as 0.
    assert.deepEqual(at(second, [0, 1, 260, 261, 262]), [4, 0, 0, 4, 2]);
    assert.deepEqual(at(third, [0, 130, 131]), [1, 1, 1]);
    assert.equal(second.reduce((sum, count) => sum + count), 10);
  });

  test('overviews of a page with blank bands: the decode\'s and the rows\' equal counting and halving done plainly', () => {
    // 4100 × 100, ink only in row 9, rows 40 to 47 and row 99, so that a reduction meets pairs
    // of blocks with ink in the lower only, in the upper only and a last block with no pair.
    const [width, height, rowBytes] = [4100, 100, 513];
    const rows = new Uint8Array(rowBytes * height);
    for (const y of [9, 40, 41, 42, 43, 44, 45, 46, 47, 99]) {
      for (let x = 0, state = y + 1; x < rowBytes; x++) {
        state = (Math.imul(state, 1103515245) + 12345) >>> 0;
        rows[y * rowBytes + x] = state >>> 24;
      }
      rows[y * rowBytes + rowBytes - 1] &= 0xf0;
    }
    const expected = [];
    let [levelWidth, levelHeight] = [rowBytes, Math.ceil(height / 8)];
    let counts = new Uint8Array(levelWidth * levelHeight);
    rows.forEach((byte, i) => {
      counts[Math.floor(i / rowBytes / 8) * rowBytes + (i % rowBytes)] += [...byte.toString(2)].filter((bit) => bit === '1').length;
    });
    for (;;) {
      expected.push([levelWidth, levelHeight, counts]);
      if (Math.max(levelWidth, levelHeight) <= 256) break;
      const [halfWidth, halfHeight] = [Math.ceil(levelWidth / 2), Math.ceil(levelHeight / 2)];
      const at = (x, y) => (x < levelWidth && y < levelHeight ? counts[y * levelWidth + x] : 0);
      const half = new Uint8Array(halfWidth * halfHeight);
      for (let y = 0; y < halfHeight; y++)
        for (let x = 0; x < halfWidth; x++)
          half[y * halfWidth + x] = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) >> 2;
      [levelWidth, levelHeight, counts] = [halfWidth, halfHeight, half];
    }
    assert.equal(expected.length, 3);
    const decoded = codec.decode(codec.encode(rows, { width, height }), { overview: true });
    assert.ok(Buffer.from(decoded.rows).equals(Buffer.from(rows)));
    for (const levels of [decoded.overview, codec.overviews(rows, width, height)])
      assert.deepEqual(levels.map(({ width: w, height: h, counts: c }) => [w, h, Buffer.from(c)]),
                       expected.map(([w, h, c]) => [w, h, Buffer.from(c)]));
  });

  test(`npm pack makes kevo-codec-${version}.tgz, which installs offline into an empty folder and decodes a page`, { skip: noCommand('npm') }, () => {
    const env = { ...process.env, npm_config_cache: file('npm-cache'), npm_config_update_notifier: 'false' };
    const packed = run('npm', ['pack', '--silent', '--pack-destination', work, codecDir], { env, encoding: 'utf8' }).trim();
    assert.equal(packed.split('\n').pop(), `kevo-codec-${version}.tgz`);
    const project = file('project');
    mkdirSync(project);
    writeFileSync(join(project, 'package.json'), '{"name": "kevo-user", "version": "1.0.0", "type": "module"}\n');
    run('npm', ['install', '--offline', '--no-audit', '--no-fund', '--silent', file(packed)], { cwd: project, env });
    const installed = JSON.parse(readFileSync(join(project, 'node_modules/kevo-codec/package.json'), 'utf8'));
    assert.equal(installed.version, version);
    assert.equal(installed.dependencies, undefined);
    assert.ok(existsSync(join(project, 'node_modules/kevo-codec', installed.types)));
    const script = `import { readFileSync, writeFileSync } from 'node:fs';
      import { decode } from 'kevo-codec';
      const { width, height, rows } = decode(readFileSync(${JSON.stringify(file('own.kevo'))}));
      writeFileSync('page.pbm', Buffer.concat([Buffer.from(\`P4\\n\${width} \${height}\\n\`), rows]));`;
    writeFileSync(join(project, 'decode.mjs'), script);
    run(process.execPath, ['decode.mjs'], { cwd: project });
    const decoded = readPbm(join(project, 'page.pbm'));
    assert.deepEqual([decoded.width, decoded.height], [page.width, page.height]);
    assert.ok(decoded.bits.equals(page.bits));
  });
});
