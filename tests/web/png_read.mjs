// PNG samples as stored, for comparing files sample for sample: no gamma, no
// colour profile, palettes expanded (with tRNS alpha), low bit depths kept
// as their values. Enough of the format for the tests' files; anything else
// throws.
import { inflateSync } from 'node:zlib';

const channelsOf = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

// {width, height, bits, colourType, channels, samples (array of numbers, after
// palette expansion), chunks (names in order)}
export function readPng(buffer) {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (!signature.every((b, i) => buffer[i] === b)) throw new Error('not a PNG');
  let at = 8;
  let header = null;
  let palette = null;
  let transparency = null;
  const data = [];
  const chunks = [];
  while (at < buffer.length) {
    const length = buffer.readUInt32BE(at);
    const type = buffer.toString('latin1', at + 4, at + 8);
    const body = buffer.subarray(at + 8, at + 8 + length);
    chunks.push(type);
    if (type === 'IHDR')
      header = {
        width: body.readUInt32BE(0),
        height: body.readUInt32BE(4),
        bits: body[8],
        colourType: body[9],
        interlace: body[12],
      };
    else if (type === 'PLTE') palette = body;
    else if (type === 'tRNS') transparency = body;
    else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    at += 12 + length;
  }
  if (!header) throw new Error('no IHDR');
  if (header.interlace) throw new Error('interlaced PNGs are not read here');
  const { width, height, bits, colourType } = header;
  const n = channelsOf[colourType];
  const raw = inflateSync(Buffer.concat(data));
  const bitsPerPixel = n * bits;
  const rowBytes = Math.ceil((width * bitsPerPixel) / 8);
  const step = Math.max(1, bitsPerPixel / 8);
  const rows = [];
  let previous = Buffer.alloc(rowBytes);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (rowBytes + 1)];
    const row = Buffer.from(raw.subarray(y * (rowBytes + 1) + 1, (y + 1) * (rowBytes + 1)));
    for (let i = 0; i < rowBytes; ++i) {
      const a = i >= step ? row[i - step] : 0;
      const b = previous[i];
      const c = i >= step ? previous[i - step] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`bad filter ${filter}`);
      row[i] = (row[i] + add) & 0xff;
    }
    rows.push(row);
    previous = row;
  }
  const samples = [];
  for (const row of rows) {
    for (let x = 0; x < width * n; ++x) {
      let v;
      if (bits === 16) v = row.readUInt16BE(2 * x);
      else if (bits === 8) v = row[x];
      else v = (row[(x * bits) >> 3] >> (8 - bits - ((x * bits) & 7))) & ((1 << bits) - 1);
      if (colourType === 3) {
        samples.push(palette[3 * v], palette[3 * v + 1], palette[3 * v + 2]);
        if (transparency) samples.push(v < transparency.length ? transparency[v] : 255);
      } else samples.push(v);
    }
  }
  const channels = colourType === 3 ? (transparency ? 4 : 3) : n;
  return { width, height, bits, colourType, channels, samples, chunks };
}
