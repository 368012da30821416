// kevo-codec: KEVO bi-level pages in JavaScript, on the codec compiled to WebAssembly. Bytes in,
// packed rows out, and back; the same module in Node (18 and later) and in browsers, where it
// also runs in workers. Every call is synchronous: the WebAssembly is instantiated once, when
// the module is first imported.
//
// Packed rows: pixel x of a row is bit 7 - (x % 8) of byte x / 8 (most significant first), a
// 1-bit is colour 1 (ink on the usual page); a row takes (width + 7) / 8 bytes.
import createKevoWasm from './kevo_wasm.js';
import { MAGIC, MAX_HEIGHT, MAX_WIDTH, Status } from './constants.js';

export { MAGIC, MAX_HEIGHT, MAX_WIDTH, Status };

const PROBE_FIELDS = 8;
const OVERVIEW_BLOCK = 8;
const SMALLEST_OVERVIEW = 256; // overviews stop at the first one no larger than this on both sides
const BAND_BYTES = 1 << 20; // decoded rows come out of the codec's memory this many bytes at a time
// The largest page decode takes unless told otherwise: 16 MiB of rows, and a couple of seconds
// at worst. A header of a few bytes can claim 29999 x 65535 pixels (245 MB of rows, half a
// minute of a page's only thread).
export const DEFAULT_MAX_PIXELS = 2 ** 27;

async function instantiate() {
  const inNode = typeof process === 'object' && typeof process.versions?.node === 'string' && typeof window === 'undefined';
  if (!inNode) return createKevoWasm(); // it fetches kevo_wasm.wasm from beside this file
  const { readFile } = await import('node:fs/promises');
  return createKevoWasm({ wasmBinary: await readFile(new URL('./kevo_wasm.wasm', import.meta.url)) });
}

const wasm = await instantiate();
const MAGIC_BYTES = Array.from(MAGIC, (c) => c.charCodeAt(0));

/** The codec's version, "MAJOR.MINOR.PATCH": the package's, as the library was built. */
export const version = wasm.UTF8ToString(wasm._kevoVersion());

/** The words for a status, as the kevo tool prints them. */
export function statusText(status) {
  return wasm.UTF8ToString(wasm._kevoStatusText(status));
}

/** A failed call: `status` is one of Status; see the declarations for the other fields. */
export class KevoError extends Error {
  constructor(status, details = {}) {
    super(details.message ?? statusText(status));
    this.name = 'KevoError';
    this.status = status;
    this.header = details.header ?? null;
    if ('rowsDecoded' in details) {
      this.rowsDecoded = details.rowsDecoded;
      this.rowsExact = details.rowsExact;
    }
  }
}

/** Whether the bytes start as a KEVO file does (a cheap look before probe). */
export function isKevo(bytes) {
  return bytes.length >= MAGIC_BYTES.length && MAGIC_BYTES.every((value, i) => bytes[i] === value);
}

