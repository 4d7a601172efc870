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

#include "tools/render/common/image.h"
#include "tools/render/codecs/tiff_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelvor::rendertool {

// Throws a ToolError "PATH: cannot read: CAUSE" unless path names a regular
// file (or a link to one): a pipe or a device would block or never end.
void CheckInputFile(const std::filesystem::path &path);

// Reads the first subimage (a warning says so when there are more). Throws
// a ToolError "PATH: cannot read: CAUSE" for a missing, unreadable,
// truncated or corrupt file, a deep image, one over maxPixels or with a side
// over 2^20.
Image ReadImage(const std::filesystem::path &path, std::optional<SampleDepth> forced,
                std::uint64_t maxPixels = DefaultMaxPixels);

// "pelvor-render: warning: PATH: only the first page is used" on stderr.
void WarnMorePages(const std::filesystem::path &path);

// Writes image to target through a temporary file beside it (safe_write.h).
// The format comes from target's extension. A format without alpha (JPEG,
// ...) gets the colour channels only; more than four channels need a format
// that holds them. Throws a ToolError "TARGET: cannot write: CAUSE"; target
// is then untouched and no temporary file remains.
// compression applies to TIFF outputs (tiff_file.h).
void WriteImage(const std::filesystem::path &target, const Image &image,
                TiffCompression compression = TiffCompression::Keep);

// Throws a ToolError "TARGET: cannot write: CAUSE" when target's extension
// names no format that WriteImage writes. Loads OpenImageIO's module for
// anything but TIFF.
void CheckOutputFormat(const std::filesystem::path &target);

// Draws one line of text into an 8-bit image with OpenImageIO (loading its
// module): baseline from (x, y), size pixels high, grey level 0..1, in
// DejaVu Sans (scripts/install-deps.sh installs it) or OpenImageIO's
// default font where that file is missing. Throws a ToolError on failure.
void DrawText(Image &image, int x, int y, const std::string &text, int size, float grey);

// OpenImageIO's version, loading its module; empty when it cannot be loaded.
std::string ImageLibraryVersion();

}  // namespace pelvor::rendertool
