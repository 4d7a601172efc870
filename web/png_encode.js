// PNG files from samples as they are: 8 or 16 bits, RGB or RGBA, straight
// alpha, no colour chunk. The image data is compressed with the browser's
// own zlib (CompressionStream 'deflate'); rows use the Up filter.

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// The CRC of PNG chunks over the byte arrays in parts, one after another.
export function crc32(parts) {
  let c = 0xffffffff;
  for (const bytes of parts)
    for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = new Uint8Array(8);
  const view = new DataView(head.buffer);
  view.setUint32(0, data.length);
  const typeBytes = new TextEncoder().encode(type);
  head.set(typeBytes, 4);
  const tail = new Uint8Array(4);
  new DataView(tail.buffer).setUint32(0, crc32([typeBytes, data]));
  return [head, data, tail];
}

// image: {width, height, channels (3 or 4), bits (8 or 16), samples} with
// samples a Uint8Array (8-bit) or Uint16Array (16-bit) of width * height *
// channels values. Returns a Blob of type image/png.
export async function encodePng({ width, height, channels, bits, samples }) {
  if (channels !== 3 && channels !== 4) throw new Error(`cannot write ${channels} channels`);
  const rowBytes = width * channels * (bits / 8);
  // Rows as PNG stores them: a filter byte, then big-endian samples less the
  // row above (filter 2, Up).
  const filtered = new Uint8Array(height * (rowBytes + 1));
  const raw = new Uint8Array(rowBytes);
  const above = new Uint8Array(rowBytes);
  for (let y = 0; y < height; ++y) {
    if (bits === 8) {
      raw.set(samples.subarray(y * rowBytes, (y + 1) * rowBytes));
    } else {
      const start = y * width * channels;
      for (let i = 0; i < width * channels; ++i) {
        const v = samples[start + i];
        raw[2 * i] = v >>> 8;
        raw[2 * i + 1] = v & 0xff;
      }
    }
    const at = y * (rowBytes + 1);
    filtered[at] = 2;
    for (let i = 0; i < rowBytes; ++i) filtered[at + 1 + i] = (raw[i] - above[i]) & 0xff;
    above.set(raw);
  }
  const compressed = new Uint8Array(
    await new Response(new Blob([filtered]).stream().pipeThrough(new CompressionStream('deflate'))).arrayBuffer(),
  );
  const header = new Uint8Array(13);
  const h = new DataView(header.buffer);
  h.setUint32(0, width);
  h.setUint32(4, height);
  header[8] = bits;
  header[9] = channels === 4 ? 6 : 2; // colour type: RGBA or RGB
  const signature = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return new Blob(
    [signature, ...chunk('IHDR', header), ...chunk('IDAT', compressed), ...chunk('IEND', new Uint8Array(0))],
    { type: 'image/png' },
  );
}
