/*
 * Reads and writes image files: reading tries the libtiff reader first and falls back to a codec
 * module loaded at run time, and writing uses the libtiff writer or that module, always into a
 * temporary file that is committed only after every step succeeded. Codec() keeps the loaded table
 * in a function-local static that later calls reuse.
 */
#include "tools/render/image_file.h"

#include "tools/render/oiio_codec.h"
#include "tools/render/options.h"
#include "tools/render/program_folder.h"
#include "tools/render/safe_write.h"
#include "tools/render/stderr_capture.h"
#include "tools/render/tool_error.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <system_error>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

// The codec module, loaded once and kept until the process ends (images it
// read hold objects whose code lives there).
const OiioCodecTable &Codec() {
  // Set only after a successful load, so after a failure the next call tries to load again.
  static const OiioCodecTable *table = nullptr;
  if (table != nullptr) return *table;
  const fs::path path = ProgramFolder() / OiioCodecFileName;
  void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char *why = dlerror();
    throw ToolError(path.string(), std::string("cannot load the image codec: ") +
                                       (why != nullptr ? why : "unknown loader error"));
  }
  void *symbol = dlsym(module, OiioCodecEntryName);
  using Entry = const OiioCodecTable *(*)();
  Entry entry = nullptr;
  // dlsym gives an object pointer; copying its bytes into the function pointer avoids a cast
  // between the two kinds, and the assertion checks that their sizes match.
  static_assert(sizeof entry == sizeof symbol);
  std::memcpy(&entry, &symbol, sizeof entry);
  // A missing entry symbol leaves found null, ending in the same error as a table of the wrong
  // size.
  const OiioCodecTable *found = entry != nullptr ? entry() : nullptr;
  // The reported size must equal this build's sizeof, so a module with a different table layout is
  // refused before any member is called.
  if (found == nullptr || found->size != sizeof(OiioCodecTable)) {
    throw ToolError(path.string(), "cannot load the image codec: not a matching build");
  }
  table = found;
  return *table;
}

}  // namespace

void WarnMorePages(const fs::path &path) {
  std::fprintf(stderr, "pelvor-render: warning: %s: has more than one page; only the first is used\n",
               path.string().c_str());
}

OutputFile::OutputFile(const fs::path &path, std::string name) : name_(std::move(name)) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) throw ToolError(name_, std::string("cannot write: ") + std::strerror(errno));
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::close() {
  // fd_ is cleared first so the destructor never closes the number again, even when this close
  // throws.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw ToolError(name_, std::string("cannot write: ") + std::strerror(errno));
}

Image ReadImage(const fs::path &path, std::optional<SampleDepth> forced, std::uint64_t maxPixels) {
  const std::string name = path.string();
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot read: " + cause); };
  std::error_code ec;
  // With an error_code, exists reports a failure as false instead of throwing, so a path that
  // cannot be examined also reads as "no such file".
  if (!fs::exists(path, ec)) throw fail("no such file");
  if (fs::is_directory(path, ec)) throw fail("is a folder");
  std::string leftBecause;
  bool morePages = false;
  if (auto tiff = ReadTiff(path, forced, maxPixels, &leftBecause, &morePages)) {
    if (morePages) WarnMorePages(path);
    return std::move(*tiff);
  }

  const OiioCodecTable &codec = Codec();
  // The libraries' own complaints ("libpng error: ...") are dropped on
  // failure, where the error says the same, and passed on otherwise.
  StderrCapture capture;
  Image image;
  std::string error;
  if (!codec.read(name.c_str(), forced ? static_cast<int>(*forced) : -1, maxPixels, &image, &morePages,
                  &error)) {
    capture.release();
    throw fail(error);
  }
  if (morePages) WarnMorePages(path);
  return image;
}

void WriteImage(const fs::path &target, const Image &image, TiffCompression compression) {
  const std::string name = target.string();
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot write: " + cause); };
  std::error_code ec;
  if (fs::is_directory(target, ec)) throw fail("is a folder");

  PendingFile pending(target);
  const std::string temp = pending.tempPath().string();
  std::string error;
  // Only a TIFF name whose image CanWriteTiff accepts takes the libtiff writer; everything else
  // goes through the codec by the temporary's path.
  if (IsTiffName(target) && CanWriteTiff(image)) {
    OutputFile file(pending.tempPath(), name);
    WriteTiff(file.fd(), name, image, compression, VersionText());
    // An explicit close lets a failed close throw before commit, where the destructor would pass
    // over it silently.
    file.close();
  } else {
    const OiioCodecTable &codec = Codec();
    StderrCapture capture;
    if (!codec.write(temp.c_str(), &image, VersionText().c_str(), &error)) {
      capture.release();
      throw fail(error);
    }
  }
  pending.commit();
}

std::string ImageLibraryVersion() {
  try {
    // A module that cannot be loaded yields an empty text instead of an error.
    return Codec().libraryVersion();
  } catch (const ToolError &) {
    return {};
  }
}

}  // namespace pelvor::rendertool
