// Zoom and pan of one page in its viewport. Only what is on screen is drawn, on one canvas the
// size of the viewport: tiles of the level of detail that the zoom needs (exact pixels from
// 100 % up, reduced views below), made when first seen and kept while they fit a budget. Changes
// are gathered into one drawing per frame; tiles that do not fit a frame's time come in the
// next frames, over the coarsest level, which is always there.
import { TILE } from './tiles.js';

const MIN_SCALE = 1 / 64;
const MAX_SCALE = 32;
const FRAME_BUDGET_MS = 10; // time for new tiles in one frame
const CACHED_PIXELS = 32 * TILE * TILE; // tiles kept besides those on screen
const BACKGROUND = '#777a7e';

export class PageView {
  // `sheet`: an invisible box that takes the page's place on screen (its size and transform),
  // for anything that needs to know where the page is.
  constructor(viewport, canvas, sheet, onChange) {
    this.viewport = viewport;
    this.canvas = canvas;
    this.context = canvas.getContext('2d', { alpha: false });
    this.sheet = sheet;
    this.onChange = onChange;
    this.image = null;
    this.width = 0;
    this.height = 0;
    this.scale = 1;
    this.x = 0;
    this.y = 0;
    this.fit = 'page'; // 'page', 'width' or null once the reader zooms by hand
    this.frame = 0;
    this.marks = [];
    this.tiles = new Map(); // 'level/tx/ty' -> canvas, least recently drawn first
    this.tilePixels = 0;
    this.pointers = new Map();
    viewport.addEventListener('wheel', (event) => this.onWheel(event), { passive: false });
    viewport.addEventListener('pointerdown', (event) => this.onPointerDown(event));
    viewport.addEventListener('pointermove', (event) => this.onPointerMove(event));
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture'])
      viewport.addEventListener(type, (event) => this.pointers.delete(event.pointerId));
    new ResizeObserver(() => this.refit()).observe(viewport);
  }

  // A PageImage to show (or null), and its marks: [{from, to, pattern}] in stored rows.
  setImage(image, marks = [], keepView = false) {
    this.image = image;
    this.shownOnce = false;
    this.canvas.dataset.drawn = 'partly'; // until the next frame has drawn it
    this.marks = marks;
    this.tiles.clear();
    this.tilePixels = 0;
    const sameSize = image && image.width === this.width && image.height === this.height;
    this.width = image?.width ?? 0;
    this.height = image?.height ?? 0;
    this.sheet.style.width = `${this.width}px`;
    this.sheet.style.height = `${this.height}px`;
    if (image && !(keepView && sameSize)) this.fitPage();
    else this.update();
  }

  area() {
    return { width: this.viewport.clientWidth, height: this.viewport.clientHeight };
  }

  // The smallest scale: 1/64, or less where the page needs it to fit.
  smallest() {
    const { width, height } = this.area();
    return Math.min(MIN_SCALE, width / this.width, height / this.height);
  }

  fitPage() {
    const { width, height } = this.area();
    this.fit = 'page';
    this.place(Math.min(width / this.width, height / this.height));
    this.y = 0;
    this.update();
  }

  fitWidth() {
    this.fit = 'width';
    this.place(this.area().width / this.width);
    this.y = 0;
    this.update();
  }

  actualSize() {
    const { width, height } = this.area();
    this.zoomTo(1, width / 2, height / 2);
  }

  // The top or the bottom of the page, the zoom and the left edge kept.
  toEnd(bottom) {
    this.y = bottom ? -Infinity : Infinity;
    this.update();
  }

  // Zooms to `scale` keeping the page point under (atX, atY) of the viewport where it is.
  zoomTo(scale, atX, atY) {
    if (!this.width) return;
    const next = Math.min(MAX_SCALE, Math.max(this.smallest(), scale));
    this.x = atX - ((atX - this.x) * next) / this.scale;
    this.y = atY - ((atY - this.y) * next) / this.scale;
    this.scale = next;
    this.fit = null;
    this.update();
  }

  zoomBy(factor, atX, atY) {
    const { width, height } = this.area();
    this.zoomTo(this.scale * factor, atX ?? width / 2, atY ?? height / 2);
  }

