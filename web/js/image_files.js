// What the viewer reads from a file's bytes on its own: which kind of file it is, PBM rasters
// and the two facts of a PNG that the browser's decoder does not tell (colour or grey, and the
// pixels per metre).

export const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const DEFAULT_RESOLUTION = 300;
export const LARGEST_SIDE = 65535; // a KEVO header holds 16-bit sizes

function startsWith(bytes, prefix) {
  return bytes.length >= prefix.length && prefix.every((value, i) => bytes[i] === value);
}

export function isPbmFile(bytes) {
  return bytes.length >= 2 && bytes[0] === 0x50 && (bytes[1] === 0x31 || bytes[1] === 0x34);
}

// A PBM's header fields and where its raster starts: magic, width, height, separated by white
// space and comments; one white-space byte ends the header of a raw (P4) file.
export function readPbmHeader(bytes) {
  let at = 2;
  const isSpace = (c) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0x0b || c === 0x0c;
  const skipSpace = () => {
    for (;;) {
      while (at < bytes.length && isSpace(bytes[at])) at++;
      if (bytes[at] !== 0x23) return;
      while (at < bytes.length && bytes[at] !== 0x0a && bytes[at] !== 0x0d) at++;
    }
  };
  const number = () => {
    skipSpace();
    const start = at;
    let value = 0;
    while (at < bytes.length && bytes[at] >= 0x30 && bytes[at] <= 0x39) value = value * 10 + bytes[at++] - 0x30;
    if (at === start || value > 0x7fffffff) throw new Error('not a readable PBM header');
    return value;
  };
  const width = number();
  const height = number();
  return { width, height, raster: at };
}

// A PBM (P4 raw or P1 plain) as packed rows of (width + 7) / 8 bytes, 1 = black, most
// significant bit first, the bits after the last pixel 0.
export function parsePbm(bytes) {
  const { width, height, raster } = readPbmHeader(bytes);
  if (width === 0 || height === 0) throw new Error(`the PBM is empty (${width} × ${height})`);
  if (width > LARGEST_SIDE || height > LARGEST_SIDE)
    throw new Error(`the PBM (${width} × ${height}) is larger than a KEVO page can be`);
  const rowBytes = (width + 7) >> 3;
  const raw = bytes[1] === 0x34;
  if (raw && bytes.length - (raster + 1) < rowBytes * height) throw new Error('the PBM is truncated');
  // A plain PBM spends at least a byte on every pixel: a few bytes claiming a large picture are
  // refused before its rows are made.
  if (!raw && bytes.length - raster < width * height) throw new Error('the PBM is truncated');
  const packed = new Uint8Array(rowBytes * height);
  if (raw) {
    const start = raster + 1;
    packed.set(bytes.subarray(start, start + packed.length));
    const tail = width & 7;
    if (tail !== 0) {
      const mask = (0xff << (8 - tail)) & 0xff;
      for (let y = 0; y < height; y++) packed[y * rowBytes + rowBytes - 1] &= mask;
    }
  } else {
    let at = raster;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        while (at < bytes.length && bytes[at] !== 0x30 && bytes[at] !== 0x31) {
          if (bytes[at] === 0x23) while (at < bytes.length && bytes[at] !== 0x0a) at++;
          else at++;
        }
        if (at >= bytes.length) throw new Error('the PBM is truncated');
        if (bytes[at++] === 0x31) packed[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
  }
  return { width, height, packed, xResolution: DEFAULT_RESOLUTION, yResolution: DEFAULT_RESOLUTION };
}

// From a PNG's chunks: its width and height, whether its pixels are colour (colour type 2, 3 or
// 6) and its resolution in dots per inch when it states one in pixels per metre, else the
// default. The size is left undefined for a file with no header chunk.
export function pngFacts(bytes) {
  const facts = { colour: true, xResolution: DEFAULT_RESOLUTION, yResolution: DEFAULT_RESOLUTION };
  if (!startsWith(bytes, PNG_SIGNATURE)) return facts;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = 8; at + 8 <= bytes.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = at + 8;
    if (data + length > bytes.length) break;
    if (type === 'IHDR' && length >= 13) {
      facts.width = view.getUint32(data);
      facts.height = view.getUint32(data + 4);
      facts.colour = (bytes[data + 9] & 2) !== 0;
    }
    if (type === 'pHYs' && length >= 9 && bytes[data + 8] === 1) {
      const x = view.getUint32(data);
      const y = view.getUint32(data + 4);
      if (x > 0 && y > 0) {
        facts.xResolution = Math.round(x * 0.0254);
        facts.yResolution = Math.round(y * 0.0254);
      }
    }
    if (type === 'IDAT' || type === 'IEND') break;
    at = data + length + 4;
  }
  return facts;
}

// A picture is decoded by the browser onto a canvas, which holds at most 16384 × 16384 pixels
// (any shape of that area).
const MAX_PICTURE_PIXELS = 16384 * 16384;

export function checkPictureSize(width, height) {
  if (width * height > MAX_PICTURE_PIXELS)
    throw new Error(`the picture (${width} × ${height}) is larger than a browser canvas can hold`);
}
