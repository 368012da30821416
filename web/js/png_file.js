// A page as a PNG file: 1 bit a pixel, the page's two colours as the palette, the rows as shown
// (upright), compressed by the browser's own deflate (CompressionStream). Works on pages of any
// size, a band of rows at a time, where a canvas could not hold the page.
import { PNG_SIGNATURE } from './image_files.js';

const BAND_BYTES = 1 << 22; // raw bytes handed to the compressor at once

const CRC_TABLE = Uint32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(parts) {
  let c = 0xffffffff;
  for (const part of parts) for (let i = 0; i < part.length; i++) c = CRC_TABLE[(c ^ part[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = new Uint8Array(8);
  const view = new DataView(head.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) head[4 + i] = type.charCodeAt(i);
  const tail = new Uint8Array(4);
  new DataView(tail.buffer).setUint32(0, crc32([head.subarray(4), data]));
  return [head, data, tail];
}

// `image`: width, height, rowBytes, rows (stored order), bottomUp, palette ([[r, g, b] x 2]).
// xResolution and yResolution (dots per inch) go into pHYs when both are set.
export async function pngOf(image, xResolution, yResolution) {
  const { width, height, rowBytes, rows, bottomUp, palette } = image;
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([1, 3, 0, 0, 0], 8); // 1 bit, palette, deflate, no filter, no interlace
  const parts = [Uint8Array.from(PNG_SIGNATURE), ...chunk('IHDR', header), ...chunk('PLTE', Uint8Array.from(palette.flat()))];
  if (xResolution > 0 && yResolution > 0) {
    const physical = new Uint8Array(9);
    const perMetre = (dpi) => Math.round(dpi / 0.0254);
    new DataView(physical.buffer).setUint32(0, perMetre(xResolution));
    new DataView(physical.buffer).setUint32(4, perMetre(yResolution));
    physical[8] = 1;
    parts.push(...chunk('pHYs', physical));
  }
  const compressor = new CompressionStream('deflate');
  const writing = (async () => {
    const writer = compressor.writable.getWriter();
    const bandRows = Math.max(1, Math.floor(BAND_BYTES / (rowBytes + 1)));
    for (let y = 0; y < height; y += bandRows) {
      const count = Math.min(bandRows, height - y);
      const band = new Uint8Array(count * (rowBytes + 1)); // each row after its filter byte 0
      for (let j = 0; j < count; j++) {
        const stored = bottomUp ? height - 1 - (y + j) : y + j;
        band.set(rows.subarray(stored * rowBytes, (stored + 1) * rowBytes), j * (rowBytes + 1) + 1);
      }
      await writer.write(band);
    }
    await writer.close();
  })();
  const reader = compressor.readable.getReader();
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    parts.push(...chunk('IDAT', value));
  }
  await writing;
  parts.push(...chunk('IEND', new Uint8Array(0)));
  return new Blob(parts, { type: 'image/png' });
}
