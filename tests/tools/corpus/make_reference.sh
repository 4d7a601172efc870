#!/usr/bin/env bash
# Makes reference/NAME.tif for every files/NAME that manifest.tsv says
# renders, with a decoder independent of OpenImageIO: vips, or another
# where the manifest's third column names it, for files that vips misreads:
# ImageMagick (magick-8, magick-16: at that depth) for a plain PBM whose
# digits are not spaced and a maxval other than 255 or 65535, which vips
# does not scale; Pillow (pil; Debian's python3-pil) for a BMP with the
# 64-byte OS/2 header, whose colour table ImageMagick misplaces, and a
# 32-bit BI_RGB BMP whose unused fourth bytes ImageMagick takes as alpha;
# stb_image (stb; Debian's libstb-dev, through make/stb_to_pam.c) for a
# 16-bit BMP with 4-bit fields, which ImageMagick scales by 16, not 255/15,
# and Pillow does not read. vips reads BMPs through ImageMagick. Pillow also
# for DDS files, which neither vips nor ImageMagick 6 reads in their
# two-channel BC5 kind. ImageMagick also for PSD, which vips does not read
# (its first image, the merged one; the layers follow it).
# Samples as stored (no gamma applied), palettes expanded, transparency
# given by a colour turned into alpha, as uncompressed TIFF at the file's
# depth (8 bits for files under 8 bits). Run by hand when a file is added;
# the results are committed and read by libtiff's side of pelvor-render in
# the corpus test.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -F'\t' '!/^#/ && ($2 == "render" || $2 == "render-first-page") { print $1 "\t" $3 }' manifest.tsv | while IFS=$'\t' read -r name decoder; do
  case "$decoder:$name" in
    # The first image only: a PSD's merged image (its layers follow).
    magick-8:* | magick-16:*)
      convert-im6.q16 "files/$name[0]" -depth "${decoder#magick-}" -compress none "reference/$name.tif" ;;
    # Palettes expanded; Pillow writes TIFF uncompressed, alpha unassociated.
    pil:*)
      /usr/bin/python3 -c 'import sys
from PIL import Image
image = Image.open(sys.argv[1])
image.convert("RGBA" if "A" in image.getbands() else "RGB").save(sys.argv[2], format="TIFF")' \
        "files/$name" "reference/$name.tif" ;;
    stb:*)
      [ -x "$work/stb-to-pam" ] || cc -O1 make/stb_to_pam.c -o "$work/stb-to-pam" -I/usr/include/stb -lm
      "$work/stb-to-pam" "files/$name" "$work/$name.pam"
      convert-im6.q16 "$work/$name.pam" -depth 8 -compress none "reference/$name.tif" ;;
    # vips gives OpenEXR files four bands whatever they hold, alpha scaled
    # to 0..255 (1 where the file has none); the alpha goes back to 0..1.
    *.exr) vips linear "files/$name" "reference/$name.tif[compression=none]" "1 1 1 0.00392156862745098" "0 0 0 0" ;;
    *) vips copy "files/$name" "reference/$name.tif[compression=none]" ;;
  esac
done
