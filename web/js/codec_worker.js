// The codec worker: every decode, threshold and encode runs here, on kevo-codec, so that the
// page never waits. Every request is {id, op, args} and every reply {id, ok, result} or {id, ok:
// false, error: {message, status}} (see codec_client.js); buffers travel as transfers.
import { MAX_HEIGHT, MAX_WIDTH } from './constants.js';
import { checkPictureSize, isPbmFile, parsePbm, pngFacts } from './image_files.js';

// Imported here rather than at the top, so that requests that arrive while the WebAssembly is
// instantiated and warmed up wait for it instead of being missed.
const loading = import('./kevo_codec.js').then((codec) => {
  warmUp(codec);
  return codec;
});
const pictures = new Map(); // document id -> the picture its threshold and encode work on

// Rows for the next page, made ready while the worker waits: the system hands a new array's
// memory over only as it is first touched, which takes longer than copying the rows into it
// (some 0.6 ms more for the 1.1 MB of a 2480 × 3508 page, whose decode takes 18), so a page's
// rows go into memory touched beforehand and cost only the copy. The spare is as large as the last
// page's rows up to SPARE_LIMIT (at first FIRST_SPARE, an A4, letter or legal page's at
// 300 dpi); a larger page leaves it as it is. A page whose rows fit in it and fill at least half
// of it takes it with it, so that the page never holds more than twice its rows.
const FIRST_SPARE = 1.5 * 2 ** 20;
const SPARE_LIMIT = 2 ** 25;
let spare = null;
let spareSize = FIRST_SPARE;

function prepareSpare() {
  if ((spare?.length ?? 0) === spareSize) return;
  spare = null; // let the old one go first
  if (spareSize > 0) spare = new Uint8Array(spareSize).fill(0);
}

// decode's `into`: the spare for rows that suit it (see above), else a new array.
function intoSpare(size) {
  if (size <= SPARE_LIMIT) spareSize = size;
  if (!spare || size > spare.length || 2 * size < spare.length) return undefined;
  const rows = spare;
  spare = null;
  return rows;
}

// Decodes of a small page made here, before the first request: the browser compiles the codec's
// hot code fully only once it has run for a while, and the first page opened should not pay for
// that (the first 2480 x 3508 and 12000 x 40000 pages of text took some 1.6 to 1.7 times as
// long without). The page has noise (short runs) above and rings (long runs whose edges move a
// little from row to row) below, as scans of text and drawings have. Its reduced views are too
// small to be halved, so the halving, which every page over 2048 pixels a side needs, is warmed
// up on the views of a larger page (without, the first 2480 x 3508 page compiled it on the way
// and spent some 0.5 ms more on its views than the pages after it). It all takes some 45 to
// 75 ms, mostly while the viewer's page is still loading.
const WARM_UP_DECODES = 8;
const WARM_UP_VIEWS = 4;

function warmUp(codec) {
  const [width, height] = [1024, 384];
  const rowBytes = width / 8;
  const rows = new Uint8Array(rowBytes * height);
  for (let i = 0, state = 12345; i < rowBytes * 128; i++) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    rows[i] = (state >>> 24) & (state >>> 16);
  }
  for (let y = 128; y < height; y++)
    for (let x = 0; x < width; x++)
      if (Math.floor(Math.hypot(x - width / 2, y - height)) % 24 < 9) rows[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
  const file = codec.encode(rows, { width, height });
  for (let round = 0; round < WARM_UP_DECODES; round++) codec.decode(file, { overview: true });

  // Bands of 64 rows, three with ink and a blank one, so that both kinds of block row are met.
  const [largeWidth, largeHeight] = [4096, 2048];
  const largeRowBytes = largeWidth / 8;
  const large = new Uint8Array(largeRowBytes * largeHeight);
  for (let y = 0; y < largeHeight; y++)
    if ((y >> 6) % 4 !== 3) large.fill(0x5a, y * largeRowBytes, (y + 1) * largeRowBytes);
  for (let round = 0; round < WARM_UP_VIEWS; round++) codec.overviews(large, largeWidth, largeHeight);
  prepareSpare();
}

// What the page shows: packed rows, their overviews and the page's facts. The reply owns the
// buffers; `transfer` lists them.
function shownPage(kind, image, extra = {}) {
  const overview = image.overview.map(({ block, width, height, counts }) => ({ block, width, height, counts: counts.buffer }));
  const result = { kind, ...image, ...extra, rows: image.rows.buffer, overview };
  return { result, transfer: [result.rows, ...overview.map(({ counts }) => counts)] };
}

// The largest page the format allows: the worker can hold its rows (245 MB) and the page never
// waits for its decode, so the viewer takes every page (pictures have a limit of their own).
const MAX_PAGE_PIXELS = MAX_WIDTH * MAX_HEIGHT;

