// Loads kernels.wasm, the effect's row kernels and the PNG decoder built as
// a stand-alone WebAssembly module, and wraps its C interface. Runs in the
// page's worker and under Node (the equality tests), on nothing but the
// WebAssembly API.

// The module needs the system calls of a C library that never does I/O:
// each one is an error if it is ever reached.
function imports() {
  const unreachable = (name) => () => {
    throw new Error(`kernels.wasm called ${name}`);
  };
  return {
    env: { emscripten_notify_memory_growth: () => {} },
    wasi_snapshot_preview1: {
      proc_exit: unreachable('proc_exit'),
      fd_close: unreachable('fd_close'),
      fd_write: unreachable('fd_write'),
      fd_seek: unreachable('fd_seek'),
    },
  };
}

// source: a URL (fetched) or the module's bytes.
export async function loadKernels(source) {
  let bytes = source;
  if (source instanceof URL || typeof source === 'string') {
    const response = await fetch(source);
    if (!response.ok) throw new Error(`kernels.wasm: ${response.status} ${response.statusText}`);
    bytes = await response.arrayBuffer(); // any server's content type will do
  }
  const result = await WebAssembly.instantiate(bytes, imports());
  const exports = result.instance.exports;
  exports._initialize();
  return new Kernels(exports);
}

// The mode and eight levels as the module takes them: Levels 1, Threshold 2.
export const Mode = Object.freeze({ levels: 1, threshold: 2 });

export class Kernels {
  constructor(exports) {
    this.x = exports;
  }

  // The module's memory as bytes; a new view after the memory grows.
  get bytes() {
    return new Uint8Array(this.x.memory.buffer);
  }

  // A block of the module's memory, or 0 when it cannot grow that far.
  alloc(size) {
    // The module's sizes are 32-bit: a larger one would wrap to a small block.
    if (!(Number.isSafeInteger(size) && size >= 0 && size < 2 ** 32)) return 0;
    return this.x.pelvor_alloc(size) >>> 0;
  }

  // A small block the module must have: an exception when it cannot.
  need(size) {
    const p = this.alloc(size);
    if (!p) throw new RangeError(`the WebAssembly module has no room for ${size} more bytes`);
    return p;
  }

  free(pointer) {
    if (pointer) this.x.pelvor_free(pointer);
  }

  // Copies bytes (a Uint8Array) into a new block; 0 when out of memory.
  copyIn(data) {
    const p = this.alloc(data.byteLength);
    if (p) this.bytes.set(data, p);
    return p;
  }

  // settings: {mode: 'levels' | 'threshold', levels: [cb, cw, mb, mw, yb, yw, kb, kw]}
  // Returns a block of 9 int32s that the caller frees.
  settingsBlock(settings) {
    const p = this.need(36);
    const view = new Int32Array(this.x.memory.buffer, p, 9);
    view[0] = Mode[settings.mode];
    view.set(settings.levels, 1);
    return p;
  }

  // The row kernels on blocks of the module's memory (see kernels.cpp).
  row(depth, settingsBlock, order, inPointer, outPointer, count) {
    const f = {
      8: this.x.pelvor_row8,
      16: this.x.pelvor_row16,
      '16full': this.x.pelvor_row16_full_range,
      float: this.x.pelvor_row_float,
    }[depth];
    f(settingsBlock, order, inPointer, outPointer, count);
  }

  render(settingsBlock, bits, channels, inPointer, outPointer, pixels) {
    return this.x.pelvor_render(settingsBlock, bits, channels, inPointer, outPointer, pixels);
  }

  histograms(bits, channels, pointer, pixels, binsPointer) {
    return this.x.pelvor_histograms(bits, channels, pointer, pixels, binsPointer);
  }

  display(bits, channels, pointer, pixels, rgbaPointer) {
    return this.x.pelvor_display(bits, channels, pointer, pixels, rgbaPointer);
  }

  // {width, height, channels, bits} of a PNG held at pointer, or null.
  pngInfo(pointer, size) {
    const info = this.need(16);
    try {
      if (this.x.pelvor_png_info(pointer, size, info) !== 0) return null;
      const [width, height, channels, bits] = new Int32Array(this.x.memory.buffer, info, 4);
      return { width, height, channels, bits };
    } finally {
      this.free(info);
    }
  }

  // Decodes a PNG held at pointer: {pointer, width, height, channels, bits}
  // (the caller frees pointer) or {error}.
  pngDecode(pointer, size) {
    const info = this.need(16);
    try {
      const pixels = this.x.pelvor_png_decode(pointer, size, info) >>> 0;
      if (!pixels) return { error: this.cString(this.x.pelvor_decode_error() >>> 0) };
      const [width, height, channels, bits] = new Int32Array(this.x.memory.buffer, info, 4);
      return { pointer: pixels, width, height, channels, bits };
    } finally {
      this.free(info);
    }
  }

  cString(pointer) {
    const bytes = this.bytes;
    let end = pointer;
    while (bytes[end] !== 0) ++end;
    return new TextDecoder().decode(bytes.subarray(pointer, end));
  }
}
