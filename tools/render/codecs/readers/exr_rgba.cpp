// OpenEXR files through OpenEXR's own RGBA interface, which turns a
// luminance/chroma image (channels Y, RY, BY and perhaps A, RY and BY at
// half resolution both ways) into RGB. OpenImageIO 2.4 refuses such a file
// ("Subsampled channels are not supported").
#include "tools/render/codecs/readers/own_readers.h"

#include "tools/render/codecs/tiff_file.h"

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfStdIO.h>
#include <ImfVersion.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

namespace pelvor::rendertool {

namespace {

// The header of the file's first part, read alone and checked by OpenEXR
// (the windows in order, the channels' sampling fitting them); none when the
// file is not an OpenEXR file of a version and kind read here. Throws what
// OpenEXR throws on a damaged header.
std::optional<Imf::Header> FirstHeader(const char *path) {
  Imf::StdIFStream in(path);
  char head[8];
  in.read(head, 8);
  if (!Imf::isImfMagic(head)) return std::nullopt;
  // The version field, little-endian.
  const auto *v = reinterpret_cast<const unsigned char *>(head + 4);
  const int version = static_cast<int>(std::uint32_t{v[0]} | std::uint32_t{v[1]} << 8 | std::uint32_t{v[2]} << 16 |
                                       std::uint32_t{v[3]} << 24);
  if (Imf::getVersion(version) != Imf::EXR_VERSION || !Imf::supportsFlags(Imf::getFlags(version)) ||
      Imf::isNonImage(version)) {
    return std::nullopt;
  }
  int readVersion = version;
  Imf::Header header;
  header.readFrom(in, readVersion);
  header.sanityCheck(Imf::isTiled(version), Imf::isMultiPart(version));
  return header;
}

// The number of pixels from min to max, both included, as an int (0 when
// it does not fit one).
int Side(int min, int max) {
  const std::int64_t side = std::int64_t{max} - min + 1;
  return side >= 1 && side <= INT_MAX ? static_cast<int>(side) : 0;
}

// OpenImageIO's name for a compression, as its own OpenEXR reader gives it.
const char *CompressionName(Imf::Compression c) {
  static const char *const names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
  const auto i = static_cast<std::size_t>(c);
  return i < std::size(names) ? names[i] : "";
}

// An exception's text on one line.
std::string OneLine(const char *what) {
  std::string text = what != nullptr && what[0] != '\0' ? what : "unknown error";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "; ");
  return text;
}

}  // namespace

bool IsExrLuminanceChroma(const char *path) {
  try {
    const std::optional<Imf::Header> header = FirstHeader(path);
    return header && (header->channels().findChannel("RY") != nullptr ||
                      header->channels().findChannel("BY") != nullptr);
  } catch (const std::exception &) {
    return false;  // OpenImageIO reads the file and says what is wrong
  }
}

bool ReadExrRgba(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error) {
  try {
    // The size from the header alone, before OpenEXR allocates for it.
    const std::optional<Imf::Header> header = FirstHeader(path);
    if (!header) {
      *error = "not an OpenEXR image file";
      return false;
    }
    const Imath::Box2i data = header->dataWindow();
    const int width = Side(data.min.x, data.max.x);
    const int height = Side(data.min.y, data.max.y);
    if (const std::string problem = SizeProblem(static_cast<std::uint32_t>(width),
                                                static_cast<std::uint32_t>(height), maxPixels);
        !problem.empty()) {
      *error = problem;
      return false;
    }
    Imf::RgbaInputFile file(path);
    if (file.dataWindow() != data) {
      *error = "the file changed while it was read";
      return false;
    }
    const bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    const int channels = alpha ? 4 : 3;
    // The image is the data window, placed in the display window, as
    // OpenImageIO presents an OpenEXR file.
    OIIO::ImageSpec &description = decoded->description;
    description = OIIO::ImageSpec(width, height, channels, OIIO::TypeDesc::HALF);
    description.channelnames = {"R", "G", "B"};
    if (alpha) description.channelnames.push_back("A");
    description.alpha_channel = alpha ? 3 : -1;
    description.x = data.min.x;
    description.y = data.min.y;
    const Imath::Box2i &display = file.displayWindow();
    description.full_x = display.min.x;
    description.full_y = display.min.y;
    description.full_width = Side(display.min.x, display.max.x);
    description.full_height = Side(display.min.y, display.max.y);
    description.attribute("compression", CompressionName(file.compression()));
    decoded->formatName = "openexr";
    decoded->pixels.clear();

    // Rows in blocks of about 1 MiB of RGBA, each packed to the channels
    // kept. The pixels grow as blocks arrive: a small file declaring a large
    // image fails at its first missing row, before the whole is allocated.
    static_assert(sizeof(Imf::Rgba) == 4 * sizeof(Imf::Rgba::r));
    const auto rowPixels = static_cast<std::size_t>(width);
    const std::size_t pixelBytes = static_cast<std::size_t>(channels) * sizeof(Imf::Rgba::r);
    const int blockRows = std::clamp(static_cast<int>((std::size_t{1} << 17) / rowPixels), 1, height);
    std::vector<Imf::Rgba> block(rowPixels * static_cast<std::size_t>(blockRows));
    for (int row = 0; row < height; row += blockRows) {
      const int rows = std::min(blockRows, height - row);
      // OpenEXR finds pixel (x, y) at base + x + y * width: base is the
      // block less the offset of the block's first pixel. It lies outside
      // the block, where pointer arithmetic is undefined, so it is worked
      // out on the address as an integer.
      const std::uint64_t first = static_cast<std::uint64_t>(std::int64_t{data.min.y} + row) * rowPixels +
                                  static_cast<std::uint64_t>(std::int64_t{data.min.x});
      const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(block.data()) -
                                  static_cast<std::uintptr_t>(first * sizeof(Imf::Rgba));
      file.setFrameBuffer(reinterpret_cast<Imf::Rgba *>(base), 1, rowPixels);
      file.readPixels(data.min.y + row, data.min.y + row + rows - 1);
      const std::size_t n = rowPixels * static_cast<std::size_t>(rows);
      const std::size_t done = decoded->pixels.size();
      decoded->pixels.resize(done + n * pixelBytes);
      unsigned char *out = decoded->pixels.data() + done;
      for (std::size_t p = 0; p < n; ++p, out += pixelBytes) std::memcpy(out, &block[p], pixelBytes);
    }
    return true;
  } catch (const std::bad_alloc &) {
    *error = "not enough memory for the image";
  } catch (const std::exception &e) {
    *error = OneLine(e.what());
  }
  return false;
}

}  // namespace pelvor::rendertool