function openKevo(codec, bytes) {
  const started = performance.now();
  try {
    const image = codec.decode(bytes, { partial: true, overview: true, maxPixels: MAX_PAGE_PIXELS, into: intoSpare });
    return shownPage('kevo', image, { statusText: codec.statusText(image.status), decodeMs: performance.now() - started });
  } catch (error) {
    if (!(error instanceof codec.KevoError)) throw error;
    return { result: { kind: 'kevo', status: error.status, statusText: error.message, header: error.header } };
  }
}

// A picture for conversion: a PBM as its packed rows, anything else through the browser's own
// decoder as 8-bit RGBA pixels without colour management (a canvas keeps alpha premultiplied,
// so translucent pixels come back rounded).
async function readPicture(bytes) {
  if (isPbmFile(bytes)) return { kind: 'pbm', ...parsePbm(bytes) };
  // A PNG says its size up front: a small file claiming a huge picture is refused before the
  // browser decodes it.
  const facts = pngFacts(bytes);
  if (facts.width !== undefined) checkPictureSize(facts.width, facts.height);
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    throw new Error('not a KEVO, PBM or picture file this browser can read');
  }
  const { width, height } = bitmap;
  try {
    checkPictureSize(width, height);
  } catch (error) {
    bitmap.close();
    throw error;
  }
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const rgba = context.getImageData(0, 0, width, height).data;
  const { colour, xResolution, yResolution } = facts;
  return { kind: 'picture', width, height, rgba, colour, xResolution, yResolution };
}

// The picture's packed rows at this threshold (a PBM's own rows whatever the threshold).
function packedRows(codec, picture, threshold) {
  if (picture.kind === 'pbm') return picture.packed;
  return codec.threshold(picture.rgba, picture.width, picture.height, { threshold, colour: picture.colour });
}

function showPicture(codec, picture, threshold) {
  const { width, height, kind, xResolution, yResolution } = picture;
  const rows = packedRows(codec, picture, threshold).slice(); // the reply's own copy, to transfer
  const image = { width, height, xResolution, yResolution, orientation: 0, palette: [[255, 255, 255], [0, 0, 0]],
                  rowBytes: (width + 7) >> 3, rows, status: codec.Status.OK, rowsDecoded: height, rowsExact: height,
                  overview: codec.overviews(rows, width, height) };
  return shownPage(kind, image);
}

function encodePicture(codec, picture, threshold) {
  const { width, height, xResolution, yResolution } = picture;
  const kevo = codec.encode(packedRows(codec, picture, threshold), { width, height, xResolution, yResolution });
  return { result: { kevo: kevo.buffer }, transfer: [kevo.buffer] };
}

function pictureOf(doc) {
  const picture = pictures.get(doc);
  if (!picture) throw new Error('that document is no longer open');
  return picture;
}

const OPERATIONS = {
  start: () => ({ result: {} }),
  // The header of a file's first bytes: {status, statusText, header}.
  probe: (codec, { bytes }) => {
    try {
      return { result: { status: codec.Status.OK, header: codec.probe(new Uint8Array(bytes)) } };
    } catch (error) {
      if (!(error instanceof codec.KevoError)) throw error;
      return { result: { status: error.status, statusText: error.message, header: error.header } };
    }
  },
  // Whether the bytes hold a whole KEVO page: what follows its stream is not the page's.
  ends: (codec, { bytes }) => {
    try {
      return { result: { complete: codec.decode(new Uint8Array(bytes), { partial: true, maxPixels: MAX_PAGE_PIXELS }).status === codec.Status.OK } };
    } catch (error) {
      if (!(error instanceof codec.KevoError)) throw error;
      return { result: { complete: false } };
    }
  },
  open: async (codec, { doc, bytes, threshold }) => {
    const data = new Uint8Array(bytes);
    if (codec.isKevo(data)) return openKevo(codec, data);
    const picture = await readPicture(data);
    pictures.set(doc, picture);
    return showPicture(codec, picture, threshold);
  },
  threshold: (codec, { doc, threshold }) => showPicture(codec, pictureOf(doc), threshold),
  encode: (codec, { doc, threshold }) => encodePicture(codec, pictureOf(doc), threshold),
  forget: (codec, { doc }) => {
    pictures.delete(doc);
    return { result: {} };
  },
};

self.onmessage = async ({ data: { id, op, args } }) => {
  try {
    const codec = await loading.catch((error) => {
      throw new Error(`the codec did not start: ${error?.message ?? error}`);
    });
    const operation = OPERATIONS[op];
    if (!operation) throw new Error(`unknown request ${op}`);
    const { result, transfer = [] } = await operation(codec, args ?? {});
    self.postMessage({ id, ok: true, result }, transfer);
    setTimeout(prepareSpare); // once the reply is on its way
  } catch (error) {
    self.postMessage({ id, ok: false, error: { message: error?.message ?? String(error), status: error?.status } });
  }
};
