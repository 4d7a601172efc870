#!/usr/bin/env bash
# Makes files/made-*: small files of the kinds whose reading went wrong,
# made here with ImageMagick 6 (Debian 12's convert-im6.q16) and, for
# headers it cannot write, byte by byte with Python. Run by hand when a
# kind is added; the results are committed. References: make_reference.sh.
set -euo pipefail
cd "$(dirname "$0")/../files"
IM=convert-im6.q16
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A 16x8 picture with four corner colours, and the same with alpha running
# from opaque (top) to clear (bottom).
$IM -size 16x8 xc: -sparse-color bilinear '0,0 red 15,0 yellow 0,7 blue 15,7 green' -depth 8 "$work/src.png"
$IM "$work/src.png" \( -size 16x8 gradient:white-black \) -alpha off -compose copy_opacity -composite \
  -depth 8 "$work/srca.png"

$IM "$work/src.png" -type Palette -colors 32 -compress RLE BMP3:made-rle8.bmp
$IM "$work/src.png" -colorspace gray -depth 16 made-grey16.pgm
$IM "$work/srca.png" -define webp:lossless=true made-alpha.webp
$IM "$work/srca.png" -type PaletteAlpha -compress none made-palette-alpha.tif
$IM "$work/src.png" -colorspace gray -depth 16 made-grey16.fits
printf 'P1\n# digits not spaced, as the format allows\n4 2\n0101\n1010\n' > made-plain-unspaced.pbm
printf 'P2\n4 2\n1023\n0 100 1023 512\n1 2 3 1022\n' > made-maxval1023.pgm

python3 - <<'PY'
import struct
w, h = 8, 4
# A 32-bit BMP whose colour masks put red in the lowest byte (BI_BITFIELDS,
# R 0x000000FF, G 0x0000FF00, B 0x00FF0000), rows bottom first.
rows = b''
for y in range(h - 1, -1, -1):
    rows += b''.join(struct.pack('<I', (x * 32) | (y * 64) << 8 | 200 << 16) for x in range(w))
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 32, 3, len(rows), 2835, 2835, 0, 0)
info += struct.pack('<III', 0xFF, 0xFF00, 0xFF0000)
offset = 14 + len(info)
open('made-masks-rgbx.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', offset + len(rows), 0, 0, offset) + info + rows)
# A PSD whose version resource (0x0421) says it holds no merged image: its
# image data (here white) is not the picture.
version = struct.pack('>IBIII', 1, 0, 0, 0, 1) + b'\0'
block = b'8BIM' + struct.pack('>H', 0x0421) + b'\0\0' + struct.pack('>I', 17) + version
psd = b'8BPS' + struct.pack('>H6xHIIHH', 1, 3, h, w, 8, 3) + struct.pack('>I', 0)
psd += struct.pack('>I', len(block)) + block + struct.pack('>I', 0) + struct.pack('>H', 0) + b'\xff' * (3 * w * h)
open('made-no-merged-image.psd', 'wb').write(psd)
# A CMYK PSD with one layer whose channels are ZIP coded (compression 2),
# which OpenImageIO's PSD reader refuses before 2.5 (from 2.5 on it reads the
# merged image and the layer as two pages); its merged image is raw, 16x16,
# its second and fourth channels zero but for one sample. Read as an RLA
# header, as the library tries once the PSD reader fails, the file says
# matte channel type 3 (the 16 bits at byte 660, that one sample), on
# which the RLA reader aborts, as it does on pillow-rgba.psd.
import zlib
n = 16
cmyk = [bytes(v for y in range(n) for x in range(n) for v in [(x * 16, 0, y * 16, 0)[c]]) for c in range(4)]
coded = [struct.pack('>H', 2) + zlib.compress(plane) for plane in cmyk]
record = struct.pack('>iiiiH', 0, 0, n, n, 4)
record += b''.join(struct.pack('>hI', c, len(coded[c])) for c in range(4))
record += b'8BIMnorm' + bytes((255, 0, 0, 0)) + struct.pack('>III', 12, 0, 0) + b'\0\0\0\0'
layers = struct.pack('>h', 1) + record + b''.join(coded)
layers += b'\0' * (len(layers) % 2)
section = struct.pack('>I', len(layers)) + layers + struct.pack('>I', 0)
psd = b'8BPS' + struct.pack('>H6xHIIHH', 1, 4, n, n, 8, 4) + struct.pack('>II', 0, 0)
psd += struct.pack('>I', len(section)) + section + struct.pack('>H', 0)
merged = len(psd)
psd = bytearray(psd + b''.join(cmyk))
assert merged + n * n <= 658 and 668 <= merged + 2 * n * n, 'bytes 658 to 667 are not in the second channel'
psd[661] = 3
open('made-cmyk-zip-layer.psd', 'wb').write(psd)
PY
# Damaged copies for refusals: each BMP cut to its first half.
for name in made-rle8 made-masks-rgbx; do
  head -c $(($(stat -c %s "$name.bmp") / 2)) "$name.bmp" > "$name-cut.bmp"
done
