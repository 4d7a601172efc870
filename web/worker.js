// The page's worker: owns the WebAssembly module, the open image, its result
// and the view's canvas, so that decoding, rendering, drawing and encoding
// never block the page.
//
// Messages in (each answered by one message with the same id):
//   {id, type: 'canvas', canvas}      the view's OffscreenCanvas -> {type: 'ok'}
//   {id, type: 'open', name, bytes}   -> {type: 'opened', width, height, bits,
//                                         channels, outChannels, format, beforeHistograms}
//   {id, type: 'render', settings}    -> {type: 'rendered', histograms}
//   {id, type: 'show', original}      -> {type: 'ok'}
//   {id, type: 'png'}                 -> {type: 'png', blob}
// and {type: 'error', message} for any of them. A failed open keeps the
// image that was open before. The canvas is only ever shown: no sample that
// is computed or saved passes through it.
import { loadKernels } from './kernels.js';
import { crc32, encodePng } from './png_encode.js';

const kernelsReady = loadKernels(new URL('./kernels.wasm', import.meta.url));

// The open image: samples in the module's memory, as decoded.
let image = null; // {pointer, width, height, bits, channels, outChannels, name}
let result = null; // {pointer} of the last render, outChannels samples per pixel

const bytesPerSample = (bits) => bits / 8;
const outChannelsOf = (channels) => (channels === 2 || channels === 4 ? 4 : 3);

class PageError extends Error {}

function sniff(bytes) {
  const starts = (...sig) => sig.every((b, i) => bytes[i] === b);
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'PNG';
  if (starts(0xff, 0xd8, 0xff)) return 'JPEG';
  if (starts(0x49, 0x49, 0x2a, 0x00) || starts(0x4d, 0x4d, 0x00, 0x2a)) return 'TIFF';
  if (starts(0x47, 0x49, 0x46, 0x38)) return 'GIF';
  if (starts(0x42, 0x4d)) return 'BMP';
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45) return 'WebP';
  if (starts(0x76, 0x2f, 0x31, 0x01)) return 'OpenEXR';
  return null;
}

function megabytes(n) {
  return `${Math.ceil(n / 1048576)} MB`;
}

// Room for the decoded samples, the result and the screen copy, or a clear
// refusal before the module tries.
function checkMemory(width, height, channels, bits) {
  const pixels = width * height;
  const need = pixels * (channels + outChannelsOf(channels)) * bytesPerSample(bits) + pixels * 4;
  if (need > 3.5 * 1024 ** 3)
    throw new PageError(
      `${width}×${height} at ${bits} bits is too large for the browser's memory (${megabytes(need)} needed)`,
    );
}

function allocOrThrow(k, size, what) {
  const p = k.alloc(size);
  if (!p) throw new PageError(`${what} is too large for the browser's memory (${megabytes(size)} more needed)`);
  return p;
}

// What stb_image leaves unchecked and libpng (pelvor-render's reader)
// refuses: a critical chunk whose CRC is wrong, and image data whose zlib
// stream is damaged (its Adler-32 checksum among the rest). Ancillary
// chunks with a wrong CRC are skipped by libpng, and pass here too. A file
// cut short is left to stb_image, which reports it.
async function checkPng(name, bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const data = [];
  for (let at = 8; at + 12 <= bytes.length; ) {
    const length = view.getUint32(at);
    if (length > bytes.length - at - 12) return;
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const critical = (bytes[at + 4] & 0x20) === 0;
    if (critical && crc32([bytes.subarray(at + 4, at + 8 + length)]) !== view.getUint32(at + 8 + length))
      throw new PageError(`${name} is damaged: the CRC of its ${type} chunk is wrong`);
    if (type === 'IDAT') data.push(bytes.subarray(at + 8, at + 8 + length));
    if (type === 'IEND') break;
    at += 12 + length;
  }
  // The browser's zlib checks the stream through to its checksum; the
  // samples it makes are dropped as they come.
  const reader = new Blob(data).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
  try {
    while (!(await reader.read()).done);
  } catch {
    throw new PageError(`${name} is damaged: its image data does not decompress`);
  }
}

