// A page as the screen sees it: square tiles of TILE × TILE pixels at levels of detail, level k
// showing 2^k × 2^k page pixels as one. Levels 0 to 2 are made from the packed rows (level 0 is
// the exact pixels), the others from the codec's overviews (8 × 8 blocks and up). Tiles are in
// display order: a page stored bottom-up is shown upright.

export const TILE = 512;
const FROM_ROWS = 3; // levels made from the packed rows; level FROM_ROWS is the first overview
const OVERVIEW_MAX = 64; // an overview's count for a block of nothing but 1-bits

// A colour [r, g, b] as a canvas pixel read as one little-endian 32-bit word.
const pixelOf = ([red, green, blue]) => (red | (green << 8) | (blue << 16) | 0xff000000) >>> 0;

// The colour a share `t` (0 to 1) of the way from colour 0 to colour 1.
function mix(palette, t) {
  const [from, to] = palette;
  return pixelOf(from.map((channel, i) => Math.round(channel + (to[i] - channel) * t)));
}

// Colours for the counts 0 to `most`.
function shades(palette, most) {
  return Uint32Array.from({ length: most + 1 }, (_, count) => mix(palette, count / most));
}

// For `factor` 2 or 4: the 1-bits of each group of `factor` bits of a byte, the leftmost group in
// the lowest 8 bits, so that the counts of several rows add up in place.
function groupCounts(factor) {
  const groups = 8 / factor;
  const mask = (1 << factor) - 1;
  return Uint32Array.from({ length: 256 }, (_, byte) => {
    let counts = 0;
    for (let g = 0; g < groups; g++) {
      let bits = (byte >> (8 - factor * (g + 1))) & mask;
      let ones = 0;
      for (; bits; bits &= bits - 1) ones++;
      counts += ones << (8 * g);
    }
    return counts;
  });
}

export class PageImage {
  // `shown`: the worker's reply (kind, width, height, rowBytes, rows, overview, orientation,
  // palette).
  constructor(shown) {
    this.width = shown.width;
    this.height = shown.height;
    this.rowBytes = shown.rowBytes;
    this.rows = new Uint8Array(shown.rows, 0, shown.rowBytes * shown.height); // the buffer may hold more
    this.overview = shown.overview.map((level) => ({ ...level, counts: new Uint8Array(level.counts) }));
    this.bottomUp = shown.orientation === 2;
    this.palette = shown.palette;
    // A byte as its eight pixels, each 0 or 1 as colour 0 or colour 1.
    const [zero, one] = shown.palette.map(pixelOf);
    this.eight = Uint32Array.from({ length: 256 * 8 }, (_, i) => ((i >> 3) >> (7 - (i & 7))) & 1 ? one : zero);
    this.reduced = { 2: { counts: groupCounts(2), shades: shades(shown.palette, 4) },
                     4: { counts: groupCounts(4), shades: shades(shown.palette, 16) } };
    this.overviewShades = shades(shown.palette, OVERVIEW_MAX);
    // The coarsest level that is worth drawing: the first that fits one tile.
    this.levels = FROM_ROWS + this.overview.length;
    this.top = 0;
    while (this.top < this.levels - 1 && Math.max(this.levelWidth(this.top), this.levelHeight(this.top)) > TILE) this.top++;
  }

  levelWidth(level) {
    return Math.ceil(this.width / 2 ** level);
  }

  levelHeight(level) {
    return Math.ceil(this.height / 2 ** level);
  }

  // The stored row of display row `y`.
  storedRow(y) {
    return this.bottomUp ? this.height - 1 - y : y;
  }

  // Tile (tx, ty) of `level` as ImageData (smaller at the right and bottom edges).
  tile(level, tx, ty) {
    const x0 = tx * TILE;
    const y0 = ty * TILE;
    const width = Math.min(TILE, this.levelWidth(level) - x0);
    const height = Math.min(TILE, this.levelHeight(level) - y0);
    const image = new ImageData(width, height);
    const out = new Uint32Array(image.data.buffer);
    if (level === 0) this.exactTile(out, x0, y0, width, height);
    else if (level < FROM_ROWS) this.reducedTile(out, 2 ** level, x0, y0, width, height);
    else this.overviewTile(out, this.overview[level - FROM_ROWS], x0, y0, width, height);
    return image;
  }

  exactTile(out, x0, y0, width, height) {
    const { rows, rowBytes, eight } = this;
    const whole = width >> 3;
    for (let j = 0, o = 0; j < height; j++) {
      const start = this.storedRow(y0 + j) * rowBytes + (x0 >> 3);
      for (let i = 0; i < whole; i++, o += 8) {
        const at = rows[start + i] << 3;
        out[o] = eight[at];
        out[o + 1] = eight[at + 1];
        out[o + 2] = eight[at + 2];
        out[o + 3] = eight[at + 3];
        out[o + 4] = eight[at + 4];
        out[o + 5] = eight[at + 5];
        out[o + 6] = eight[at + 6];
        out[o + 7] = eight[at + 7];
      }
      if (width & 7) {
        const at = rows[start + whole] << 3;
        for (let k = 0; k < (width & 7); k++) out[o++] = eight[at + k];
      }
    }
  }

  // Each pixel the share of 1-bits in a `factor` × `factor` block, `factor` 2 or 4.
  reducedTile(out, factor, x0, y0, width, height) {
    const { rows, rowBytes } = this;
    const { counts, shades: colours } = this.reduced[factor];
    const groups = 8 / factor;
    const firstByte = x0 / groups;
    const bytes = Math.min(Math.ceil(width / groups), rowBytes - firstByte);
    const sums = new Uint32Array(bytes);
    for (let j = 0; j < height; j++) {
      sums.fill(0);
      const top = (y0 + j) * factor;
      for (let y = top; y < Math.min(top + factor, this.height); y++) {
        const start = this.storedRow(y) * rowBytes + firstByte;
        for (let i = 0; i < bytes; i++) sums[i] += counts[rows[start + i]];
      }
      const o = j * width;
      for (let i = 0; i < bytes; i++) {
        const sum = sums[i];
        for (let g = 0, x = i * groups; g < groups && x < width; g++, x++) out[o + x] = colours[(sum >>> (8 * g)) & 0xff];
      }
    }
  }

  overviewTile(out, level, x0, y0, width, height) {
    const colours = this.overviewShades;
    for (let j = 0; j < height; j++) {
      const y = this.bottomUp ? level.height - 1 - (y0 + j) : y0 + j;
      const start = y * level.width + x0;
      const o = j * width;
      for (let i = 0; i < width; i++) out[o + i] = colours[level.counts[start + i]];
    }
  }
}
