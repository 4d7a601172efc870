// Fuzz target over the renderer's file decoding: the bytes are a file.
// A TIFF goes through the libtiff reader band by band and is written back
// through the libtiff writer (into memory); anything else, and the TIFF
// kinds the reader leaves alone, through the general reader with its size
// limit. The pixel limit is kept small so that each input stays quick; the
// depth asked for follows the input's length, so that every conversion is
// reached. Failures are ToolErrors; anything else (a crash, a sanitizer
// report, an uncaught exception) is a finding.
#include "tools/render/codecs/oiio_codec.h"
#include "tools/render/codecs/tiff_file.h"
#include "tools/render/common/tool_error.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace pelvor::rendertool;

constexpr std::uint64_t FuzzMaxPixels = std::uint64_t{1} << 20;

// A memory file holding the bytes, or -1.
int MemoryFile(const char *name, const std::uint8_t *data, std::size_t size) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

// The extension the general reader would see: by the file's first bytes.
const char *ExtensionFor(const std::uint8_t *data, std::size_t size) {
  const auto starts = [&](const char *magic, std::size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
  };
  if (starts("\x89PNG", 4)) return ".png";
  if (starts("\x76\x2f\x31\x01", 4)) return ".exr";
  if (starts("\xff\xd8", 2)) return ".jpg";
  if (starts("II", 2) || starts("MM", 2)) return ".tif";
  return ".png";
}

const fs::path &Folder() {
  static const fs::path folder = [] {
    char name[] = "/tmp/pelvor-fuzz-render-XXXXXX";
    const char *made = mkdtemp(name);
    if (made == nullptr) std::abort();
    return fs::path(made);
  }();
  return folder;
}

// Streams the image through the reader into the writer, in bands of a few rows.
void StreamTiff(TiffReader &reader) {
  const Image &layout = reader.layout();
  const int out = memfd_create("out", MFD_CLOEXEC);
  if (out < 0) return;
  try {
    TiffWriter writer(out, "out.tif", layout, TiffCompression::Keep, "fuzz");
    Image band = layout;
    for (std::int32_t top = 0; top < layout.height; top += 7) {
      band.height = std::min(7, layout.height - top);
      band.allocateForReading();
      reader.readRows(top, band);
      writer.writeRows(band);
    }
    writer.finish();
  } catch (const ToolError &) {
  }
  close(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::optional<SampleDepth> Depths[] = {std::nullopt, SampleDepth::Eight, SampleDepth::Sixteen,
                                                      SampleDepth::Float};
  const std::optional<SampleDepth> forced = Depths[size % 4];
  const int fd = MemoryFile("in", data, size);
  if (fd < 0) return 0;
  bool left = false;
  try {
    std::string why;
    const auto reader = TiffReader::openFd(fd, "in.tif", forced, FuzzMaxPixels, &why);
    if (reader) {
      StreamTiff(*reader);
    } else {
      left = true;
    }
  } catch (const ToolError &) {
  }
  close(fd);
  if (!left) return 0;

  // The general reader takes a file by name.
  const fs::path file = Folder() / (std::string("in") + ExtensionFor(data, size));
  FILE *f = std::fopen(file.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  Image image;
  bool morePages = false;
  std::string error;
  // The declared size matters only to the decode worker's time budget.
  const auto declared = [](void *, std::uint64_t) {};
  PelvorRenderOiioCodec()->read(file.c_str(), forced ? static_cast<int>(*forced) : -1, FuzzMaxPixels, &image,
                                &morePages, declared, nullptr, &error);
  return 0;
}
