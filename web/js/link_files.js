// Files named by a link (index.html?file=A&file=B): fetched from this same server only, their
// first bytes checked before the rest is read, no further read than the page's own end, and
// given up when the server falls silent or sends too slowly to finish in a bounded time.

export const DEFAULT_WAIT_SECONDS = 30;
// The longest wait a link may ask for (browsers' timers hold at most some 24 days; a longer one
// fires at once).
export const MAX_WAIT_SECONDS = 600;
// The slowest download waited for: a file must come within twice the wait plus the time its
// bytes take at this rate.
export const MIN_BYTES_PER_SECOND = 16 * 1024;
const HEAD_BYTES = 64; // enough for any header the check reads
const FIRST_END_CHECK = 1 << 20; // where `ends` is first asked; then at every doubling

// The wait a link's &timeout= asks for, within 1 s to MAX_WAIT_SECONDS; the default for none or
// for what is no positive number.
export function waitSecondsOf(text) {
  const seconds = Number(text);
  if (text === null || !(seconds > 0)) return DEFAULT_WAIT_SECONDS;
  return Math.min(Math.max(seconds, 1), MAX_WAIT_SECONDS);
}

// The URL a link names, or null for one that is no URL or is another server's.
export function sameOriginUrl(link) {
  let url = null;
  try {
    url = new URL(link, location.href);
  } catch {
    return null;
  }
  return url.origin === location.origin ? url : null;
}

// The file's name: the last part of the URL's path, decoded.
export function nameOf(url, link) {
  const last = url.pathname.split('/').pop();
  try {
    return decodeURIComponent(last) || link;
  } catch {
    return last || link; // a % that starts no UTF-8 character
  }
}

function joined(chunks, length) {
  const bytes = new Uint8Array(length);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

// Fetches `url`. `check(head)` sees the first bytes (all of them for a shorter file) and gives a
// reason to refuse the file, or nothing. A refused file's download is stopped: the result is
// {bytes: what came so far, refused: reason}; else {bytes}. `ends(bytes)`, asked once 1 MiB
// has come and again at every doubling, says whether the file's own content is complete in
// those bytes; then the rest is not read: {bytes, ended: true}. Fails when the server sends
// nothing for `waitSeconds`, while answering or in the middle of the body, and when more than
// twice `waitSeconds` plus the time MIN_BYTES_PER_SECOND takes for the bytes come so far has
// passed (a server that sends a byte now and then is never silent for long).
// The time spent in `check` and `ends` is ours, not the server's, and is not counted.
export async function fetchChecked(url, { check, ends, waitSeconds = DEFAULT_WAIT_SECONDS, onProgress }) {
  const controller = new AbortController();
  let timer = 0;
  let failure = null;
  let length = 0;
  let ours = 0; // ms spent in our own checks
  const started = performance.now();
  const elapsed = () => (performance.now() - started - ours) / 1000;
  const wait = () => {
    clearTimeout(timer);
    const slowAt = 2 * waitSeconds + length / MIN_BYTES_PER_SECOND; // seconds from the start
    const slow = slowAt - elapsed() < waitSeconds;
    timer = setTimeout(() => {
      failure = slow
        ? new Error(`the server sent ${length.toLocaleString('en')} bytes in ${Math.round(elapsed())} s, less than ` +
                    `${MIN_BYTES_PER_SECOND / 1024} KiB a second: gave up`)
        : new Error(`the server sent nothing for ${waitSeconds} s: gave up`);
      controller.abort();
    }, Math.max(0, (slow ? slowAt - elapsed() : waitSeconds) * 1000));
  };
  // Runs one of our checks with the clock stopped.
  const ourCheck = async (body) => {
    clearTimeout(timer);
    const from = performance.now();
    try {
      return await body();
    } finally {
      ours += performance.now() - from;
    }
  };
  wait();
  try {
    const response = await fetch(url, { credentials: 'same-origin', signal: controller.signal });
    if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
    const reader = response.body.getReader();
    const chunks = [];
    let checked = false;
    let nextEnd = FIRST_END_CHECK;
    for (;;) {
      wait();
      const { value, done } = await reader.read();
      if (value) {
        chunks.push(value);
        length += value.length;
        onProgress?.(length);
      }
      if (!checked && (done || length >= HEAD_BYTES)) {
        checked = true;
        const head = joined(chunks, length);
        const refused = await ourCheck(() => check(head.subarray(0, Math.min(length, HEAD_BYTES))));
        if (refused) {
          controller.abort();
          return { bytes: head, refused };
        }
      }
      if (done) return { bytes: joined(chunks, length) };
      if (ends && length >= nextEnd) {
        while (nextEnd <= length) nextEnd *= 2;
        const bytes = joined(chunks, length);
        chunks.splice(0, chunks.length, bytes); // joined once, not again at every check
        if (await ourCheck(() => ends(bytes))) {
          controller.abort();
          return { bytes, ended: true };
        }
      }
    }
  } catch (error) {
    if (failure) throw failure;
    throw error;
  } finally {
    clearTimeout(timer);
  }
}
