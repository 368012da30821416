// Files named by a link (index.html?file=A&file=B): fetched from this same server only, their
// first bytes checked before the rest is read, and given up when the server falls silent.

export const DEFAULT_WAIT_SECONDS = 30;
const HEAD_BYTES = 64; // enough for any header the check reads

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
// {bytes: what came so far, refused: reason}; else {bytes}. Fails when the server sends
// nothing for `waitSeconds`, while answering or in the middle of the body.
export async function fetchChecked(url, { check, waitSeconds = DEFAULT_WAIT_SECONDS, onProgress }) {
  const controller = new AbortController();
  let timer = 0;
  let timedOut = false;
  const wait = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      timedOut = true;
      controller.abort();
    }, waitSeconds * 1000);
  };
  const silent = () => new Error(`the server sent nothing for ${waitSeconds} s: gave up`);
  wait();
  try {
    const response = await fetch(url, { credentials: 'same-origin', signal: controller.signal });
    if (!response.ok) throw new Error(`the server answered ${response.status} ${response.statusText}`);
    const reader = response.body.getReader();
    const chunks = [];
    let length = 0;
    let checked = false;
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
        clearTimeout(timer); // the check is ours, not the server's, to wait for
        const head = joined(chunks, length);
        const refused = await check(head.subarray(0, Math.min(length, HEAD_BYTES)));
        if (refused) {
          controller.abort();
          return { bytes: head, refused };
        }
      }
      if (done) return { bytes: joined(chunks, length) };
    }
  } catch (error) {
    if (timedOut) throw silent();
    throw error;
  } finally {
    clearTimeout(timer);
  }
}
