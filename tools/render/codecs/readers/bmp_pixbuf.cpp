// BMPs that OpenImageIO's reader gets wrong (run-length coded, colour
// masks, 32-bit BI_RGB, OS/2's second header) through GdkPixbuf's BMP
// loader, which gives 8-bit RGB, or RGBA with straight alpha. The loader is
// handed the file laid out as it reads it right (Relaid): a Windows header,
// the masks and colour table it reads, and the pixel data straight after
// them.
#include "tools/render/codecs/readers/own_readers.h"
#include "tools/render/codecs/tiff_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace pelvor::rendertool {

namespace {

void PutLe32(unsigned char *at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

bool ReadBmpPixbuf(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error) {
  // Run-length data can be about twice the pixels it codes, at 32 bits a
  // pixel at most; anything longer is not an image within the limit.
  const std::uint64_t limit = maxPixels * 8 + (std::uint64_t{1} << 20);
  std::vector<unsigned char> bytes;
  if (!ReadFileBytes(path, limit, &bytes, error)) return false;
  if (bytes.size() < 18) {
    *error = "the BMP header is cut short";
    return false;
  }
  const std::uint32_t headerSize = Le32(bytes, 14);
  const BmpHeaderKind kind = KindOfBmpHeader(headerSize);
  if (kind == BmpHeaderKind::Unknown) {
    *error = BmpHeaderSizeRefusal(headerSize);
    return false;
  }
  if (bytes.size() < 14 + std::uint64_t{headerSize}) {
    *error = "the BMP header is cut short";
    return false;
  }
  // The header's first 40 bytes, laid out alike in both kinds; the fields
  // a shorter OS/2 header leaves out are zero.
  std::vector<unsigned char> info(bytes.begin() + 14, bytes.begin() + 14 + std::min<std::uint32_t>(headerSize, 40));
  info.resize(40, 0);
  // The size the header declares (a negative height: rows top first),
  // checked before the loader allocates.
  const auto width = static_cast<std::int32_t>(Le32(info, 4));
  const auto height = static_cast<std::int32_t>(Le32(info, 8));
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : std::int64_t{height});
  if (const std::string problem = SizeProblem(static_cast<std::uint32_t>(width), rows, maxPixels); !problem.empty()) {
    *error = problem;
    return false;
  }
  if (bytes.size() > limit) {
    *error = "the file is longer than a BMP of its size can be";
    return false;
  }
  const std::uint64_t bitsPerPixel = std::uint64_t{info[14]} | std::uint64_t{info[15]} << 8;
  const std::uint32_t compression = Le32(info, 16);
  // OS/2 numbers its codings as Windows does up to run-length 4 bits; 3
  // and 4 are its Huffman 1D and 24-bit run lengths.
  if (kind == BmpHeaderKind::Os2Version2 && compression > 2) {
    *error = "OS/2 BMP files coded with Huffman 1D or 24-bit run lengths are not read";
    return false;
  }
  // What the loader reads between the header and the pixel data: the
  // masks that follow a 40-byte header, and the colour table of a file of
  // 8 bits a pixel or fewer (4 bytes an entry). A table in a file of more
  // bits a pixel is left out: the loader would read it as pixels.
  const std::uint64_t maskBytes =
      kind == BmpHeaderKind::Windows && headerSize == 40 ? (compression == 3 ? 12 : compression == 6 ? 16 : 0) : 0;
  const std::uint32_t colours = Le32(info, 32);
  const std::uint64_t tableBytes =
      bitsPerPixel <= 8 ? 4 * (colours != 0 ? std::uint64_t{colours} : std::uint64_t{1} << bitsPerPixel) : 0;
  const std::uint64_t tablesEnd = 14 + std::uint64_t{headerSize} + maskBytes + tableBytes;
  const std::uint64_t dataStart = Le32(bytes, 10);
  if (dataStart < tablesEnd) {
    *error = "the BMP pixel data starts at byte " + std::to_string(dataStart) +
             ", before its header and colour table end (byte " + std::to_string(tablesEnd) + ")";
    return false;
  }
  // GdkPixbuf leaves rows a cut file lacks transparent and reports no
  // error, so the pixel data the header declares must be in the file:
  // a run-length file's coded size, or the rows (each padded to 4 bytes).
  // The header and tables end before the pixel data, so they are in it too.
  const std::uint64_t rowBytes = (static_cast<std::uint32_t>(width) * bitsPerPixel + 31) / 32 * 4;
  const std::uint64_t dataBytes = compression == 1 || compression == 2 ? Le32(info, 20) : rowBytes * rows;
  const std::uint64_t dataEnd = dataStart + dataBytes;
  if (dataEnd > bytes.size()) {
    *error = "the BMP file is cut short: its pixel data ends at byte " + std::to_string(dataEnd) +
             ", the file has " + std::to_string(bytes.size());
    return false;
  }
  // The alpha mask: in the header from 56 bytes on, or the fourth mask
  // after a 40-byte header (ALPHABITFIELDS); both at byte 66, inside the
  // bytes checked above.
  const bool masked = compression == 3 || compression == 6;
  const bool alphaMasked = kind == BmpHeaderKind::Windows && masked &&
                           (headerSize >= 56 || (headerSize == 40 && compression == 6));
  const std::uint32_t alphaMask = alphaMasked ? Le32(bytes, 66) : 0;
  // The loader gives no alpha for 16-bit pixels: those of a file with an
  // alpha mask are widened to 32 bits (the masks stay as they are).
  const bool widen = bitsPerPixel == 16 && compression == 3 && alphaMask != 0;

  std::vector<unsigned char> relaid(bytes.begin(), bytes.begin() + 14);
  if (kind == BmpHeaderKind::Os2Version2) {
    relaid.insert(relaid.end(), info.begin(), info.end());
    PutLe32(relaid.data() + 14, 40);
  } else {
    relaid.insert(relaid.end(), bytes.begin() + 14, bytes.begin() + 14 + headerSize);
  }
  relaid.insert(relaid.end(), bytes.begin() + 14 + headerSize, bytes.begin() + static_cast<std::ptrdiff_t>(tablesEnd));
  PutLe32(relaid.data() + 10, static_cast<std::uint32_t>(relaid.size()));
  if (!widen) {
    relaid.insert(relaid.end(), bytes.begin() + static_cast<std::ptrdiff_t>(dataStart), bytes.end());
  } else {
    const std::uint64_t pixels = static_cast<std::uint32_t>(width) * rows;
    relaid[28] = 32;
    relaid[29] = 0;
    PutLe32(relaid.data() + 34, static_cast<std::uint32_t>(pixels * 4));
    const std::size_t start = relaid.size();
    relaid.resize(start + pixels * 4, 0);
    unsigned char *to = relaid.data() + start;
    for (std::uint64_t y = 0; y < rows; ++y) {
      const unsigned char *from = bytes.data() + dataStart + y * rowBytes;
      for (std::uint64_t x = 0; x < static_cast<std::uint32_t>(width); ++x, to += 4) {
        to[0] = from[2 * x];
        to[1] = from[2 * x + 1];
      }
    }
  }
  bytes = std::vector<unsigned char>();

  GError *failure = nullptr;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("bmp", &failure);
  const auto cause = [&](const char *otherwise) {
    *error = failure != nullptr && failure->message != nullptr ? failure->message : otherwise;
    if (failure != nullptr) g_error_free(failure);
    return false;
  };
  if (loader == nullptr) return cause("no BMP loader");
  const bool written = gdk_pixbuf_loader_write(loader, relaid.data(), relaid.size(), &failure) != FALSE;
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
  // are transparent) and every 32-bit one (opaque where the file has no
  // alpha mask). Alpha is kept where the file has an alpha mask or some
  // pixel is not opaque.
  bool alpha = channels == 4 && alphaMask != 0;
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
