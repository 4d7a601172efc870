// The OpenImageIO side of reading and writing, built as a module of its own
// (pelvor-render-oiio.so beside the program) and loaded only when a file
// needs it: OpenImageIO brings a few hundred shared libraries whose loading
// costs about a fifth of a second, which a TIFF-to-TIFF run never pays.
//
// The module exports one function returning a table of plain functions;
// nothing is thrown across. Images it reads carry OpenImageIO's description
// of the file as their FileInfo, encoded as bytes (OiioFileInfo), so that it
// can travel from the decode worker (decode_worker.h) to the writer.
#pragma once

#include "tools/render/codecs/tiff_file.h"
#include "tools/render/common/image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace pelvor::rendertool {

// The largest ICC profile that travels with an image.
inline constexpr std::size_t MaxIccProfileBytes = std::size_t{16} << 20;

// What OpenImageIO said about a file (its attributes), in the codec's own
// encoding, for the codec's writer; and for writers of other kinds the
// orientation it names (1..8, 0 when none), the file's compression in
// OpenImageIO's words ("zip", "ccittfax4", ...; empty when none is named)
// and what a TIFF output records of the rest (TiffMetadata: resolution
// with a known unit, ICC profile, text fields).
class OiioFileInfo final : public FileInfo, public TiffMetadata {
 public:
  explicit OiioFileInfo(std::string bytes) : encoded(std::move(bytes)) {}
  const char *kind() const override { return "oiio"; }
  std::string encoded;
  int orientation = 0;
  std::string compression;
  bool associatedAlpha = false;  // the samples are premultiplied, as the file stores them
};

// What read() declares when it cannot tell the size before decoding.
inline constexpr std::uint64_t UnknownPixels = ~std::uint64_t{0};

struct OiioCodecTable {
  std::uint32_t size;  // sizeof(OiioCodecTable) of the module's build
  // Reads the first subimage of path (samples as stored, never
  // premultiplied). forcedDepth: -1 follows the file, else a SampleDepth.
  // An image over maxPixels is refused before its samples are allocated;
  // one whose declared size is much larger than the file grows its buffer
  // as rows arrive, so that a file that lies fails before much is
  // allocated. *morePages tells whether there are further subimages.
  // Once the header is read, and before the pixels are, declared(context,
  // pixels) tells the size the file declares (width times height), or
  // UnknownPixels when the file is decoded whole before its size is known
  // (one of our own readers; OpenImageIO's JPEG 2000 and HEIF readers).
  bool (*read)(const char *path, int forcedDepth, std::uint64_t maxPixels, Image *image, bool *morePages,
               void (*declared)(void *context, std::uint64_t pixels), void *context, std::string *error);
  // Writes image, in the format target's extension names, through fd (an
  // empty file open for writing, left open): the codec never opens a file
  // by name. Every write is checked here whatever the codec makes of it; a
  // failed one fails the call with its cause ("No space left on device").
  // software goes into the file's Software field. compression, when not
  // empty, is OpenImageIO's name of the compression a TIFF output gets
  // ("none", "lzw", "zip", "packbits"), else the input's own is kept where
  // the format stays the same.
  bool (*write)(int fd, const char *target, const Image *image, const char *software, const char *compression,
                std::string *error);
  // OpenImageIO's version, "2.4.7".
  const char *(*libraryVersion)();
  // Whether write() takes target's format (one that OpenImageIO writes
  // through a descriptor); false with *error otherwise.
  bool (*canWrite)(const char *target, std::string *error);
  // Draws one line of text into an 8-bit image, its baseline starting at
  // (x, y), in the font file font (or OpenImageIO's default when empty), at
  // size pixels, in grey level 0..1.
  bool (*drawText)(Image *image, int x, int y, const char *text, int size, const char *font,
                   float grey, std::string *error);
  // Opens path as the format formatOf's extension names and reports the
  // size and channel count its header declares; false with *error when it
  // does not open as such a file. For checking a file just written.
  bool (*describe)(const char *path, const char *formatOf, int *width, int *height, int *channels,
                   std::string *error);
};

inline constexpr const char *OiioCodecFileName = "pelvor-render-oiio.so";
inline constexpr const char *OiioCodecEntryName = "PelvorRenderOiioCodec";

// The codec module beside the program (or in the module folder), loaded on
// first use and kept until the process ends. Throws a ToolError when it
// cannot be loaded.
const OiioCodecTable &LoadOiioCodec();

}  // namespace pelvor::rendertool

extern "C" const pelvor::rendertool::OiioCodecTable *PelvorRenderOiioCodec();
