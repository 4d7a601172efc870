// A small PNG writer for the tests' fixtures, written independently of the page's
// own encoder: any colour type and bit depth of 8 or 16, an optional palette
// and tRNS chunk, rows filtered in turn with None, Sub, Up, Average and Paeth
// so that a reader has to undo every filter.
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
  return Buffer.concat([head, body, tail]);
}

const channelsOf = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// image: {width, height, bits (8 or 16), colourType (0, 2, 3, 4 or 6),
// samples (width * height * channels numbers; palette indices for colour
// type 3), palette (for type 3: [[r, g, b], ...]), transparency (the tRNS
// chunk's bytes, optional)}. Returns the file as a Buffer.
export function writePng({ width, height, bits, colourType, samples, palette, transparency }) {
  const channels = channelsOf[colourType];
  if (channels === undefined) throw new Error(`colour type ${colourType}?`);
  if (bits !== 8 && bits !== 16) throw new Error(`${bits} bits?`);
  if (samples.length !== width * height * channels) throw new Error('sample count does not match the size');
  const step = (channels * bits) / 8;
  const rowBytes = width * step;
  const filtered = Buffer.alloc(height * (rowBytes + 1));
  let above = Buffer.alloc(rowBytes);
  for (let y = 0; y < height; ++y) {
    const raw = Buffer.alloc(rowBytes);
    for (let i = 0; i < width * channels; ++i) {
      const v = samples[y * width * channels + i];
      if (bits === 16) raw.writeUInt16BE(v, 2 * i);
      else raw[i] = v;
    }
    const filter = y % 5;
    const at = y * (rowBytes + 1);
    filtered[at] = filter;
    for (let i = 0; i < rowBytes; ++i) {
      const a = i >= step ? raw[i - step] : 0;
      const b = above[i];
      const c = i >= step ? above[i - step] : 0;
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      filtered[at + 1 + i] = (raw[i] - predictor) & 0xff;
    }
    above = raw;
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = bits;
  header[9] = colourType;
  const pieces = [Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header)];
  if (colourType === 3) pieces.push(chunk('PLTE', Buffer.from(palette.flat())));
  if (transparency) pieces.push(chunk('tRNS', Buffer.from(transparency)));
  pieces.push(chunk('IDAT', deflateSync(filtered)), chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(pieces);
}
