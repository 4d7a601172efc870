// Reading and writing image files.
//
// Samples are taken exactly as the file stores them: alpha is never
// multiplied into or divided out of the colour channels, whatever the format
// usually does. The depth of the run follows the file (8-bit files as 8-bit,
// 16-bit as 16-bit, everything else as float) unless one is forced; a forced
// depth converts on reading (float to integers clamps to 0..1 and rounds).
//
// TIFF goes through libtiff (tiff_file.h); every other file, and the TIFF
// kinds libtiff's side leaves alone, through OpenImageIO, whose module
// (oiio_codec.h) is loaded the first time it is needed.
#pragma once

#include "tools/render/image.h"
#include "tools/render/tiff_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelvor::rendertool {

// Reads the first subimage (a warning says so when there are more). Throws
// a ToolError "PATH: cannot read: CAUSE" for a missing, unreadable,
// truncated or corrupt file, a deep image, one over maxPixels or with a side
// over 2^20.
Image ReadImage(const std::filesystem::path &path, std::optional<SampleDepth> forced,
                std::uint64_t maxPixels = DefaultMaxPixels);

// "pelvor-render: warning: PATH: only the first page is used" on stderr.
void WarnMorePages(const std::filesystem::path &path);

// A descriptor open for writing a temporary file; closed (and checked) by
// close(), or quietly by the destructor on the way out of a failure.
class OutputFile {
 public:
  // Opens path for writing; throws ToolError "NAME: cannot write: CAUSE".
  OutputFile(const std::filesystem::path &path, std::string name);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  int fd() const { return fd_; }
  const std::string &name() const { return name_; }
  void close();

 private:
  int fd_ = -1;
  std::string name_;
};

// Writes image to target through a temporary file beside it (safe_write.h).
// The format comes from target's extension. A format without alpha (JPEG,
// ...) gets the colour channels only; more than four channels need a format
// that holds them. Throws a ToolError "TARGET: cannot write: CAUSE"; target
// is then untouched and no temporary file remains.
// compression applies to TIFF outputs (tiff_file.h).
void WriteImage(const std::filesystem::path &target, const Image &image,
                TiffCompression compression = TiffCompression::Keep);

// OpenImageIO's version, loading its module; empty when it cannot be loaded.
std::string ImageLibraryVersion();

}  // namespace pelvor::rendertool
