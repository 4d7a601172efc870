// Readers for the kinds of file that OpenImageIO 2.4 decodes wrongly or not
// at all, each through the library of its own format, and the kinds that no
// reader here gets right and that are refused instead. Part of the codec
// module, so they run in the decode worker like OpenImageIO's readers.
//
// A reader fills description (size, channel count and names,
// alpha_channel, format: UINT8, UINT16, HALF or FLOAT) and pixels
// (interleaved, top row first, at description.format), or says why not in
// one line. The caller checks the size against the pixel limit before the
// pixels are used; a reader checks it before it allocates.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelvor::rendertool {

struct OwnDecode {
  OIIO::ImageSpec description;
  std::vector<unsigned char> pixels;
  std::string formatName;  // OpenImageIO's name for the format: "pnm", "webp", "bmp", "openexr", "psd"
};

using OwnReader = bool (*)(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error);

struct ReaderRoute {
  OwnReader reader = nullptr;  // none: OpenImageIO reads the file
  std::string refusal;         // not empty: the file is refused with this cause
  // OpenImageIO's reader of the format decodes the whole image while it
  // opens the file, before it tells the size (JPEG 2000, HEIF).
  bool decodesWhileOpening = false;
};

// Chooses from the file's first bytes.
ReaderRoute RouteFor(const char *path);

// OpenImageIO's name for the format a file's first bytes name, for the
// formats whose files always begin with bytes of their own (PSD, PNG,
// JPEG, GIF, WebP, DDS, DPX, Radiance HDR, OpenEXR, TIFF); empty for
// others.
std::string FormatNamedByFirstBytes(const char *path);

// For a file OpenImageIO opened as format: why its reading would give a
// wrong picture, or empty.
std::string DescriptionRefusal(const OIIO::ImageSpec &description, const std::string &format);

// What the readers share (route.cpp): the little-endian 32-bit word at
// bytes[at] (the caller has checked there are four), and a file's bytes,
// read until there are more than limit of them (the caller tells a file
// that long by the count) or false with the cause.
std::uint32_t Le32(const std::vector<unsigned char> &bytes, std::size_t at);
// The big-endian 32-bit word at p (four bytes there).
std::uint32_t Be32(const unsigned char *p);
bool ReadFileBytes(const char *path, std::uint64_t limit, std::vector<unsigned char> *bytes, std::string *error);

// What a BMP's header size (the word at byte 14) makes it: a header of
// Windows' (40, 52, 56, 108 or 124 bytes), OS/2's second (up to 64 bytes,
// its first 40 laid out as Windows'), or none known; the first OS/2
// header (12 bytes) is OpenImageIO's to read and is not asked about. And
// the refusal of a size none known.
enum class BmpHeaderKind { Windows, Os2Version2, Unknown };
BmpHeaderKind KindOfBmpHeader(std::uint32_t size);
std::string BmpHeaderSizeRefusal(std::uint32_t size);

// Each reader on its own (readers/*.cpp).
bool ReadNetpbm(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error);
bool ReadWebp(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error);
bool ReadBmpPixbuf(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error);
bool ReadExrRgba(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error);
bool ReadPsdMerged(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error);

// Whether path is an OpenEXR luminance/chroma image (its first part has a
// channel RY or BY), which ReadExrRgba reads and OpenImageIO does not. Reads
// the header only; OpenEXR allocates each header value at the size the file
// declares, so the caller checks those sizes first.
bool IsExrLuminanceChroma(const char *path);

// Whether path is a PSD whose merged image ReadPsdMerged reads: greyscale
// or RGB at 8, 16 or 32 bits, raw or run-length coded, holding its colour
// channels and, when marked as the merged transparency, one alpha.
bool IsPsdMergedImageRead(const char *path);

}  // namespace pelvor::rendertool
