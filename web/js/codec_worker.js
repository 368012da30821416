// The decoding worker: every decode, threshold and encode runs here, on the WebAssembly codec,
// so that the page never waits. Requests come as {seq, op, ...}; every reply carries the
// request's seq and either the result or {error}. Pixel buffers travel as transfers.

const probeFields = 7;

// A block of the codec's memory; the caller frees it. A null pointer is an error here: the
// codec would write from address 0 on, over its own data.
function allocate(codec, size, what = 'the page') {
  const pointer = codec._malloc(Math.max(size, 1));
  if (pointer === 0) throw new Error(`out of memory for ${what}`);
  return pointer;
}

// Copies bytes into the codec's memory; the caller frees the pointer.
function copyIn(codec, bytes) {
  const pointer = allocate(codec, bytes.length, 'the file');
  codec.HEAPU8.set(bytes, pointer);
  return pointer;
}

function statusText(codec, status) {
  return codec.UTF8ToString(codec._kevoStatusText(status));
}

// The browser's canvas holds at most 16384 × 16384 pixels (any shape of that area).
const maximumCanvasPixels = 16384 * 16384;

function canvasPixels(width, height) {
  const count = width * height;
  if (count > maximumCanvasPixels)
    throw new Error(`the page (${width} × ${height}) is larger than a browser canvas can hold`);
  return count;
}

function decodeKevo(codec, bytes) {
  const data = copyIn(codec, bytes);
  let scratch = 0;
  let pixels = 0;
  try {
    scratch = allocate(codec, 4 * probeFields);
    const probed = codec._kevoWebProbe(data, bytes.length, scratch);
    if (probed !== 1) return { kind: 'kevo', status: probed, statusText: statusText(codec, probed), rowsDecoded: 0 };
    const [width, height, xResolution, yResolution, orientation, colour0, colour1] =
      codec.HEAP32.slice(scratch >> 2, (scratch >> 2) + probeFields);
    const facts = { kind: 'kevo', width, height, xResolution, yResolution, orientation, palette: [colour0, colour1] };
    const count = canvasPixels(width, height);
    pixels = allocate(codec, count * 4, 'a page of this size');
    const status = codec._kevoWebDecode(data, bytes.length, pixels, count, scratch);
    const rowsDecoded = codec.HEAP32[scratch >> 2];
    const rgba = codec.HEAPU8.slice(pixels, pixels + count * 4).buffer;
    return { ...facts, status, statusText: statusText(codec, status), rowsDecoded, rgba };
  } finally {
    codec._free(pixels);
    codec._free(scratch);
    codec._free(data);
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
  if (facts.width !== undefined) canvasPixels(facts.width, facts.height);
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    throw new Error('not a KEVO, PBM or picture file this browser can read');
  }
  const { width, height } = bitmap;
  try {
    canvasPixels(width, height);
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
  const { width, height } = picture;
  const size = ((width + 7) >> 3) * height;
  const rgba = copyIn(codec, picture.rgba);
  let packed = 0;
  try {
    packed = allocate(codec, size, 'a picture of this size');
    codec._kevoWebThreshold(rgba, width, height, threshold, picture.colour ? 1 : 0, packed);
    return codec.HEAPU8.slice(packed, packed + size);
  } finally {
    codec._free(packed);
    codec._free(rgba);
  }
}

function showPicture(codec, picture, threshold) {
  const { width, height, kind, xResolution, yResolution } = picture;
  const rows = packedRows(codec, picture, threshold);
  const count = canvasPixels(width, height);
  const packed = copyIn(codec, rows);
  let pixels = 0;
  try {
    pixels = allocate(codec, count * 4, 'a picture of this size');
    codec._kevoWebExpand(packed, width, height, pixels);
    const rgba = codec.HEAPU8.slice(pixels, pixels + count * 4).buffer;
    return { kind, width, height, xResolution, yResolution, orientation: 0, palette: [0xffffff, 0], rgba };
  } finally {
    codec._free(pixels);
    codec._free(packed);
  }
}

function encodePicture(codec, picture, threshold) {
  const { width, height, xResolution, yResolution } = picture;
  const packed = copyIn(codec, packedRows(codec, picture, threshold));
  let result = 0;
  try {
    result = allocate(codec, 8);
    const status = codec._kevoWebEncode(packed, width, height, xResolution, yResolution, result, result + 4);
    if (status !== 1) throw new Error(`cannot encode the page: ${statusText(codec, status)}`);
    const [out, size] = codec.HEAPU32.slice(result >> 2, (result >> 2) + 2);
    const kevo = codec.HEAPU8.slice(out, out + size).buffer;
    codec._kevoFree(out);
    return { kevo };
  } finally {
    codec._free(result);
    codec._free(packed);
  }
}

function startCodecWorker(createModule) {
  const pictures = new Map(); // document id -> the picture its threshold and encode work on
  const ready = createModule();
  const handle = async (codec, request) => {
    switch (request.op) {
      case 'open': {
        const bytes = new Uint8Array(request.bytes);
        if (isKevoFile(bytes)) return decodeKevo(codec, bytes);
        const picture = await readPicture(bytes);
        pictures.set(request.id, picture);
        return showPicture(codec, picture, request.threshold);
      }
      case 'threshold':
      case 'encode': {
        const picture = pictures.get(request.id);
        if (!picture) throw new Error('that document is no longer open');
        return request.op === 'encode' ? encodePicture(codec, picture, request.threshold)
                                       : showPicture(codec, picture, request.threshold);
      }
      case 'forget':
        pictures.delete(request.id);
        return {};
      default:
        throw new Error(`unknown request ${request.op}`);
    }
  };
  self.onmessage = async ({ data: request }) => {
    try {
      const codec = await ready;
      const reply = await handle(codec, request);
      const transfer = [reply.rgba, reply.kevo].filter(Boolean);
      self.postMessage({ seq: request.seq, ...reply }, transfer);
    } catch (error) {
      self.postMessage({ seq: request.seq, error: error?.message ?? String(error) });
    }
  };
  ready.then(() => self.postMessage({ ready: true }),
             (error) => self.postMessage({ ready: false, error: `the codec did not start: ${error?.message ?? error}` }));
}
