// The page: the list of open documents, the canvas, the information panel, conversion and
// downloads. Every decode and encode is a request to the codec worker.

const mmPerInch = 25.4;

function hexColour(rgb) {
  return `#${rgb.toString(16).padStart(6, '0').toUpperCase()}`;
}

function baseName(name) {
  return name.replace(/\.[^./]*$/, '') || name;
}

// The worker behind promises: one pending request per seq.
function codecClient(url) {
  const worker = new Worker(url, { type: 'module', name: 'kevo codec' });
  const pending = new Map();
  let seq = 0;
  let started;
  const ready = new Promise((resolve, reject) => (started = { resolve, reject }));
  worker.onmessage = ({ data }) => {
    if ('ready' in data) return data.ready ? started.resolve() : started.reject(new Error(data.error));
    const request = pending.get(data.seq);
    pending.delete(data.seq);
    if (data.error) request.reject(new Error(data.error));
    else request.resolve(data);
  };
  // A fault the worker did not answer for (it stopped, or threw outside a request) fails every
  // request still waiting, so that none is left "Decoding…" for ever.
  const failAll = (text) => {
    const failure = new Error(text);
    started.reject(failure);
    for (const request of pending.values()) request.reject(failure);
    pending.clear();
  };
  worker.onerror = (event) => failAll(`the codec worker failed: ${event.message || 'no reason given'}`);
  worker.onmessageerror = () => failAll('the codec worker sent a reply that could not be read');
  return {
    ready,
    call(request, transfer = []) {
      return new Promise((resolve, reject) => {
        pending.set(++seq, { resolve, reject });
        worker.postMessage({ ...request, seq }, transfer);
      });
    },
  };
}

// The information panel's lines for a shown document.
function describe(doc, shown) {
  const { width, height, xResolution, yResolution } = shown;
  const lines = [
    ['File', doc.name],
    ['Kind', shown.kind === 'kevo' ? 'KEVO page' : shown.kind === 'pbm' ? 'PBM picture' : 'picture, made bi-level by the threshold'],
    ['Size', `${width} × ${height} pixels`],
  ];
  if (xResolution > 0 && yResolution > 0) {
    const inchesX = width / xResolution;
    const inchesY = height / yResolution;
    lines.push(['At resolution', `${(inchesX * mmPerInch).toFixed(1)} × ${(inchesY * mmPerInch).toFixed(1)} mm, ` +
                                 `${inchesX.toFixed(2)} × ${inchesY.toFixed(2)} in`]);
    lines.push(['Resolution', `${xResolution} × ${yResolution} dpi`]);
  } else {
    lines.push(['Resolution', 'none stored']);
  }
  if (shown.kind === 'kevo') {
    lines.push(['Orientation', shown.orientation === 2 ? '2 (stored bottom-up, shown upright)' : '0 (top-down)']);
    lines.push(['Palette', shown.palette]);
  }
  lines.push(['File size', `${doc.bytes.byteLength.toLocaleString('en')} bytes`]);
  if (shown.kind === 'kevo' && width > 0 && height > 0)
    lines.push(['Bits per pixel', `${((8 * doc.bytes.byteLength) / (width * height)).toFixed(4)} (1-bit page)`]);
  return lines;
}