  panBy(dx, dy) {
    this.x += dx;
    this.y += dy;
    this.update();
  }

  place(scale) {
    if (!this.width) return;
    this.scale = Math.min(MAX_SCALE, Math.max(this.smallest(), scale));
    this.x = 0;
  }

  refit() {
    if (!this.width) return this.update();
    if (this.fit === 'page') this.fitPage();
    else if (this.fit === 'width') this.fitWidth();
    else this.update();
  }

  // Keeps the page in view: centred along an axis where it is smaller than the viewport, else
  // with no gap at either edge.
  clamp() {
    const { width, height } = this.area();
    const clampAxis = (offset, extent, room) =>
      extent <= room ? (room - extent) / 2 : Math.min(0, Math.max(room - extent, offset));
    this.x = clampAxis(this.x, this.width * this.scale, width);
    this.y = clampAxis(this.y, this.height * this.scale, height);
  }

  update() {
    if (this.width) this.clamp();
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      // The page's corner on a whole device pixel, so that 100 % is pixel for pixel.
      const ratio = devicePixelRatio;
      const [x, y] = [Math.round(this.x * ratio), Math.round(this.y * ratio)];
      this.sheet.style.transform = `translate(${x / ratio}px, ${y / ratio}px) scale(${this.scale})`;
      const left = this.draw({ x, y });
      this.canvas.dataset.drawn = left ? 'partly' : 'all';
      if (!left && this.image && !this.shownOnce) {
        this.shownOnce = true;
        performance.mark('kevo-drawn'); // the page's first full picture
      }
      if (left) this.update(); // tiles still to make
      this.onChange?.(this.scale);
    });
  }

  // Draws the viewport, the page's corner at `origin` (device pixels); true when some tiles were
  // left for the next frame.
  draw(origin) {
    const { canvas, context, image } = this;
    const ratio = devicePixelRatio;
    const { width, height } = this.area();
    const [canvasWidth, canvasHeight] = [Math.round(width * ratio), Math.round(height * ratio)];
    if (canvas.width !== canvasWidth || canvas.height !== canvasHeight) [canvas.width, canvas.height] = [canvasWidth, canvasHeight];
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.fillStyle = BACKGROUND;
    context.fillRect(0, 0, canvasWidth, canvasHeight);
    if (!image) return false;
    const scale = this.scale * ratio; // device pixels per page pixel
    const [pageWidth, pageHeight] = [this.width * scale, this.height * scale];
    context.fillStyle = 'rgba(0, 0, 0, 0.35)'; // a shadow
    context.fillRect(origin.x + 2 * ratio, origin.y + 2 * ratio, pageWidth, pageHeight);
    context.fillStyle = `rgb(${image.palette[0].join(',')})`;
    context.fillRect(origin.x, origin.y, pageWidth, pageHeight);
    // Level k shows 2^k page pixels as one: the finest whose pixels are at least half a device
    // pixel.
    const level = Math.min(image.top, Math.max(0, Math.floor(Math.log2(1 / scale) + 1e-9)));
    const onScreen = new Set();
    this.making = 0; // time spent making tiles in this frame
    if (level !== image.top) this.drawLevel(image.top, scale, origin, onScreen, Infinity);
    const left = this.drawLevel(level, scale, origin, onScreen, FRAME_BUDGET_MS);
    this.drawMarks(scale, origin);
    this.trimTiles(onScreen);
    return left;
  }

  // Draws the tiles of `level` on screen, making those not kept while the frame's time for
  // making tiles (`budget` ms) lasts; true when some were left.
  drawLevel(level, scale, origin, onScreen, budget) {
    const { context, image } = this;
    const factor = 2 ** level;
    const levelScale = scale * factor;
    const { width: shownWidth, height: shownHeight } = this.canvas;
    const range = (offset, room, extent) => [Math.max(0, Math.floor(-offset / levelScale / TILE)),
                                             Math.min(Math.ceil(extent / TILE), Math.ceil((room - offset) / levelScale / TILE))];
    const [tx0, tx1] = range(origin.x, shownWidth, image.levelWidth(level));
    const [ty0, ty1] = range(origin.y, shownHeight, image.levelHeight(level));
    context.imageSmoothingEnabled = levelScale < 1;
    let left = false;
    for (let ty = ty0; ty < ty1; ty++)
      for (let tx = tx0; tx < tx1; tx++) {
        const tile = this.tileOf(level, tx, ty, this.making < budget);
        if (!tile) {
          left = true;
          continue;
        }
        onScreen.add(tile.key);
        // Edges on whole device pixels: no seams between tiles, and 100 % pixel for pixel.
        const edge = (offset, at, extent) => Math.round(offset + Math.min(at * TILE * factor, extent) * scale);
        const [x0, x1] = [edge(origin.x, tx, this.width), edge(origin.x, tx + 1, this.width)];
        const [y0, y1] = [edge(origin.y, ty, this.height), edge(origin.y, ty + 1, this.height)];
        context.drawImage(tile.canvas, 0, 0, tile.canvas.width, tile.canvas.height, x0, y0, x1 - x0, y1 - y0);
      }
    return left;
  }

  tileOf(level, tx, ty, mayMake) {
    const key = `${level}/${tx}/${ty}`;
    let tile = this.tiles.get(key);
    if (tile) {
      this.tiles.delete(key); // to the end: drawn last
    } else {
      if (!mayMake) return null;
      const started = performance.now();
      const pixels = this.image.tile(level, tx, ty);
      const canvas = new OffscreenCanvas(pixels.width, pixels.height);
      canvas.getContext('2d').putImageData(pixels, 0, 0);
      this.making += performance.now() - started;
      tile = { key, canvas };
      this.tilePixels += pixels.width * pixels.height;
    }
    this.tiles.set(key, tile);
    return tile;
  }

  // Gives up the least recently drawn tiles beyond the budget, never one on screen.
  trimTiles(onScreen) {
    for (const [key, tile] of this.tiles) {
      if (this.tilePixels <= CACHED_PIXELS) return;
      if (onScreen.has(key)) continue;
      this.tiles.delete(key);
      this.tilePixels -= tile.canvas.width * tile.canvas.height;
    }
  }

  // Hatched bands over rows of the page (stored rows, shown where the page shows them).
  drawMarks(scale, origin) {
    const { context } = this;
    for (const { from, to, pattern } of this.marks) {
      const [top, bottom] = this.image.bottomUp ? [this.height - to, this.height - from] : [from, to];
      const y0 = Math.round(origin.y + top * scale);
      const y1 = Math.round(origin.y + bottom * scale);
      context.fillStyle = context.createPattern(pattern, 'repeat');
      context.fillRect(Math.round(origin.x), y0, Math.round(this.width * scale), Math.max(1, y1 - y0));
    }
  }

  onWheel(event) {
    if (!this.width) return;
    event.preventDefault();
    const bounds = this.viewport.getBoundingClientRect();
    const lines = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? bounds.height : 1;
    // A pinch on a touchpad arrives as a wheel with ctrlKey and small steps.
    const speed = event.ctrlKey ? 0.01 : 0.002;
    this.zoomBy(Math.exp(-event.deltaY * lines * speed), event.clientX - bounds.left, event.clientY - bounds.top);
  }

  onPointerDown(event) {
    if (!this.width || event.button > 0) return;
    this.viewport.setPointerCapture(event.pointerId);
    this.pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
  }

  onPointerMove(event) {
    const last = this.pointers.get(event.pointerId);
    if (!last) return;
    const now = { x: event.clientX, y: event.clientY };
    if (this.pointers.size === 2) {
      // Pinch: the two fingers' distance scales, their midpoint drags.
      const [other] = [...this.pointers].filter(([id]) => id !== event.pointerId).map(([, p]) => p);
      const before = Math.hypot(last.x - other.x, last.y - other.y);
      const after = Math.hypot(now.x - other.x, now.y - other.y);
      const bounds = this.viewport.getBoundingClientRect();
      const midX = (now.x + other.x) / 2 - bounds.left;
      const midY = (now.y + other.y) / 2 - bounds.top;
      this.panBy((now.x - last.x) / 2, (now.y - last.y) / 2);
      if (before > 0) this.zoomBy(after / before, midX, midY);
    } else {
      this.fit = null;
      this.panBy(now.x - last.x, now.y - last.y);
    }
    this.pointers.set(event.pointerId, now);
  }
}
