// BMPs that OpenImageIO's reader gets wrong (run-length coded, colour
// masks) through GdkPixbuf's BMP loader, which decodes every BMP kind and
// gives 8-bit RGB, or RGBA with straight alpha.
#include "tools/render/codecs/readers/own_readers.h"
#include "tools/render/codecs/tiff_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace pelvor::rendertool {

bool ReadBmpPixbuf(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error) {
  // Run-length data can be about twice the pixels it codes, at 32 bits a
  // pixel at most; anything longer is not an image within the limit.
  const std::uint64_t limit = maxPixels * 8 + (std::uint64_t{1} << 20);
  std::vector<unsigned char> bytes;
  if (!ReadFileBytes(path, limit, &bytes, error)) return false;
  if (bytes.size() < 34) {
    *error = "the BMP header is cut short";
    return false;
  }
  // The size the header declares (a negative height: rows top first),
  // checked before the loader allocates.
  const auto width = static_cast<std::int32_t>(Le32(bytes, 18));
  const auto height = static_cast<std::int32_t>(Le32(bytes, 22));
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : std::int64_t{height});
  if (const std::string problem = SizeProblem(static_cast<std::uint32_t>(width), rows, maxPixels); !problem.empty()) {
    *error = problem;
    return false;
  }
  if (bytes.size() > limit) {
    *error = "the file is longer than a BMP of its size can be";
    return false;
  }
  // GdkPixbuf leaves rows a cut file lacks transparent and reports no
  // error, so the pixel data the header declares must be in the file:
  // a run-length file's coded size, or the rows of a masked one (each
  // padded to 4 bytes).
  const std::uint32_t compression = Le32(bytes, 30);
  const std::uint64_t bitsPerPixel = std::uint64_t{bytes[28]} | std::uint64_t{bytes[29]} << 8;
  const std::uint64_t dataBytes = compression == 1 || compression == 2
                                      ? Le32(bytes, 34)
                                      : (static_cast<std::uint32_t>(width) * bitsPerPixel + 31) / 32 * 4 * rows;
  const std::uint64_t dataEnd = std::uint64_t{Le32(bytes, 10)} + dataBytes;
  if (dataEnd > bytes.size()) {
    *error = "the BMP file is cut short: its pixel data ends at byte " + std::to_string(dataEnd) +
             ", the file has " + std::to_string(bytes.size());
    return false;
  }
  GError *failure = nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("bmp", &failure);
  const auto cause = [&](const char *otherwise) {
    *error = failure != nullptr && failure->message != nullptr ? failure->message : otherwise;
    if (failure != nullptr) g_error_free(failure);
    return false;
  };
  if (loader == nullptr) return cause("no BMP loader");
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &failure) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &failure : nullptr) != FALSE;
  GdkPixbuf *pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return cause("the BMP data is damaged");
  }
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Its size is checked against the limit with every reader's (FromOwnDecode).
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4) || w < 1 || h < 1) {
    g_object_unref(loader);
    *error = "the BMP loader gave an image of an unexpected layout";
    return false;
  }
  const guint8 *from = gdk_pixbuf_read_pixels(pixbuf);
  const auto row = [&](int y) { return from + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride); };
  // The loader gives RGBA for every run-length file (pixels a run skips
  // are transparent). Alpha is kept where the file has an alpha mask or
  // some pixel is not opaque.
  const std::uint32_t headerSize = Le32(bytes, 14);
  bool alpha = channels == 4 && (compression == 6 || (compression == 3 && headerSize >= 56 && bytes.size() >= 58 &&
                                                       Le32(bytes, 54) != 0));
  for (int y = 0; y < h && channels == 4 && !alpha; ++y) {
    for (int x = 0; x < w && !alpha; ++x) alpha = row(y)[x * 4 + 3] != 255;
  }
  const int kept = alpha ? 4 : 3;
  decoded->description = OIIO::ImageSpec(w, h, kept, OIIO::TypeDesc::UINT8);
  decoded->description.alpha_channel = alpha ? 3 : -1;
  decoded->formatName = "bmp";
  decoded->pixels.resize(decoded->description.image_bytes());
  unsigned char *to = decoded->pixels.data();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < kept; ++c) *to++ = row(y)[x * channels + c];
    }
  }
  g_object_unref(loader);  // the pixbuf belongs to the loader
  return true;
}

}  // namespace pelvor::rendertool
