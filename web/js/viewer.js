// The page: the list of open documents, the view, the information panel, conversion and
// downloads. Every decode and encode is a request to the codec worker.
import { startCodec } from './codec_client.js';
import { MAGIC, MAX_WIDTH, Status } from './constants.js';
import { checkPictureSize, isPbmFile, LARGEST_SIDE, pngFacts, readPbmHeader } from './image_files.js';
import { fetchChecked, nameOf, sameOriginUrl, waitSecondsOf } from './link_files.js';
import { PageView } from './page_view.js';
import { pngOf } from './png_file.js';
import { PageImage } from './tiles.js';

const MM_PER_INCH = 25.4;
// Rows above the one where damaged data was found that are marked as doubtful: the damage can
// show hundreds of rows after the byte that was damaged.
const DOUBTFUL_ROWS = 2048;

const hexColour = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('').toUpperCase()}`;
const baseName = (name) => name.replace(/\.[^./]*$/, '') || name;
const startsWithMagic = (bytes) => MAGIC.split('').every((c, i) => bytes[i] === c.charCodeAt(0));

// A hatch of two colours, for marked rows.
function hatch(strong, weak) {
  const tile = new OffscreenCanvas(24, 24);
  const context = tile.getContext('2d');
  context.fillStyle = weak;
  context.fillRect(0, 0, 24, 24);
  context.strokeStyle = strong;
  context.lineWidth = 8;
  for (const shift of [-24, 0, 24]) {
    context.beginPath();
    context.moveTo(shift, 24);
    context.lineTo(shift + 24, 0);
    context.stroke();
  }
  return tile;
}

// The information panel's lines: of a shown page (`facts` the worker's reply) or of a refused
// one's header.
function describe(doc, facts) {
  const { kind, width, height, xResolution, yResolution } = facts;
  const lines = [
    ['File', doc.name],
    ['Kind', kind === 'kevo' ? 'KEVO page' : kind === 'pbm' ? 'PBM picture' : 'picture, made bi-level by the threshold'],
    ['Size', `${width} × ${height} pixels`],
  ];
  if (xResolution > 0 && yResolution > 0) {
    const inchesX = width / xResolution;
    const inchesY = height / yResolution;
    lines.push(['At resolution', `${(inchesX * MM_PER_INCH).toFixed(1)} × ${(inchesY * MM_PER_INCH).toFixed(1)} mm, ` +
                                 `${inchesX.toFixed(2)} × ${inchesY.toFixed(2)} in`]);
    lines.push(['Resolution', `${xResolution} × ${yResolution} dpi`]);
  } else {
    lines.push(['Resolution', 'none stored']);
  }
  if (kind === 'kevo') {
    lines.push(['Orientation', facts.orientation === 2 ? '2 (stored bottom-up, shown upright)' : '0 (top-down)']);
    if (facts.palette) lines.push(['Palette', facts.palette]);
  }
  const size = `${doc.bytes.byteLength.toLocaleString('en')} bytes`;
  lines.push(['File size', doc.ended ? `download stopped after ${size}, past the page's end` :
                          doc.stopped ? `download stopped after ${size}` : size]);
  if (kind === 'kevo' && width > 0 && height > 0 && !doc.stopped)
    lines.push(['Bits per pixel', `${((8 * doc.bytes.byteLength) / (width * height)).toFixed(4)} (1-bit page)`]);
  return lines;
}

// Why a link's file is refused from its first bytes, or nothing: a KEVO header the codec will
// not decode, a picture larger than the browser can hold.
async function refusalOf(codec, head) {
  if (startsWithMagic(head)) {
    const { status, statusText, header } = await codec.call('probe', { bytes: head.slice().buffer });
    if (!header || status === Status.OK || status === Status.ERROR_FILE_READ) {
      if (header && (header.width === 0 || header.height === 0)) return `the page is empty (${header.width} × ${header.height} pixels)`;
      return null;
    }
    return header.width > MAX_WIDTH ? `the page is ${header.width} pixels wide, more than ${MAX_WIDTH}: ${statusText}` : statusText;
  }
  try {
    if (isPbmFile(head)) {
      const { width, height } = readPbmHeader(head);
      if (width > LARGEST_SIDE || height > LARGEST_SIDE) return `the PBM (${width} × ${height}) is larger than a KEVO page can be`;
    }
    const { width, height } = pngFacts(head);
    if (width !== undefined) checkPictureSize(width, height);
  } catch (error) {
    if (/larger/.test(error.message)) return error.message;
  }
  return null;
}

