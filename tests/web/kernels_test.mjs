// The kernels' WebAssembly build (build/web/kernels.wasm, as the page loads
// it) gives the native row kernels' bits: tables of random pixels at 8 and
// 16 bits (the effect's scale and full range) and float, in both channel
// orders, over level sets that cover each branch, and every RGB colour at 8
// bits. Runs under Node; no browser.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

import { randomFrom } from './random.mjs';

const build = process.env.PELVOR_BUILD ?? new URL('../../build', import.meta.url).pathname;
const reference = process.env.PELVOR_ROW_REFERENCE ?? join(build, 'bin', 'pelvor_row_reference');
const { loadKernels } = await import(pathToFileURL(resolve(build, 'web', 'kernels.js')).href);
const kernels = await loadKernels(readFileSync(join(build, 'web', 'kernels.wasm')));

// Mode, then cyan, magenta, yellow and key black:white.
const levelSets = {
  defaults: [1, 0, 255, 0, 255, 0, 255, 0, 255],
  mixed: [1, 30, 200, 10, 240, 0, 180, 20, 255],
  blackAboveWhite: [1, 200, 40, 255, 0, 90, 90, 128, 127],
  outsideByteRange: [1, -5, 300, 0, 255, 20, 256, -1, 128],
  thresholdWindow: [2, 20, 200, 0, 230, 10, 255, 0, 200],
  thresholdEmpty: [2, 100, 99, 0, 255, 0, 255, 0, 255],
  thresholdOutsideByteRange: [2, -1, 256, 300, -20, 0, 255, 5, 250],
};

const kinds = {
  8: { Array: Uint8Array, sample: (r) => Math.floor(r() * 256) },
  // The effect's scale is 0..32768; channels above it count as 32768.
  16: { Array: Uint16Array, sample: (r) => (r() < 0.9 ? Math.floor(r() * 32769) : Math.floor(r() * 65536)) },
  '16full': { Array: Uint16Array, sample: (r) => Math.floor(r() * 65536) },
  float: {
    Array: Float32Array,
    // Mostly 0..1, with the values the float kernel must take as they come.
    sample: (r) => {
      const x = r();
      if (x < 0.9) return r();
      const odd = [0, 1, -0, -0.25, 1.5, 2 ** -149, 1e30, Infinity, -Infinity, NaN, 0.5 + 2 ** -24];
      return odd[Math.floor(r() * odd.length)];
    },
  },
};

function table(kind, pixels, seed) {
  const { Array, sample } = kinds[kind];
  const r = randomFrom(seed);
  const samples = new Array(pixels * 4);
  for (let i = 0; i < samples.length; ++i) samples[i] = sample(r);
  return samples;
}

function native(kind, order, set, samples) {
  const result = spawnSync(reference, [kind, String(order), ...set.map(String)], {
    input: new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength),
    maxBuffer: 1 << 30,
  });
  assert.equal(result.status, 0, String(result.stderr));
  return new Uint8Array(result.stdout.buffer, result.stdout.byteOffset, result.stdout.byteLength);
}

function wasm(kind, order, set, samples) {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  const input = kernels.copyIn(bytes);
  const output = kernels.alloc(bytes.length);
  const settings = kernels.need(36);
  try {
    new Int32Array(kernels.x.memory.buffer, settings, 9).set(set);
    kernels.row(kind, settings, order, input, output, samples.length / 4);
    return kernels.bytes.slice(output, output + bytes.length);
  } finally {
    for (const p of [input, output, settings]) kernels.free(p);
  }
}

// Whether two samples agree: the same bits, or both not-a-number.
// WebAssembly leaves the sign and payload of a NaN result to the engine (V8
// on x86 gives a negative one where the processor would pass the input's
// on), so a NaN agrees with any NaN; every number must match bit for bit.
function samplesAgree(kind, want, got, i) {
  const { Array } = kinds[kind];
  const size = Array.BYTES_PER_ELEMENT;
  let same = true;
  for (let b = 0; b < size; ++b) same &&= want[i * size + b] === got[i * size + b];
  if (same || kind !== 'float') return same;
  const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset + i * size, size).getFloat32(0, true);
  return Number.isNaN(view(want)) && Number.isNaN(view(got));
}

function assertSameBits(kind, samples, want, got) {
  assert.equal(got.length, want.length);
  const { Array } = kinds[kind];
  const size = Array.BYTES_PER_ELEMENT;
  if (Buffer.compare(Buffer.from(want), Buffer.from(got)) === 0) return;
  for (let i = 0; i < want.length / size; ++i) {
    if (samplesAgree(kind, want, got, i)) continue;
    const p = Math.floor(i / 4) * 4;
    const hex = (bytes) => Buffer.from(bytes.slice(p * size, (p + 4) * size)).toString('hex');
    assert.fail(`pixel ${p / 4}: in ${[...samples.subarray(p, p + 4)]}, bytes native ${hex(want)}, wasm ${hex(got)}`);
  }
}

for (const kind of Object.keys(kinds)) {
  test(`${kind}: random pixels give the native kernels' bits`, () => {
    let seed = 1;
    for (const [name, set] of Object.entries(levelSets)) {
      for (const order of [0, 1]) {
        // An odd count, so the vector forms leave a tail to the plain one.
        const samples = table(kind, 40_003, seed++);
        const want = native(kind, order, set, samples);
        const got = wasm(kind, order, set, samples);
        try {
          assertSameBits(kind, samples, want, got);
        } catch (error) {
          error.message = `${name}, order ${order}: ${error.message}`;
          throw error;
        }
      }
    }
  });
}

test('8-bit: every RGB colour, at varied alpha, gives the native kernels\' bits', () => {
  const samples = new Uint8Array(4 << 24);
  for (let c = 0; c < 1 << 24; ++c) {
    samples[4 * c] = (c * 37) & 0xff; // ARGB: alpha first
    samples[4 * c + 1] = c >>> 16;
    samples[4 * c + 2] = (c >>> 8) & 0xff;
    samples[4 * c + 3] = c & 0xff;
  }
  for (const name of ['mixed', 'blackAboveWhite', 'thresholdWindow']) {
    const want = native('8', 0, levelSets[name], samples);
    const got = wasm('8', 0, levelSets[name], samples);
    try {
      assertSameBits('8', samples, want, got);
    } catch (error) {
      error.message = `${name}: ${error.message}`;
      throw error;
    }
  }
});
