// What both test files (and the viewer's timings) share: where the source tree and the kevo tool
// are, and the pages they make: our own small page with netpbm, and copies of a KEVO file cut
// short or damaged.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const kevoTool = resolve(process.env.KEVO_TOOL ?? join(sourceRoot, 'build/release/tools/kevo'));
// The corpus of real pages (PBM, and in kevo/ the same saved by another implementation); CI sets
// KEVO_REQUIRE_CORPUS=1, and there a missing corpus fails the run instead of passing unnoticed.
export const corpus = resolve(process.env.KEVO_CORPUS_DIR || join(sourceRoot, '../shared/corpus'));
export const haveCorpus = existsSync(join(corpus, 'kevo/ccitt1.kevo'));
export const noCorpus = !haveCorpus && `no corpus at ${corpus}`;
if (noCorpus && process.env.KEVO_REQUIRE_CORPUS === '1') throw new Error(`KEVO_REQUIRE_CORPUS: ${noCorpus}`);
// A skip reason for the tests that need the tool, false when it is there.
export const noTool = !existsSync(kevoTool) && `no kevo tool at ${kevoTool} (build the release preset first)`;

export const run = (command, args, options = {}) => execFileSync(command, args, { maxBuffer: 1 << 28, ...options });

// A skip reason for the tests that run `command`, false when it is on the PATH (the check of the
// installed packages runs these files on a system that has node but not npm).
export function noCommand(command) {
  const found = (process.env.PATH ?? '').split(delimiter).some((dir) => dir && existsSync(join(dir, command)));
  return !found && `no ${command} on the PATH`;
}

// Three lines of text from pbmtext in a black frame, at a width that is not a multiple of 8:
// `dir`/own.pbm.
export function makeOwnPage(dir) {
  run('sh', ['-c', `printf 'kevo viewer test page\\nodd width, 1 = black\\nthe quick brown fox 0123456789\\n' |
      pbmtext -builtin fixed | pnmpad -black -left 5 -right 6 -top 4 -bottom 7 > own.pbm`], { cwd: dir });
  return join(dir, 'own.pbm');
}

// A raw PBM as {width, height, bits}: packed rows, 1 = black, the header "P4\n<w> <h>\n".
export function readPbm(path) {
  const bytes = readFileSync(path);
  const header = /^P4\s+(\d+)\s+(\d+)\s/.exec(bytes.subarray(0, 40).toString('latin1'));
  assert.ok(header, `${path} is not a raw PBM`);
  const [text, width, height] = [header[0], Number(header[1]), Number(header[2])];
  return { width, height, bits: bytes.subarray(text.length) };
}

// The bytes of a KEVO file cut to 60 % of its stream.
export const truncated = (whole) => whole.subarray(0, 28 + Math.floor((whole.length - 28) * 0.6));

// Damaged data: the file with the first byte of its stream's second half flipped that the
// decoder notices (the kevo tool says "damaged"), written to `path`.
export function damaged(whole, path, scratch) {
  for (let at = Math.floor((whole.length + 28) / 2); at < whole.length; at++) {
    const bytes = Buffer.from(whole);
    bytes[at] ^= 0xff;
    writeFileSync(path, bytes);
    try {
      run(kevoTool, ['decode', path, scratch], { stdio: 'pipe' });
    } catch (error) {
      if (/damaged/.test(error.stderr)) return bytes;
    }
  }
  throw new Error('no flipped byte was noticed');
}
