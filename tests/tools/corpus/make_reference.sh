#!/usr/bin/env bash
# Makes reference/NAME.tif for every files/NAME with vips, a decoder
# independent of OpenImageIO: the samples as stored (no gamma applied),
# palettes expanded, transparency given by a colour turned into alpha, as
# uncompressed TIFF at the file's depth (8 bits for files under 8 bits).
# Run by hand when a file is added; the results are committed and read by
# libtiff's side of pelvor-render in the corpus test.
set -euo pipefail
cd "$(dirname "$0")"
# Only the files manifest.tsv says render.
awk -F'\t' '!/^#/ && $2 == "render" { print $1 }' manifest.tsv | while read -r name; do
  case "$name" in
    # vips gives OpenEXR files four bands whatever they hold, alpha scaled
    # to 0..255 (1 where the file has none); the alpha goes back to 0..1.
    *.exr) vips linear "files/$name" "reference/$name.tif[compression=none]" "1 1 1 0.00392156862745098" "0 0 0 0" ;;
    *) vips copy "files/$name" "reference/$name.tif[compression=none]" ;;
  esac
done