function startViewer(moduleUrl) {
  const $ = (id) => document.getElementById(id);
  const canvas = $('canvas');
  const context = canvas.getContext('2d');
  const message = $('message');
  const info = $('info');
  const list = $('documents');
  const threshold = $('threshold');
  const view = new PageView($('viewport'), $('sheet'), (scale) => {
    $('zoom-level').textContent = `${Math.round(scale * 1000) / 10} %`;
  });
  const codec = codecClient(moduleUrl);
  const docs = [];
  let current = -1;
  let shown = null; // the reply that the canvas shows
  let nextId = 0;
  let showing = 0; // counts show() calls, so that a late reply for an older one is dropped

  const say = (text, isError = false) => {
    message.textContent = text;
    message.classList.toggle('error', isError);
  };
  const setState = (state) => (document.body.dataset.state = state);
  const enable = (ids, on) => ids.forEach((id) => ($(id).disabled = !on));

  const renderInfo = (doc, reply) => {
    info.replaceChildren();
    for (const [term, value] of describe(doc, reply)) {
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

  // Puts the reply's pixels on the canvas; a new page is fitted, a redrawn one keeps its view.
  const paint = (reply, redrawn) => {
    const { width, height } = reply;
    canvas.width = width;
    canvas.height = height;
    context.putImageData(new ImageData(new Uint8ClampedArray(reply.rgba), width, height), 0, 0);
    reply.rgba = null; // the canvas has its own copy
    $('page').classList.toggle('bottom-up', reply.orientation === 2);
    const lost = $('lost');
    const damaged = reply.kind === 'kevo' && reply.status !== 1;
    lost.style.display = damaged ? 'block' : 'none';
    if (damaged) lost.style.top = `${reply.rowsDecoded}px`;
    $('sheet').hidden = false;
    $('empty').hidden = true;
    if (!redrawn) view.setPage(width, height);
  };

  const report = (doc, reply) => {
    if (reply.kind !== 'kevo' || reply.status === 1) {
      message.removeAttribute('data-rows-decoded');
      return say(`${doc.name}: ${reply.width} × ${reply.height}` +
                 (reply.kind === 'kevo' ? '' : ' — download it as .kevo to convert it'));
    }
    message.dataset.rowsDecoded = reply.rowsDecoded;
    say(`${doc.name} is damaged: ${reply.rowsDecoded} of ${reply.height} rows decoded, ` +
        `stopped at row ${reply.rowsDecoded + 1} (${reply.statusText})`, true);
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

  // No page shown: the canvas gives up its pixels (a large page holds hundreds of megabytes).
  const hidePage = () => {
    shown = null;
    canvas.width = 0;
    canvas.height = 0;
    $('sheet').hidden = true;
    $('empty').hidden = false;
  };

  // No page on the canvas, and a message why.
  const fail = (text, withInfo) => {
    hidePage();
    $('empty').hidden = false;
    if (!withInfo) info.replaceChildren();
    say(text, true);
    setState('error');
  };

  const show = async (index, op = 'open') => {
    const doc = docs[index];
    const mine = ++showing;
    current = index;
    setState('busy');
    say(`Decoding ${doc.name}…`);
    refreshControls();
    try {
      const request = { op, id: doc.id, threshold: Number(threshold.value) };
      // The document keeps its bytes: the worker gets a copy to own.
      if (op === 'open') request.bytes = doc.bytes.slice(0);
      const reply = await codec.call(request, request.bytes ? [request.bytes] : []);
      if (mine !== showing) return;
      if (reply.width === undefined) return fail(`${doc.name}: ${reply.statusText}`);
      renderInfo(doc, reply);
      if (reply.width === 0 || reply.height === 0)
        return fail(`${doc.name}: the page is empty (${reply.width} × ${reply.height} pixels)`, true);
      shown = reply;
      paint(reply, op === 'threshold');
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
    codec.call({ op: 'forget', id: doc.id }).catch(() => {});
    if (docs.length) return show(Math.min(current, docs.length - 1));
    showing++; // a reply still on its way is for a closed document
    current = -1;
    hidePage();
    info.replaceChildren();
    say('Open or drop files to begin.');
    setState('ready');
    refreshControls();
  };

  const add = (files) => {
    const first = docs.length;
    for (const { name, bytes } of files) {
      const doc = { id: ++nextId, name, bytes };
      docs.push(doc);
      list.append(new Option(name, String(doc.id)));
    }
    if (docs.length > first) show(first);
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

  const savePng = () => {
    if (!shown) return;
    const doc = docs[current];
    let source = canvas;
    if (shown.orientation === 2) {
      // Saved as it is shown: upright.
      source = document.createElement('canvas');
      source.width = canvas.width;
      source.height = canvas.height;
      const flip = source.getContext('2d');
      flip.setTransform(1, 0, 0, -1, 0, canvas.height);
      flip.drawImage(canvas, 0, 0);
    }
    source.toBlob((blob) => (blob ? download(blob, `${baseName(doc.name)}.png`) : say('The PNG could not be made', true)),
                  'image/png');
  };

  const saveKevo = async () => {
    const doc = docs[current];
    try {
      setState('busy');
      const { kevo } = await codec.call({ op: 'encode', id: doc.id, threshold: Number(threshold.value) });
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

  codec.ready.then(async () => {
    const file = new URLSearchParams(location.search).get('file');
    if (!file) {
      say('Open or drop files to begin.');
      return setState('ready');
    }
    // A link names a file on this same server: index.html?file=NAME.kevo.
    let url = null;
    try {
      url = new URL(file, location.href);
    } catch {
      // not a URL at all: refused below with any other server's
    }
    if (url?.origin !== location.origin) {
      say(`${file}: only a file from this same server can be opened by a link`, true);
      return setState('error');
    }
    try {
      say(`Fetching ${file}…`);
      const response = await fetch(url, { credentials: 'same-origin' });
      if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
      const last = url.pathname.split('/').pop();
      let name = file;
      try {
        name = decodeURIComponent(last) || file;
      } catch {
        name = last; // a % that starts no UTF-8 character
      }
      add([{ name, bytes: await response.arrayBuffer() }]);
    } catch (error) {
      say(`${file}: ${error.message}`, true);
      setState('error');
    }
  }, (error) => {
    say(error.message, true);
    setState('error');
  });
}
