#!/usr/bin/env bash
# Makes the seed files of the decoding fuzz target in tests/tools/fuzz_corpus:
# tiny images in every TIFF layout the libtiff reader takes, a few it leaves
# to the general reader, other formats, and damaged forms of them.
#   tests/tools/make_fuzz_corpus.sh
set -euo pipefail
cd "$(dirname "$0")"
out=fuzz_corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

pattern=fill:topleft=1,0,0:topright=0,1,0:bottomleft=0,0,1:bottomright=1,1,1
oiiotool --pattern "$pattern" 6x5 3 -d uint8 --compression none -o "$work/rgb8.tif"
oiiotool --pattern "$pattern" 6x5 4 -d uint16 --compression none -o "$work/rgba16.tif"
oiiotool --pattern "$pattern" 6x5 1 -d float --compression none -o "$work/grey-float.tif"
oiiotool --pattern "$pattern" 6x5 2 -d uint8 --compression none -o "$work/greyalpha8.tif"

for src in rgb8 rgba16 grey-float greyalpha8; do
  cp "$work/$src.tif" "$out/$src.tif"
  tiffcp -c lzw:2 -r 2 "$work/$src.tif" "$out/$src-lzw.tif"
  tiffcp -c zip "$work/$src.tif" "$out/$src-zip.tif"
  tiffcp -c packbits -B "$work/$src.tif" "$out/$src-packbits-be.tif"
  tiffcp -t -w 16 -l 16 -8 "$work/$src.tif" "$out/$src-tiles-bigtiff.tif"
  oiiotool --iconfig oiio:UnassociatedAlpha 1 "$work/$src.tif" --planarconfig separate \
    -o "$out/$src-separate.tif"
done
tiffcp -c zip:3 "$work/grey-float.tif" "$out/grey-float-fpredict.tif"
tiffcp "$work/rgb8.tif" "$work/rgba16.tif" "$out/two-pages.tif"
# Left to the general reader.
tiffcp -c jpeg "$work/rgb8.tif" "$out/rgb8-jpeg.tif"
tiff2bw "$work/rgb8.tif" "$out/bw.tif" 2>/dev/null || true
# Other formats.
oiiotool "$work/rgba16.tif" -o "$out/rgba16.png"
oiiotool "$work/rgb8.tif" -o "$out/rgb8.jpg"
oiiotool "$work/grey-float.tif" -d half -o "$out/grey-half.exr"

