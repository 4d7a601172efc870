// The OpenImageIO side of reading and writing, built as a module of its own
// (pelvor-render-oiio.so beside the program) and loaded only when a file
// needs it: OpenImageIO brings a few hundred shared libraries whose loading
// costs about a fifth of a second, which a TIFF-to-TIFF run never pays.
//
// The module exports one function returning a table of plain functions;
// nothing is thrown across. Images it reads carry an OpenImageIO
// description as their FileInfo; the module stays loaded until the process
// ends, so those objects can be destroyed at any time.
#pragma once

#include "tools/render/image.h"

#include <cstdint>
#include <string>

namespace pelvor::rendertool {

struct OiioCodecTable {
  std::uint32_t size;  // sizeof(OiioCodecTable) of the module's build
  // Reads the first subimage of path (samples as stored, never
  // premultiplied). forcedDepth: -1 follows the file, else a SampleDepth.
  // An image over maxPixels is refused before its samples are allocated;
  // one whose declared size is much larger than the file grows its buffer
  // as rows arrive, so that a file that lies fails before much is
  // allocated. *morePages tells whether there are further subimages.
  bool (*read)(const char *path, int forcedDepth, std::uint64_t maxPixels, Image *image, bool *morePages,
               std::string *error);
  // Writes image to path, in the format its extension names; software goes
  // into the file's Software field.
  bool (*write)(const char *path, const Image *image, const char *software, std::string *error);
  // OpenImageIO's version, "2.4.7".
  const char *(*libraryVersion)();
};

inline constexpr const char *OiioCodecFileName = "pelvor-render-oiio.so";
inline constexpr const char *OiioCodecEntryName = "PelvorRenderOiioCodec";

}  // namespace pelvor::rendertool

extern "C" const pelvor::rendertool::OiioCodecTable *PelvorRenderOiioCodec();