const rowBytesOf = (width) => Math.floor((width + 7) / 8);
const rgbOf = (value) => [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
const valueOf = ([red, green, blue]) => (red << 16) | (green << 8) | blue;

const isChannel = (value) => Number.isInteger(value) && value >= 0 && value <= 255;
const shown = (value) => {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
};

// A palette as encode takes it: two entries, each three integers 0 to 255 (an array, or any
// array-like such as a Uint8Array, but never a string).
function checkedPalette(palette) {
  const isList = (value) => (Array.isArray(value) || ArrayBuffer.isView(value)) && !(value instanceof DataView);
  if (!isList(palette) || palette.length !== 2 ||
      !Array.from(palette).every((entry) => isList(entry) && entry.length === 3 && Array.from(entry).every(isChannel)))
    throw new KevoError(Status.ERROR_INVALID_ARGUMENT,
                        { message: `palette must be two [r, g, b] colours of integers 0 to 255, not ${shown(palette)}` });
  return Array.from(palette, (entry) => Array.from(entry));
}

// decode's limit: a whole number of pixels, or Infinity for none.
function checkedLimit(maxPixels) {
  if (typeof maxPixels !== 'number' || Number.isNaN(maxPixels))
    throw new TypeError(`maxPixels must be a number, not ${shown(maxPixels)}`);
  if (maxPixels !== Infinity && !(Number.isSafeInteger(maxPixels) && maxPixels >= 0))
    throw new KevoError(Status.ERROR_INVALID_ARGUMENT,
                        { message: `maxPixels must be a whole number of 0 or more, or Infinity, not ${maxPixels}` });
  return maxPixels;
}

// A block of the codec's memory; the caller frees it. A null pointer is an error here: the
// codec would write from address 0 on, over its own data.
function allocate(size, what) {
  const pointer = wasm._malloc(Math.max(size, 1));
  if (pointer === 0) throw new KevoError(Status.ERROR_NO_MEMORY, { message: `out of memory for ${what}` });
  return pointer;
}

function copyIn(bytes, what) {
  const pointer = allocate(bytes.length, what);
  wasm.HEAPU8.set(bytes, pointer);
  return pointer;
}

// Runs `body` with blocks of the given sizes, freeing them all afterwards.
function withBlocks(sizes, body) {
  const blocks = [];
  try {
    for (const [size, what] of sizes) blocks.push(allocate(size, what));
    return body(...blocks);
  } finally {
    blocks.forEach((pointer) => wasm._free(pointer));
  }
}

function asBytes(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(`${what} must be a Uint8Array, an ArrayBuffer or a typed array`);
}

// The probe of bytes already in the codec's memory: {status, header}, header null when the bytes
// hold no KEVO header.
function probeAt(pointer, size) {
  return withBlocks([[4 * PROBE_FIELDS, 'the probe']], (fields) => {
    const status = wasm._kevoWebProbe(pointer, size, fields);
    const [read, width, height, xResolution, yResolution, orientation, colour0, colour1] =
      wasm.HEAP32.slice(fields >> 2, (fields >> 2) + PROBE_FIELDS);
    const header = read ? { width, height, xResolution, yResolution, orientation } : null;
    if (header && status === Status.OK) header.palette = [rgbOf(colour0), rgbOf(colour1)];
    return { status, header };
  });
}

/**
 * What a KEVO file's header says: width, height, xResolution, yResolution (dots per inch, 0 for
 * none), orientation (0, or 2 for a page stored bottom-up) and palette ([[r, g, b] of colour 0,
 * [r, g, b] of colour 1]). Throws KevoError (with `header` when the header could be read).
 */
export function probe(data) {
  const bytes = asBytes(data, 'the file');
  const pointer = copyIn(bytes, 'the file');
  try {
    const { status, header } = probeAt(pointer, bytes.length);
    if (status !== Status.OK) throw new KevoError(status, { header });
    return header;
  } finally {
    wasm._free(pointer);
  }
}

// A level of the overviews in the codec's memory (levelWidth x levelHeight counts at `counts`,
// `inked` a byte per row) as the caller's own: the rows with ink copied, the others left 0.
function takeLevel(counts, inked, levelWidth, levelHeight) {
  const level = new Uint8Array(levelWidth * levelHeight);
  const flags = wasm.HEAPU8.subarray(inked, inked + levelHeight);
  for (let y = flags.indexOf(1); y >= 0; ) {
    const blank = flags.indexOf(0, y);
    const end = blank < 0 ? levelHeight : blank;
    level.set(wasm.HEAPU8.subarray(counts + y * levelWidth, counts + end * levelWidth), y * levelWidth);
    y = flags.indexOf(1, end);
  }
  return level;
}

// The overviews of a page of width x height from the first, at `first` (counts of its 8 x 8
// blocks, the rows with ink flagged at `firstInked`): each next one takes the mean of 2 x 2 of
// the one before. `spare` and `spareInked` hold as much as `first` and `firstInked`; all are the
// caller's to free.
function overviewsFrom([first, firstInked], [spare, spareInked], width, height) {
  let [levelWidth, levelHeight] = [rowBytesOf(width), Math.ceil(height / OVERVIEW_BLOCK)];
  const levels = [];
  let [from, to] = [[first, firstInked], [spare, spareInked]];
  for (let block = OVERVIEW_BLOCK; ; block *= 2) {
    levels.push({ block, width: levelWidth, height: levelHeight, counts: takeLevel(...from, levelWidth, levelHeight) });
    if (Math.max(levelWidth, levelHeight) <= SMALLEST_OVERVIEW) return levels;
    wasm._kevoWebReduce(from[0], from[1], levelWidth, levelHeight, ...to);
    levelWidth = Math.ceil(levelWidth / 2);
    levelHeight = Math.ceil(levelHeight / 2);
    [from, to] = [to, from];
  }
}

// The blocks overviewsFrom works in for a page of width x height (none for 0 x 0): the first
// overview and its flags of rows with ink, then as much again for the next.
function overviewBlocks(width, height) {
  const blockRows = Math.ceil(height / OVERVIEW_BLOCK);
  const level = [[rowBytesOf(width) * blockRows, 'the overview'], [blockRows, 'the overview']];
  return [...level, ...level];
}

// Where decode writes the rows: {rows, fresh}, rows the first `size` bytes of `into` (or of what
// it gives for the size), or a new array (fresh: colour 0 already).
function rowsFor(into, size, header) {
  const target = typeof into === 'function' ? into(size) : into;
  if (target === undefined) return { rows: new Uint8Array(size), fresh: true };
  if (!(target instanceof Uint8Array)) throw new TypeError('into must be a Uint8Array, or a function that gives one or undefined');
  if (target.length < size)
    throw new KevoError(Status.ERROR_BUFFER_TOO_SMALL, { header, message: `into holds ${target.length} bytes, the rows take ${size}` });
  return { rows: target.subarray(0, size), fresh: false };
}

/**
 * Decodes a KEVO file into packed rows. Throws KevoError for a file that cannot be decoded; for a
 * damaged or truncated stream too, unless `partial` is set: then the result carries the status
 * and the rows decoded before the fault, the rest colour 0. `overview` adds reduced views. A
 * page of more than `maxPixels` pixels (default DEFAULT_MAX_PIXELS; Infinity for no limit) is
 * refused with Status.ERROR_TOO_LARGE once its header is read, before anything is decoded.
 * `into` (a Uint8Array, or a function of the rows' size in bytes that gives one or undefined)
 * takes the rows instead of a new array: rows is its first rowBytes * height bytes, every one of
 * them written.
 */
export function decode(data, { partial = false, overview = false, maxPixels = DEFAULT_MAX_PIXELS, into } = {}) {
  const bytes = asBytes(data, 'the file');
  const limit = checkedLimit(maxPixels);
  const pointer = copyIn(bytes, 'the file');
  try {
    const { status: probed, header } = probeAt(pointer, bytes.length);
    if (probed !== Status.OK) throw new KevoError(probed, { header });
    const { width, height } = header;
    if (width * height > limit)
      throw new KevoError(Status.ERROR_TOO_LARGE,
                          { header, message: `${statusText(Status.ERROR_TOO_LARGE)}: ${width} x ${height} pixels are more than maxPixels=${limit}` });
    const rowBytes = rowBytesOf(width);
    const size = rowBytes * height;
    const bandRows = Math.max(1, Math.floor(BAND_BYTES / Math.max(rowBytes, 1)));
    const { rows, fresh } = rowsFor(into, size, header);
    return withBlocks([[bandRows * rowBytes, 'a band of rows'], [4, 'the row count'],
                       ...(overview ? overviewBlocks(width, height) : overviewBlocks(0, 0))], (band, count, ...levels) => {
      // The codec hands over only rows with ink: in a new array the others are colour 0 already,
      // in the caller's they are cleared as the bands pass them.
      let written = fresh ? size : 0;
      const clearTo = (end) => {
        if (written < end) rows.fill(0, written, end);
        written = Math.max(written, end);
      };
      wasm.takeRows = (from, row, rowCount) => {
        clearTo(row * rowBytes);
        rows.set(wasm.HEAPU8.subarray(from, from + rowCount * rowBytes), row * rowBytes);
        written = Math.max(written, (row + rowCount) * rowBytes);
      };
      let status;
      try {
        status = wasm._kevoWebDecode(pointer, bytes.length, band, bandRows, overview ? levels[0] : 0, levels[1], count);
      } finally {
        wasm.takeRows = null;
      }
      clearTo(size);
      const rowsDecoded = wasm.HEAP32[count >> 2];
      // Only a stream cut short leaves its top rows exact: after damaged data, rows before the
      // one where the damage showed may be wrong too.
      const rowsExact = status === Status.OK ? header.height : status === Status.ERROR_FILE_READ ? rowsDecoded : 0;
      if (status !== Status.OK && !partial) throw new KevoError(status, { header, rowsDecoded, rowsExact });
      const image = { ...header, rowBytes, rows, status, rowsDecoded, rowsExact };
      if (overview) image.overview = overviewsFrom(levels.slice(0, 2), levels.slice(2), width, height);
      return image;
    });
  } finally {
    wasm._free(pointer);
  }
}

/** Reduced views of packed rows, as decode's `overview` option gives them. */
export function overviews(rows, width, height) {
  const bytes = asBytes(rows, 'the rows');
  if (bytes.length < rowBytesOf(width) * height) throw new KevoError(Status.ERROR_BUFFER_TOO_SMALL);
  const pointer = copyIn(bytes, 'the rows');
  try {
    return withBlocks(overviewBlocks(width, height), (...levels) => {
      wasm._kevoWebOverview(pointer, width, height, levels[0], levels[1]);
      return overviewsFrom(levels.slice(0, 2), levels.slice(2), width, height);
    });
  } finally {
    wasm._free(pointer);
  }
}

/**
 * Encodes packed rows into a KEVO file. Settings: width, height (required), stride (bytes from
 * one row to the next, default (width + 7) / 8), xResolution and yResolution (default 300),
 * orientation (0, or non-zero for a page stored bottom-up), palette (default white, black).
 */
export function encode(rows, settings) {
  const { width, height } = settings ?? {};
  if (!Number.isInteger(width) || !Number.isInteger(height)) throw new TypeError('width and height must be integers');
  const stride = settings.stride ?? rowBytesOf(width);
  const { xResolution = 300, yResolution = 300, orientation = 0 } = settings;
  const palette = checkedPalette(settings.palette ?? [[255, 255, 255], [0, 0, 0]]);
  const bytes = asBytes(rows, 'the rows');
  if (width > 0 && height > 0 && bytes.length < stride * (height - 1) + rowBytesOf(width))
    throw new KevoError(Status.ERROR_BUFFER_TOO_SMALL, { message: 'the rows are shorter than width, height and stride need' });
  const pointer = copyIn(bytes, 'the rows');
  try {
    return withBlocks([[4 * 5, 'the settings'], [8, 'the result']], (fields, result) => {
      wasm.HEAP32.set([xResolution, yResolution, orientation ? 2 : 0, valueOf(palette[0]), valueOf(palette[1])],
                      fields >> 2);
      const status = wasm._kevoWebEncode(pointer, stride, width, height, fields, result, result + 4);
      if (status !== Status.OK) throw new KevoError(status);
      const [out, size] = wasm.HEAPU32.slice(result >> 2, (result >> 2) + 2);
      const file = wasm.HEAPU8.slice(out, out + size);
      wasm._kevoFree(out);
      return file;
    });
  } finally {
    wasm._free(pointer);
  }
}

/**
 * Makes RGBA pixels (4 bytes a pixel, rows width * 4 bytes apart) bi-level as `kevo encode`
 * does a picture: a pixel darker than `threshold` (0 to 256, default 128) becomes a 1-bit,
 * measured by luma for a colour picture, by the grey level for a grey one (`colour: false`).
 */
export function threshold(rgba, width, height, { threshold: level = 128, colour = true } = {}) {
  const pixels = asBytes(rgba, 'the pixels');
  if (pixels.length < width * height * 4) throw new KevoError(Status.ERROR_BUFFER_TOO_SMALL);
  const size = rowBytesOf(width) * height;
  const pointer = copyIn(pixels.subarray(0, width * height * 4), 'the pixels');
  try {
    return withBlocks([[size, 'the packed rows']], (packed) => {
      wasm._kevoWebThreshold(pointer, width, height, level, colour ? 1 : 0, packed);
      return wasm.HEAPU8.slice(packed, packed + size);
    });
  } finally {
    wasm._free(pointer);
  }
}
