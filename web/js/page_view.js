// Zoom and pan of one page in its viewport. The page is a canvas at its full size, placed by a
// CSS transform: moving and scaling are the compositor's work and never redraw a pixel, which
// keeps a 4123 × 5556 page smooth. Changes are gathered into one transform per frame.

const minimumScale = 1 / 64;
const maximumScale = 32;

class PageView {
  constructor(viewport, sheet, onChange) {
    this.viewport = viewport;
    this.sheet = sheet;
    this.onChange = onChange;
    this.width = 0;
    this.height = 0;
    this.scale = 1;
    this.x = 0;
    this.y = 0;
    this.fit = 'page'; // 'page', 'width' or null once the reader zooms by hand
    this.frame = 0;
    this.pointers = new Map();
    viewport.addEventListener('wheel', (event) => this.onWheel(event), { passive: false });
    viewport.addEventListener('pointerdown', (event) => this.onPointerDown(event));
    viewport.addEventListener('pointermove', (event) => this.onPointerMove(event));
    for (const type of ['pointerup', 'pointercancel', 'lostpointercapture'])
      viewport.addEventListener(type, (event) => this.pointers.delete(event.pointerId));
    new ResizeObserver(() => this.refit()).observe(viewport);
  }

  setPage(width, height) {
    this.width = width;
    this.height = height;
    this.sheet.style.width = `${width}px`;
    this.sheet.style.height = `${height}px`;
    this.fitPage();
  }

  area() {
    return { width: this.viewport.clientWidth, height: this.viewport.clientHeight };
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

  // Zooms to `scale` keeping the page point under (atX, atY) of the viewport where it is.
  zoomTo(scale, atX, atY) {
    if (!this.width) return;
    const next = Math.min(maximumScale, Math.max(minimumScale, scale));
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
    this.scale = Math.min(maximumScale, Math.max(minimumScale, scale));
    this.x = 0;
  }

  refit() {
    if (!this.width) return;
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
    this.clamp();
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.sheet.style.transform = `translate(${this.x}px, ${this.y}px) scale(${this.scale})`;
      this.sheet.classList.toggle('magnified', this.scale >= 1);
      this.onChange?.(this.scale);
    });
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