export function startViewer() {
  const $ = (id) => document.getElementById(id);
  const message = $('message');
  const info = $('info');
  const list = $('documents');
  const threshold = $('threshold');
  const view = new PageView($('viewport'), $('canvas'), $('sheet'), (scale) => {
    $('zoom-level').textContent = `${Math.round(scale * 1000) / 10} %`;
  });
  const patterns = { lost: hatch('rgba(200,30,30,.55)', 'rgba(200,30,30,.25)'),
                     doubtful: hatch('rgba(230,150,0,.45)', 'rgba(230,150,0,.15)') };
  const codec = startCodec();
  const docs = [];
  let current = -1;
  let shown = null; // the reply of the page on screen, with its PageImage
  let nextId = 0;
  let showing = 0; // counts show() calls, so that a late reply for an older one is dropped

  const say = (text, isError = false) => {
    message.textContent = text;
    message.classList.toggle('error', isError);
  };
  const setState = (state) => (document.body.dataset.state = state);
  const enable = (ids, on) => ids.forEach((id) => ($(id).disabled = !on));

  const renderInfo = (doc, facts) => {
    info.replaceChildren();
    for (const [term, value] of describe(doc, facts)) {
      const dt = document.createElement('dt');
      const dd = document.createElement('dd');
      dt.textContent = term;
      if (Array.isArray(value)) {
        value.forEach((rgb, entry) => {
          const swatch = document.createElement('span');
          swatch.className = 'swatch';
          swatch.style.background = hexColour(rgb);
          dd.append(`${entry ? ', ' : ''}${entry} = ${hexColour(rgb)}`, swatch);
        });
      } else {
        dd.textContent = value;
      }
      info.append(dt, dd);
    }
  };

  // Bands over rows that are not the file's: below the cut of a truncated file; below the damage
  // of damaged data, and doubtful above it.
  const marksOf = (reply) => {
    if (reply.status === Status.OK) return [];
    const marks = [{ from: reply.rowsDecoded, to: reply.height, pattern: patterns.lost }];
    if (reply.status !== Status.ERROR_FILE_READ)
      marks.push({ from: Math.max(0, reply.rowsDecoded - DOUBTFUL_ROWS), to: reply.rowsDecoded, pattern: patterns.doubtful });
    return marks;
  };

  const report = (doc, reply) => {
    const { rowsDecoded, rowsExact, height } = reply;
    message.dataset.rowsDecoded = rowsDecoded;
    message.dataset.rowsExact = rowsExact;
    if (reply.status === Status.OK)
      return say(`${doc.name}: ${reply.width} × ${height}` + (reply.kind === 'kevo' ? '' : ' — download it as .kevo to convert it'));
    if (reply.status === Status.ERROR_FILE_READ)
      return say(`${doc.name} is truncated: ${rowsExact} rows exact, of ${height} (${reply.statusText})`, true);
    say(`${doc.name} is damaged: ${rowsDecoded} rows decoded before the damage was found; rows before it may be ` +
        `wrong too (${reply.statusText})`, true);
  };

  const refreshControls = () => {
    const doc = docs[current];
    const picture = shown && shown.kind !== 'kevo';
    enable(['fit-width', 'fit-page', 'actual-size', 'zoom-in', 'zoom-out', 'save-png'], Boolean(shown));
    enable(['save-kevo'], Boolean(picture));
    enable(['previous'], current > 0);
    enable(['close-document'], current >= 0);
    enable(['next'], current >= 0 && current < docs.length - 1);
    list.disabled = docs.length < 2;
    $('convert').hidden = !(picture && shown.kind === 'picture');
    if (doc) list.value = String(doc.id);
  };

  // No page shown: the view lets its tiles and the page's rows go.
  const hidePage = () => {
    shown = null;
    view.setImage(null);
    $('empty').hidden = false;
  };

  // No page on screen, and a message why; the panel keeps what is known of the file.
  const fail = (text, withInfo) => {
    hidePage();
    if (!withInfo) info.replaceChildren();
    delete message.dataset.rowsDecoded;
    delete message.dataset.rowsExact;
    say(text, true);
    setState('error');
  };

  const show = async (index, op = 'open') => {
    const doc = docs[index];
    const mine = ++showing;
    current = index;
    performance.mark('kevo-open', { detail: doc.name });
    setState('busy');
    say(`Decoding ${doc.name}…`);
    refreshControls();
    try {
      const args = { doc: doc.id, threshold: Number(threshold.value) };
      // The document keeps its bytes: the worker gets a copy to own.
      if (op === 'open') args.bytes = doc.bytes.slice(0);
      const reply = await codec.call(op, args, args.bytes ? [args.bytes] : []);
      if (mine !== showing) return;
      if (reply.rows === undefined) {
        // Refused: what its header says, if it has one.
        if (reply.header) renderInfo(doc, { kind: 'kevo', ...reply.header });
        return fail(`${doc.name}: ${doc.refused ?? reply.statusText}`, Boolean(reply.header));
      }
      renderInfo(doc, reply);
      if (doc.refused) return fail(`${doc.name}: ${doc.refused}`, true);
      if (reply.width === 0 || reply.height === 0)
        return fail(`${doc.name}: the page is empty (${reply.width} × ${reply.height} pixels)`, true);
      // For timing: the worker's decode (to packed rows and overviews) took decodeMs.
      performance.mark('kevo-decoded', { detail: { decodeMs: reply.decodeMs } });
      const image = new PageImage(reply);
      reply.rows = null; // the image holds them
      shown = { ...reply, image };
      view.setImage(image, marksOf(reply), op === 'threshold');
      $('empty').hidden = true;
      report(doc, reply);
      setState('shown');
    } catch (error) {
      if (mine === showing) fail(`${doc.name}: ${error.message}`);
    } finally {
      if (mine === showing) refreshControls();
    }
  };

  const closeCurrent = () => {
    if (current < 0) return;
    const [doc] = docs.splice(current, 1);
    list.options[current].remove();
    codec.call('forget', { doc: doc.id }).catch(() => {});
    if (docs.length) return show(Math.min(current, docs.length - 1));
    showing++; // a reply still on its way is for a closed document
    current = -1;
    hidePage();
    info.replaceChildren();
    say('Open or drop files to begin.');
    setState('ready');
    refreshControls();
  };

  // Adds documents ({name, bytes, refused?, stopped?, ended?}) to the list; the first added is shown
  // unless `quietly`.
  const add = (files, quietly = false) => {
    const first = docs.length;
    for (const file of files) {
      const doc = { ...file, id: ++nextId };
      docs.push(doc);
      list.append(new Option(doc.name, String(doc.id)));
    }
    if (docs.length > first && !quietly) show(first);
    else refreshControls();
  };

  const openFiles = async (fileList) => {
    const files = [...fileList];
    try {
      add(await Promise.all(files.map(async (file) => ({ name: file.name, bytes: await file.arrayBuffer() }))));
    } catch (error) {
      say(`The files could not be read: ${error.message}`, true);
      if (current < 0) setState('error');
    }
  };

  const download = (blob, name) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  };

  const savePng = async () => {
    if (!shown) return;
    const doc = docs[current];
    try {
      // Saved as it is shown: upright.
      download(await pngOf(shown.image, shown.xResolution, shown.yResolution), `${baseName(doc.name)}.png`);
    } catch (error) {
      say(`The PNG could not be made: ${error.message}`, true);
    }
  };

  const saveKevo = async () => {
    const doc = docs[current];
    try {
      setState('busy');
      const { kevo } = await codec.call('encode', { doc: doc.id, threshold: Number(threshold.value) });
      download(new Blob([kevo], { type: 'application/octet-stream' }), `${baseName(doc.name)}.kevo`);
      say(`${baseName(doc.name)}.kevo: ${kevo.byteLength.toLocaleString('en')} bytes`);
    } catch (error) {
      say(`${doc.name}: ${error.message}`, true);
    } finally {
      setState('shown');
    }
  };

  let thresholdTimer = 0;
  threshold.addEventListener('input', () => {
    $('threshold-value').textContent = threshold.value;
    clearTimeout(thresholdTimer);
    // Only a picture has a threshold: the page shown by then may be another document.
    thresholdTimer = setTimeout(() => shown?.kind === 'picture' && show(current, 'threshold'), 120);
  });

  $('file-input').addEventListener('change', (event) => {
    openFiles(event.target.files);
    event.target.value = '';
  });
  $('close-document').addEventListener('click', closeCurrent);
  $('previous').addEventListener('click', () => current > 0 && show(current - 1));
  $('next').addEventListener('click', () => current < docs.length - 1 && show(current + 1));
  list.addEventListener('change', () => show(docs.findIndex((doc) => String(doc.id) === list.value)));
  $('fit-width').addEventListener('click', () => view.fitWidth());
  $('fit-page').addEventListener('click', () => view.fitPage());
  $('actual-size').addEventListener('click', () => view.actualSize());
  $('zoom-in').addEventListener('click', () => view.zoomBy(1.25));
  $('zoom-out').addEventListener('click', () => view.zoomBy(0.8));
  $('save-png').addEventListener('click', savePng);
  $('save-kevo').addEventListener('click', saveKevo);

  document.addEventListener('keydown', (event) => {
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
    const step = 80;
    const keys = {
      '+': () => view.zoomBy(1.25), '=': () => view.zoomBy(1.25), '-': () => view.zoomBy(0.8),
      '0': () => view.fitPage(), '1': () => view.actualSize(), w: () => view.fitWidth(),
      ArrowLeft: () => view.panBy(step, 0), ArrowRight: () => view.panBy(-step, 0),
      ArrowUp: () => view.panBy(0, step), ArrowDown: () => view.panBy(0, -step),
      Home: () => view.toEnd(false), End: () => view.toEnd(true),
      PageUp: () => current > 0 && show(current - 1),
      PageDown: () => current < docs.length - 1 && show(current + 1),
    };
    const action = keys[event.key];
    if (action && shown) {
      event.preventDefault();
      action();
    }
  });

  // Dropping files anywhere on the page opens them.
  let dragDepth = 0;
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    dragDepth++;
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => {
    if (--dragDepth <= 0) document.body.classList.remove('dragging');
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    document.body.classList.remove('dragging');
    if (event.dataTransfer?.files.length) openFiles(event.dataTransfer.files);
  });

  // Links name files on this same server: index.html?file=A.kevo&file=B.kevo opens both, in
  // that order; &timeout=SECONDS is how long a silent server is waited for (at most
  // MAX_WAIT_SECONDS).
  const openLinks = async (links, waitSeconds) => {
    const urls = links.map((link) => [link, sameOriginUrl(link)]);
    const foreign = urls.find(([, url]) => !url);
    if (foreign) {
      say(`${foreign[0]}: only a file from this same server can be opened by a link`, true);
      return setState('error');
    }
    let opened = false;
    for (const [link, url] of urls) {
      try {
        say(`Fetching ${link}…`);
        const fetched = await fetchChecked(url, {
          waitSeconds,
          check: (head) => refusalOf(codec, head),
          // A page's download ends with the page: what a server sends after it is never held.
          ends: async (bytes) => startsWithMagic(bytes) && (await codec.call('ends', { bytes: bytes.slice().buffer })).complete,
          onProgress: (bytes) => opened || say(`Fetching ${link}… ${bytes.toLocaleString('en')} bytes`),
        });
        const name = nameOf(url, link);
        add([{ name, bytes: fetched.bytes.buffer, refused: fetched.refused, stopped: Boolean(fetched.refused || fetched.ended),
               ended: fetched.ended }], opened);
        opened = true;
      } catch (error) {
        say(`${link}: ${error.message}`, true);
        if (!opened) setState('error');
      }
    }
  };

  codec.ready.then(() => {
    const params = new URLSearchParams(location.search);
    const links = params.getAll('file');
    if (!links.length) {
      say('Open or drop files to begin.');
      return setState('ready');
    }
    return openLinks(links, waitSecondsOf(params.get('timeout')));
  }, (error) => {
    say(error.message, true);
    setState('error');
  });
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', startViewer);
else startViewer();
