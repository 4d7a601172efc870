#include "tools/render/codecs/image_file.h"

#include "tools/render/codecs/decode_worker.h"
#include "tools/render/codecs/oiio_codec.h"
#include "tools/render/common/message_text.h"
#include "tools/render/job/options.h"
#include "tools/render/common/program_folder.h"
#include "tools/render/outputs/safe_write.h"
#include "tools/render/codecs/stderr_capture.h"
#include "tools/render/common/tool_error.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

const OiioCodecTable &LoadOiioCodec() {
  static const OiioCodecTable *table = nullptr;
  if (table != nullptr) return *table;
  const fs::path path = CompanionModule(OiioCodecFileName);
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char *why = dlerror();
    throw ToolError(path.string(), std::string("cannot load the image codec: ") +
                                       (why != nullptr ? why : "unknown loader error"));
  }
  void *symbol = dlsym(module, OiioCodecEntryName);
  using Entry = const OiioCodecTable *(*)();
  Entry entry = nullptr;
  static_assert(sizeof entry == sizeof symbol);
  std::memcpy(&entry, &symbol, sizeof entry);
  const OiioCodecTable *found = entry != nullptr ? entry() : nullptr;
  if (found == nullptr || found->size != sizeof(OiioCodecTable)) {
    throw ToolError(path.string(), "cannot load the image codec: not a matching build");
  }
  table = found;
  return *table;
}

void CheckInputFile(const fs::path &path) {
  const auto fail = [&](const std::string &cause) { return ToolError(path.string(), "cannot read: " + cause); };
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    throw fail(errno == ENOENT ? std::string("no such file") : std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) throw fail("is a folder");
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file (a pipe, device or socket)");
}

namespace {

// What a library printed while reading a file that was read whole: each
// line once per run, as a warning naming the first file it came with. On
// failure the error carries the cause instead.
void PassOnLibraryText(const std::string &text, const std::string &file) {
  static std::set<std::string> said;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = CleanMessage(text.substr(at, end - at));
    at = end + 1;
    // The same note on another frame is the same note.
    std::string key;
    for (std::size_t from = 0; from < line.size();) {
      const std::size_t k = file.empty() ? std::string::npos : line.find(file, from);
      key.append(line, from, k == std::string::npos ? std::string::npos : k - from);
      if (k == std::string::npos) break;
      key += '\x01';
      from = k + file.size();
    }
    if (line.empty() || !said.insert(key).second) continue;
    std::fprintf(stderr, "pelvor-render: warning: %s: %s\n", file.c_str(), line.c_str());
  }
}

// A file a codec we do not control has just written, read back in the
// decode worker: it must open as its format with the image's size, and all
// of its channels or all but alpha (for a format without alpha). Some
// writers report success over a file without image data (JPEG 2000 under
// 32 pixels a side).
template <class Fail>
void CheckWrittenFile(const fs::path &written, const std::string &target, const Image &image, const Fail &fail) {
  Image described;
  // OpenImageIO takes a format by its extension's name ("png"); given the
  // whole name it may look for that file.
  const std::string extension = fs::path(target).extension().string();
  const DecodeResult check = DescribeInWorker(written, extension.size() > 1 ? extension.substr(1) : target, &described);
  if (!check.ok) throw fail("the file written does not read back: " + check.error);
  const bool channelsFit = described.channels == image.channels ||
                           (image.alpha >= 0 && described.channels == image.channels - 1);
  // A format whose reader applies an orientation of 5 to 8 (DPX) declares
  // the size turned.
  const bool sizeFits = (described.width == image.width && described.height == image.height) ||
                        (described.width == image.height && described.height == image.width);
  if (!sizeFits || !channelsFit) {
    throw fail("the file written does not read back as written (" + std::to_string(described.width) + "x" +
               std::to_string(described.height) + ", " + std::to_string(described.channels) +
               " channels, for " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
               std::to_string(image.channels) + ")");
  }
}

}  // namespace

// Said once a run, for the first such file: a sequence's files are alike.
void WarnMorePages(const fs::path &path) {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  std::fprintf(stderr, "pelvor-render: warning: %s: has more than one page; only the first is used\n",
               path.string().c_str());
}

Image ReadImage(const fs::path &path, std::optional<SampleDepth> forced, std::uint64_t maxPixels) {
  const std::string name = path.string();
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot read: " + cause); };
  CheckInputFile(path);
  std::string leftBecause;
  bool morePages = false;
  if (auto tiff = ReadTiff(path, forced, maxPixels, &leftBecause, &morePages)) {
    if (morePages) WarnMorePages(path);
    return std::move(*tiff);
  }

  Image image;
  const DecodeResult decoded = DecodeInWorker(path, forced, maxPixels, &image);
  if (!decoded.ok) throw fail(decoded.error);
  PassOnLibraryText(decoded.libraryText, name);
  if (decoded.morePages) WarnMorePages(path);
  return image;
}

void WriteImage(const fs::path &target, const Image &image, TiffCompression compression) {
  const std::string name = target.string();
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot write: " + cause); };
  std::error_code ec;
  if (fs::is_directory(target, ec)) throw fail("is a folder");

  const bool quick = IsTiffName(target) && CanWriteTiff(image);
  const OiioCodecTable *codec = quick ? nullptr : &LoadOiioCodec();
  PendingFile pending(target);
  std::string error;
  if (quick) {
    WriteTiff(pending.fd(), name, image, compression, VersionText());
  } else {
    StderrCapture capture;
    // --compression in OpenImageIO's words, for a TIFF it writes (one that
    // libtiff's writer does not take: more than four channels, half).
    const char *method = compression == TiffCompression::None      ? "none"
                         : compression == TiffCompression::Lzw      ? "lzw"
                         : compression == TiffCompression::Deflate  ? "zip"
                         : compression == TiffCompression::PackBits ? "packbits"
                                                                    : "";
    if (!codec->write(pending.fd(), name.c_str(), &image, VersionText().c_str(), method, &error)) {
      capture.release();
      throw fail(error);
    }
  }
  if (!quick) CheckWrittenFile(target.parent_path() / pending.tempName(), name, image, fail);
  pending.commit();
}

void CheckOutputFormat(const fs::path &target) {
  if (IsTiffName(target)) return;
  std::string error;
  if (!LoadOiioCodec().canWrite(target.string().c_str(), &error)) {
    throw ToolError(target.string(), "cannot write: " + error);
  }
}

void DrawText(Image &image, int x, int y, const std::string &text, int size, float grey) {
  static const char *const Font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::error_code ec;
  const char *font = fs::is_regular_file(Font, ec) ? Font : "";
  std::string error;
  if (!LoadOiioCodec().drawText(&image, x, y, text.c_str(), size, font, grey, &error)) {
    throw ToolError("", "cannot draw text \"" + text + "\": " + error);
  }
}

std::string ImageLibraryVersion() {
  try {
    return LoadOiioCodec().libraryVersion();
  } catch (const ToolError &) {
    return {};
  }
}

}  // namespace pelvor::rendertool