async function decodePng(k, name, bytes) {
  await checkPng(name, bytes);
  const file = k.copyIn(bytes);
  if (!file) throw new PageError(`${name} is too large for the browser's memory (${megabytes(bytes.length)} more needed)`);
  try {
    const info = k.pngInfo(file, bytes.length);
    if (info) checkMemory(info.width, info.height, info.channels, info.bits);
    const decoded = k.pngDecode(file, bytes.length);
    if (decoded.error) {
      if (decoded.error === 'Out of memory') throw new PageError(`${name} is too large for the browser's memory`);
      throw new PageError(`${name} is not a PNG the page can read (${decoded.error.toLowerCase()})`);
    }
    return decoded;
  } finally {
    k.free(file);
  }
}

// The components and sample precision of a JPEG's frame, or null when no
// frame header is found.
function jpegFrame(bytes) {
  for (let at = 2; at + 4 <= bytes.length; ) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      ++at; // fill byte
      continue;
    }
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame) return at + 9 < bytes.length ? { precision: bytes[at + 4], components: bytes[at + 9] } : null;
    if (marker === 0xda) return null; // scan data before any frame header
    at += 2 + length;
  }
  return null;
}

// JPEG: the browser's own decoder, read back through WebGL2 with no colour
// conversion and no premultiplication, gives the samples pelvor-render's
// decoder gives. A 2D canvas would not do: it may convert colours.
async function decodeJpeg(k, name, bytes) {
  // The browser turns CMYK into RGB its own way (not pelvor-render's), and
  // reads 8-bit samples only.
  const frame = jpegFrame(bytes);
  if (frame?.components === 4)
    throw new PageError(`${name} is a CMYK JPEG; the page reads RGB and grey JPEGs (pelvor-render reads it)`);
  if (frame && frame.precision !== 8)
    throw new PageError(`${name} is a ${frame.precision}-bit JPEG; the page reads 8-bit JPEGs`);
  let bitmap;
  try {
    bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }), {
      colorSpaceConversion: 'none',
      premultiplyAlpha: 'none',
      imageOrientation: 'none',
    });
  } catch {
    throw new PageError(`${name} is not a JPEG the browser can decode`);
  }
  const { width, height } = bitmap;
  checkMemory(width, height, 3, 8);
  const canvas = new OffscreenCanvas(width, height);
  const gl = canvas.getContext('webgl2', { premultipliedAlpha: false, antialias: false });
  if (!gl) throw new PageError('this browser gives the page no WebGL2, which it needs to read JPEG samples exactly');
  if (width > gl.getParameter(gl.MAX_TEXTURE_SIZE) || height > gl.getParameter(gl.MAX_TEXTURE_SIZE))
    throw new PageError(`${name} (${width}×${height}) is larger than this browser's graphics can read`);
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
  bitmap.close();
  const framebuffer = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
  const rgba = new Uint8Array(width * height * 4);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
  gl.deleteFramebuffer(framebuffer);
  gl.deleteTexture(texture);
  const failed = gl.getError() !== gl.NO_ERROR;
  gl.getExtension('WEBGL_lose_context')?.loseContext(); // browsers keep few contexts
  if (failed) throw new PageError(`${name} could not be read back from the browser's decoder`);
  // A JPEG has no alpha: RGB, as pelvor-render reads it.
  const pixels = width * height;
  const pointer = allocOrThrow(k, pixels * 3, name);
  const out = k.bytes.subarray(pointer, pointer + pixels * 3);
  for (let i = 0, j = 0; i < pixels * 4; i += 4, j += 3) {
    out[j] = rgba[i];
    out[j + 1] = rgba[i + 1];
    out[j + 2] = rgba[i + 2];
  }
  return { pointer, width, height, channels: 3, bits: 8 };
}

// The view: the canvas, and screen copies of the open image and its result.
const view = { canvas: null, context: null, before: null, after: null, original: false };

// A screen copy of samples at pointer (8-bit RGBA), into target when it is
// an ImageData of the image's size, else into a new one.
function screenCopy(k, bits, channels, pointer, width, height, target) {
  const pixels = width * height;
  const data =
    target && target.width === width && target.height === height ? target : new ImageData(width, height);
  if (bits === 8 && channels === 4) {
    data.data.set(k.bytes.subarray(pointer, pointer + pixels * 4));
    return data;
  }
  const rgba = allocOrThrow(k, pixels * 4, 'the screen copy');
  try {
    k.display(bits, channels, pointer, pixels, rgba);
    data.data.set(k.bytes.subarray(rgba, rgba + pixels * 4));
    return data;
  } finally {
    k.free(rgba);
  }
}

