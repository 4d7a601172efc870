#!/usr/bin/env bash
# Makes reference/NAME.tif for every files/NAME that manifest.tsv says
# renders, with a decoder independent of OpenImageIO: vips, or ImageMagick
# where the manifest's third column names it (magick-8, magick-16: at that
# depth), for files that vips misreads (a plain PBM whose digits are not
# spaced; a maxval other than 255 or 65535, which vips does not scale) or
# does not read (PSD).
# Samples as stored (no gamma applied), palettes expanded, transparency
# given by a colour turned into alpha, as uncompressed TIFF at the file's
# depth (8 bits for files under 8 bits). Run by hand when a file is added;
# the results are committed and read by libtiff's side of pelvor-render in
# the corpus test.
set -euo pipefail
cd "$(dirname "$0")"
awk -F'\t' '!/^#/ && $2 == "render" { print $1 "\t" $3 }' manifest.tsv | while IFS=$'\t' read -r name decoder; do
  case "$decoder:$name" in
    # The first image only: a PSD's merged image (its layers follow).
    magick-8:* | magick-16:*)
      convert-im6.q16 "files/$name[0]" -depth "${decoder#magick-}" -compress none "reference/$name.tif" ;;
    # vips gives OpenEXR files four bands whatever they hold, alpha scaled
    # to 0..255 (1 where the file has none); the alpha goes back to 0..1.
    *.exr) vips linear "files/$name" "reference/$name.tif[compression=none]" "1 1 1 0.00392156862745098" "0 0 0 0" ;;
    *) vips copy "files/$name" "reference/$name.tif[compression=none]" ;;
  esac
done
