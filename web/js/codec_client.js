// The codec worker behind promises. Every request is {id, op, args} and every reply {id, ok,
// result} or {id, ok: false, error: {message, status}}: one shape for all of them, the start
// included.
export function startCodec() {
  const worker = new Worker(new URL('./codec_worker.js', import.meta.url), { type: 'module', name: 'kevo codec' });
  const pending = new Map();
  let lastId = 0;
  worker.onmessage = ({ data: { id, ok, result, error } }) => {
    const request = pending.get(id);
    if (!request) return;
    pending.delete(id);
    if (ok) request.resolve(result);
    else request.reject(Object.assign(new Error(error.message), { status: error.status }));
  };
  // A fault the worker did not answer for (it stopped, or threw outside a request) fails every
  // request still waiting, so that none is left "Decoding…" for ever.
  const failAll = (text) => {
    const failure = new Error(text);
    for (const request of pending.values()) request.reject(failure);
    pending.clear();
  };
  worker.onerror = (event) => failAll(`the codec worker failed: ${event.message || 'no reason given'}`);
  worker.onmessageerror = () => failAll('the codec worker sent a reply that could not be read');
  const call = (op, args = {}, transfer = []) =>
    new Promise((resolve, reject) => {
      const id = ++lastId;
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, op, args }, transfer);
    });
  return { ready: call('start'), call };
}