function paint() {
  const shown = view.original ? view.before : view.after ?? view.before;
  if (!view.context || !shown) return;
  if (view.canvas.width !== shown.width || view.canvas.height !== shown.height) {
    view.canvas.width = shown.width;
    view.canvas.height = shown.height;
  }
  view.context.putImageData(shown, 0, 0);
}

function histograms(k, bits, channels, pointer, pixels) {
  const bins = allocOrThrow(k, 4096, 'the histograms');
  try {
    k.bytes.fill(0, bins, bins + 4096);
    k.histograms(bits, channels, pointer, pixels, bins);
    return new Uint32Array(k.x.memory.buffer, bins, 1024).slice();
  } finally {
    k.free(bins);
  }
}

async function open({ name, bytes }) {
  const k = await kernelsReady;
  const data = new Uint8Array(bytes);
  const format = sniff(data);
  if (format === null) throw new PageError(`${name} is not an image the page reads (PNG or JPEG)`);
  if (format !== 'PNG' && format !== 'JPEG')
    throw new PageError(`${name} is a ${format} file; the page reads PNG and JPEG (pelvor-render reads ${format})`);
  const decoded = format === 'PNG' ? await decodePng(k, name, data) : await decodeJpeg(k, name, data);
  let out = 0;
  try {
    const pixels = decoded.width * decoded.height;
    const outChannels = outChannelsOf(decoded.channels);
    out = allocOrThrow(k, pixels * outChannels * bytesPerSample(decoded.bits), name);
    const before = screenCopy(k, decoded.bits, decoded.channels, decoded.pointer, decoded.width, decoded.height);
    const beforeHistograms = histograms(k, decoded.bits, decoded.channels, decoded.pointer, pixels);
    // Only now does the new image replace the old one.
    if (image) k.free(image.pointer);
    if (result) k.free(result.pointer);
    image = { ...decoded, outChannels, name, format };
    result = { pointer: out, rendered: false };
    out = 0;
    view.before = before;
    view.after = null;
    paint();
    return {
      message: {
        type: 'opened',
        width: image.width,
        height: image.height,
        bits: image.bits,
        channels: image.channels,
        outChannels,
        format,
        beforeHistograms,
      },
      transfer: [beforeHistograms.buffer],
    };
  } finally {
    if (out) k.free(out);
    if (image?.pointer !== decoded.pointer) k.free(decoded.pointer);
  }
}

async function render({ settings }) {
  const k = await kernelsReady;
  if (!image) throw new PageError('no image is open');
  const block = k.settingsBlock(settings);
  const pixels = image.width * image.height;
  try {
    k.render(block, image.bits, image.channels, image.pointer, result.pointer, pixels);
  } finally {
    k.free(block);
  }
  result.rendered = true;
  view.after = screenCopy(k, image.bits, image.outChannels, result.pointer, image.width, image.height, view.after);
  paint();
  const afterHistograms = histograms(k, image.bits, image.outChannels, result.pointer, pixels);
  return {
    message: { type: 'rendered', histograms: afterHistograms },
    transfer: [afterHistograms.buffer],
  };
}

async function png() {
  const k = await kernelsReady;
  if (!image) throw new PageError('no image is open');
  if (!result.rendered) throw new PageError(`${image.name} has not been rendered yet`);
  const count = image.width * image.height * image.outChannels;
  const samples =
    image.bits === 8
      ? k.bytes.slice(result.pointer, result.pointer + count)
      : new Uint16Array(k.x.memory.buffer, result.pointer, count).slice();
  const blob = await encodePng({ width: image.width, height: image.height, channels: image.outChannels, bits: image.bits, samples });
  return { message: { type: 'png', blob }, transfer: [] };
}

async function canvas(request) {
  view.canvas = request.canvas;
  view.context = view.canvas.getContext('2d');
  return { message: { type: 'ok' }, transfer: [] };
}

async function show({ original }) {
  view.original = original;
  paint();
  return { message: { type: 'ok' }, transfer: [] };
}

const handlers = { canvas, open, render, show, png };

// One message at a time, in order.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const request = event.data;
  queue = queue.then(async () => {
    try {
      const { message, transfer } = await handlers[request.type](request);
      self.postMessage({ id: request.id, ...message }, transfer);
    } catch (error) {
      const message = error instanceof PageError ? error.message : `internal error: ${error?.message ?? error}`;
      self.postMessage({ id: request.id, type: 'error', message });
    }
  });
};