# Damaged forms: cut short, and lying sizes.
python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
data = open(os.path.join(out, "rgb8.tif"), "rb").read()
open(os.path.join(out, "cut-rgb8.tif"), "wb").write(data[: len(data) // 2])
open(os.path.join(out, "header-only.tif"), "wb").write(data[:8])
png = open(os.path.join(out, "rgba16.png"), "rb").read()
open(os.path.join(out, "cut-rgba16.png"), "wb").write(png[: len(png) // 2])
# A small PNG header declaring 11585 x 11585.
big = bytearray(png[:33])
struct.pack_into(">II", big, 16, 11585, 11585)
open(os.path.join(out, "huge-header.png"), "wb").write(bytes(big) + png[33:])

def tiff(entries, pixels=b"\0" * 12):
    # Little-endian classic TIFF: header, pixels, directory.
    ifd = 8 + len(pixels) + (len(pixels) & 1)
    body = b"II*\0" + struct.pack("<I", ifd) + pixels + b"\0" * (len(pixels) & 1)
    d = struct.pack("<H", len(entries))
    for tag, typ, count, value in sorted(entries):
        d += struct.pack("<HHI", tag, typ, count) + value.ljust(4, b"\0")
    return body + d + b"\0\0\0\0"
s = lambda v: struct.pack("<H", v)
l = lambda v: struct.pack("<I", v)
base = {256: (4, 1, l(2)), 257: (4, 1, l(2)), 258: (3, 1, s(8)), 259: (3, 1, s(1)), 262: (3, 1, s(1)),
        273: (4, 1, l(8)), 277: (3, 1, s(1)), 278: (4, 1, l(2)), 279: (4, 1, l(4))}
def variant(name, **changes):
    e = dict(base)
    for k, v in changes.items():
        tag = int(k[1:])
        if v is None:
            e.pop(tag, None)
        else:
            e[tag] = v
    open(os.path.join(out, name), "wb").write(tiff([(t,) + v for t, v in e.items()]))
variant("plain-grey.tif")
variant("huge-lzw.tif", t256=(4, 1, l(11585)), t257=(4, 1, l(11585)), t259=(3, 1, s(5)), t278=(4, 1, l(11585)))
variant("width-all-ones.tif", t256=(4, 1, l(0xFFFFFFFF)))
variant("offsets-count-zero.tif", t273=(4, 0, b""))
variant("bits-count-zero.tif", t258=(3, 0, b""))
variant("strip-past-end.tif", t273=(4, 1, l(0x7FFFFFF0)))
variant("no-photometric.tif", t262=None)
variant("palette.tif", t262=(3, 1, s(3)))
PY
# The kinds read by their own libraries, whole, cut short and with lying
# sizes.
python3 - "$out" corpus/files <<'PY'
import struct, sys, os
out, made = sys.argv[1], sys.argv[2]
for name in ("made-rle8.bmp", "made-masks-rgbx.bmp", "made-grey16.pgm", "made-plain-unspaced.pbm",
             "made-alpha.webp", "made-no-merged-image.psd"):
    data = open(os.path.join(made, name), "rb").read()
    base = name[len("made-"):]
    open(os.path.join(out, base), "wb").write(data)
    open(os.path.join(out, "cut-" + base), "wb").write(data[: len(data) // 2])
# BMPs relaid for GdkPixbuf: OS/2's 16-byte header, a colour table before
# masked pixels, 16-bit pixels with an alpha field; each cut down to 8x4
# pixels (its header saying so), and a copy of it cut to 200 bytes.
for name in ("bmpsuite-pal8os2v2-16.bmp", "bmpsuite-rgb16-565pal.bmp", "bmpsuite-rgba16-4444.bmp"):
    data = bytearray(open(os.path.join(made, name), "rb").read())
    bits = struct.unpack_from("<H", data, 28)[0]
    struct.pack_into("<ii", data, 18, 8, 4)
    start = struct.unpack_from("<I", data, 10)[0]
    data = data[: start + (8 * bits + 31) // 32 * 4 * 4]
    base = name[len("bmpsuite-"):]
    open(os.path.join(out, base), "wb").write(bytes(data))
    open(os.path.join(out, "cut-" + base), "wb").write(bytes(data[:200]))
bmp = bytearray(open(os.path.join(made, "made-rle8.bmp"), "rb").read())
struct.pack_into("<ii", bmp, 18, 40000, -40000)
open(os.path.join(out, "huge-rle8.bmp"), "wb").write(bytes(bmp))
open(os.path.join(out, "huge.pgm"), "wb").write(b"P5\n40000 40000\n65535\n" + b"\0" * 64)
open(os.path.join(out, "maxval-zero.pgm"), "wb").write(b"P2\n2 1\n0\n0 0\n")
# The PSD merged image reader: an RGB file with merged transparency and
# run-length rows (its layers ZIP coded), whole, cut short, and lying
# about its size, its layer section's length and a row's byte count.
psd = open(os.path.join(made, "pillow-rgba.psd"), "rb").read()
open(os.path.join(out, "rgba.psd"), "wb").write(psd)
open(os.path.join(out, "cut-rgba.psd"), "wb").write(psd[: len(psd) // 2])
def lie(name, at, fmt, *values):
    b = bytearray(psd)
    struct.pack_into(fmt, b, at, *values)
    open(os.path.join(out, name), "wb").write(bytes(b))
lie("huge-rgba.psd", 14, ">II", 40000, 40000)
layers = 26 + 4 + struct.unpack_from(">I", psd, 26 + 4)[0] + 4 + 4
lie("layers-past-end-rgba.psd", layers - 4, ">I", 0x7FFFFFF0)
merged = layers + struct.unpack_from(">I", psd, layers - 4)[0]
lie("row-count-past-end-rgba.psd", merged + 2, ">H", 0xFFFF)
lie("raw-rgba.psd", merged, ">H", 0)
PY
# DDS: uncompressed RGB, a luminance mask outside the pixel (refused), and a
# two-channel BC5 block, whole and with a lying size.
python3 - "$out" <<'PY'
import struct, sys, os
out = sys.argv[1]
def dds(width, height, pf_flags, fourcc, bits, masks, data):
    pf = struct.pack("<II4sI4I", 32, pf_flags, fourcc, bits, *masks)
    head = struct.pack("<7I44x", 124, 0x1007, height, width, 0, 0, 0) + pf + struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    return b"DDS " + head + data
def put(name, data):
    open(os.path.join(out, name), "wb").write(data)
put("rgb24.dds", dds(4, 3, 0x40, b"\0" * 4, 24, (0xFF0000, 0xFF00, 0xFF, 0), bytes(range(36))))
put("luminance-mask-high.dds", dds(4, 3, 0x20000, b"\0" * 4, 8, (0xFF000000, 0, 0, 0), bytes(range(12))))
bc5 = bytes([200, 20, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 30, 250, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88])
put("bc5.dds", dds(4, 4, 0x4, b"ATI2", 0, (0, 0, 0, 0), bc5))
put("huge-bc5.dds", dds(11585, 11585, 0x4, b"ATI2", 0, (0, 0, 0, 0), bc5))
PY
echo "$(ls "$out" | wc -l) seeds in $out"
