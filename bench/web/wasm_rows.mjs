// One round of the preview page's kernels (build/web/kernels.wasm) under
// Node: each row kernel over a 3840x2160 frame of random pixels, row by
// row, with the level sets of bench/render/bench_pixels.cpp; prints
// {"name": MP/s, ...} as JSON, the best of three passes each.
//   node wasm_rows.mjs BUILD_DIR
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const build = process.argv[2];
const { loadKernels } = await import(pathToFileURL(resolve(build, 'web', 'kernels.js')).href);
const k = await loadKernels(readFileSync(join(build, 'web', 'kernels.wasm')));

const width = 3840;
const height = 2160;
const sets = {
  Levels: [1, 10, 240, 64, 192, 30, 220, 0, 128],
  Threshold: [2, 0, 200, 0, 220, 20, 255, 0, 160],
};
const depths = {
  '8bit': { kernel: 8, bytes: 1, fill: (v, r) => (v[0] = r() & 0xff) },
  '16bit-full-range': { kernel: '16full', bytes: 2, fill: null },
  float: { kernel: 'float', bytes: 4, fill: null },
};

let state = 0x9e3779b9;
const next = () => {
  state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
  return state;
};

const results = {};
for (const [depth, { kernel, bytes }] of Object.entries(depths)) {
  const rowBytes = width * 4 * bytes;
  const input = k.alloc(rowBytes * height);
  const output = k.alloc(rowBytes * height);
  if (!input || !output) throw new Error('out of memory');
  const heap = k.x.memory.buffer;
  if (bytes === 1) {
    const v = new Uint8Array(heap, input, rowBytes * height);
    for (let i = 0; i < v.length; ++i) v[i] = next() >>> 24;
  } else if (bytes === 2) {
    const v = new Uint16Array(heap, input, (rowBytes * height) / 2);
    for (let i = 0; i < v.length; ++i) v[i] = next() >>> 16;
  } else {
    const v = new Float32Array(heap, input, (rowBytes * height) / 4);
    for (let i = 0; i < v.length; ++i) v[i] = next() / 4294967296;
  }
  for (const [mode, set] of Object.entries(sets)) {
    const settings = k.alloc(36);
    new Int32Array(k.x.memory.buffer, settings, 9).set(set);
    let best = Infinity;
    for (let pass = 0; pass < 3; ++pass) {
      const start = performance.now();
      for (let y = 0; y < height; ++y)
        k.row(kernel, settings, 0, input + y * rowBytes, output + y * rowBytes, width);
      best = Math.min(best, performance.now() - start);
    }
    k.free(settings);
    results[`Row${mode}/${depth}/wasm`] = (width * height) / 1e6 / (best / 1000);
  }
  k.free(input);
  k.free(output);
}
console.log(JSON.stringify(results));
