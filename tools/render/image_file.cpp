#include "tools/render/image_file.h"

#include "tools/render/baseline_tiff.h"
#include "tools/render/oiio_codec.h"
#include "tools/render/options.h"
#include "tools/render/program_folder.h"
#include "tools/render/safe_write.h"
#include "tools/render/stderr_capture.h"
#include "tools/render/tool_error.h"

#include <dlfcn.h>

#include <cstring>
#include <system_error>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

// The codec module, loaded once and kept until the process ends (images it
// read hold objects whose code lives there).
const OiioCodecTable &Codec() {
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
  static_assert(sizeof entry == sizeof symbol);
  std::memcpy(&entry, &symbol, sizeof entry);
  const OiioCodecTable *found = entry != nullptr ? entry() : nullptr;
  if (found == nullptr || found->size != sizeof(OiioCodecTable)) {
    throw ToolError(path.string(), "cannot load the image codec: not a matching build");
  }
  table = found;
  return *table;
}

}  // namespace

Image ReadImage(const fs::path &path, std::optional<SampleDepth> forced) {
  const std::string name = path.string();
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot read: " + cause); };
  std::error_code ec;
  if (!fs::exists(path, ec)) throw fail("no such file");
  if (fs::is_directory(path, ec)) throw fail("is a folder");
  if (auto quick = ReadBaselineTiff(path, forced)) return std::move(*quick);

  const OiioCodecTable &codec = Codec();
  // The libraries' own complaints ("libpng error: ...") are dropped on
  // failure, where the error says the same, and passed on otherwise.
  StderrCapture capture;
  Image image;
  std::string error;
  if (!codec.read(name.c_str(), forced ? static_cast<int>(*forced) : -1, &image, &error)) {
    capture.release();
    throw fail(error);
  }
  return image;
}

void WriteImage(const fs::path &target, const Image &image) {
  const std::string name = target.string();
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot write: " + cause); };
  std::error_code ec;
  if (fs::is_directory(target, ec)) throw fail("is a folder");

  PendingFile pending(target);
  const std::string temp = pending.tempPath().string();
  std::string error;
  if (IsTiffName(target) && CanWriteBaselineTiff(image)) {
    if (!WriteBaselineTiff(temp, image, VersionText(), &error)) throw fail(error);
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
    return Codec().libraryVersion();
  } catch (const ToolError &) {
    return {};
  }
}

}  // namespace pelvor::rendertool
