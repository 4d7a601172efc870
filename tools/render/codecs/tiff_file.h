// TIFF through libtiff, a band of rows at a time on both sides, so that a
// frame never has to sit in memory whole and a TIFF-to-TIFF run never pays
// for loading OpenImageIO.
//
// The reader takes none, LZW, Deflate and PackBits compression with or
// without a predictor; strips and tiles; either byte order; classic TIFF and
// BigTIFF; contiguous and separate planes; grey, grey+alpha, RGB and RGBA
// (the extra sample associated, unassociated or unspecified); 8 and 16-bit
// unsigned and 32-bit float samples. Anything else (palette, 1 to 4-bit,
// JPEG, CMYK, ...) is left to the general reader (no reader, with the
// feature named). Before any pixel is read, every strip or tile must lie
// inside the file and be able to hold what it is declared to hold at its
// compression's best ratio, and the image must be within the pixel limit:
// a small file declaring a huge image is refused before anything large is
// allocated.
//
// The writer writes through a file descriptor it is given (never by name),
// checking every write; strips of about 1 MiB, contiguous planes, the
// machine's byte order. Metadata that travels from a TIFF input, and from
// a file OpenImageIO's side described (OiioFileInfo): Orientation,
// X/YResolution, ResolutionUnit, ImageDescription, Make, Model, DateTime,
// Artist, Copyright, and the ICC profile when it describes RGB and the
// output is RGB (a grey profile does not describe the RGB output of a grey
// input, nor an RGB one a grey output); Software names pelvor-render.
#pragma once

#include "tools/render/common/image.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelvor::rendertool {

// The default for --max-pixels: 2^28, a 16384 x 16384 frame.
inline constexpr std::uint64_t DefaultMaxPixels = std::uint64_t{1} << 28;
// No side of an image may be longer (the host's worlds count in 32 bits).
inline constexpr std::uint64_t MaxImageSide = std::uint64_t{1} << 20;

// "unsupported size WxH" unless 1 <= width, height <= MaxImageSide and
// width * height <= maxPixels; empty when the size is fine. Sizes print as
// unsigned numbers, whatever the file declared.
inline std::string SizeProblem(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (width < 1 || height < 1 || width > MaxImageSide || height > MaxImageSide) {
    return "unsupported size " + size;
  }
  if (width * height > maxPixels) {
    return "size " + size + " is over the limit of " + std::to_string(maxPixels) + " pixels (--max-pixels)";
  }
  return {};
}

// Whether a file name ends in .tif or .tiff (any letter case).
bool IsTiffName(const std::filesystem::path &file);

enum class TiffCompression { Keep, None, Lzw, Deflate, PackBits };

// "none", "lzw", "deflate", "packbits"; none for anything else.
std::optional<TiffCompression> ParseTiffCompression(const std::string &text);

// What a file says about itself that a TIFF output records, beside the
// orientation: resolution (libtiff's RESUNIT_* numbers for the unit), an ICC
// profile, and text fields by tag number (TextTagNames).
struct TiffMetadata {
  std::optional<float> xResolution;
  std::optional<float> yResolution;
  std::optional<std::uint16_t> resolutionUnit;  // 1 none, 2 inch, 3 centimetre
  std::vector<std::uint8_t> iccProfile;
  std::vector<std::pair<std::uint32_t, std::string>> texts;
};

// The text fields that travel, by tag number and OpenImageIO's name.
inline constexpr std::pair<std::uint32_t, const char *> TextTagNames[] = {
    {270, "ImageDescription"}, {271, "Make"}, {272, "Model"}, {306, "DateTime"}, {315, "Artist"}, {33432, "Copyright"}};

// What a TIFF said about itself that travels to the output.
class TiffInfo : public FileInfo, public TiffMetadata {
 public:
  const char *kind() const override { return "tiff"; }
  std::uint16_t compression = 1;  // libtiff's numbers: 1 none, 5 LZW, 8 Deflate, 32773 PackBits
  std::uint16_t predictor = 1;
  bool bigTiff = false;
  // The alpha sample is associated (colour premultiplied by it): outputs
  // keep the samples as they are and say so.
  bool associatedAlpha = false;
  std::optional<std::uint16_t> orientation;
};

// Whether an ICC profile's colour space is RGB (the signature "RGB ").
inline bool IccProfileIsRgb(const std::vector<std::uint8_t> &profile) {
  return profile.size() >= 128 && profile[16] == 'R' && profile[17] == 'G' && profile[18] == 'B' &&
         profile[19] == ' ';
}

class TiffReader {
 public:
  // A reader for the file at path, or none (with *leftBecause saying why)
  // when the file is not a TIFF or uses a feature left to the general
  // reader. Throws ToolError "PATH: cannot read: CAUSE" for a damaged file,
  // one too large, or one that cannot hold what it declares.
  static std::unique_ptr<TiffReader> open(const std::filesystem::path &path,
                                          std::optional<SampleDepth> forced, std::uint64_t maxPixels,
                                          std::string *leftBecause);
  // The same over an open descriptor (not taken over); name is for messages.
  static std::unique_ptr<TiffReader> openFd(int fd, const std::string &name,
                                            std::optional<SampleDepth> forced, std::uint64_t maxPixels,
                                            std::string *leftBecause);
  ~TiffReader();
  TiffReader(const TiffReader &) = delete;
  TiffReader &operator=(const TiffReader &) = delete;

  // The image's layout and description; no samples.
  const Image &layout() const { return layout_; }
  // Whether the file has pages after the first (only the first is read).
  bool morePages() const { return morePages_; }
  // Fills band (the layout, band.height rows, samples allocated) with the
  // rows from firstRow on. Rows are read in order: firstRow is the row after
  // the last one read. Throws ToolError "PATH: cannot read: CAUSE".
  void readRows(std::int32_t firstRow, Image &band);

  struct State;

 private:
  TiffReader() = default;
  std::unique_ptr<State> state_;
  Image layout_;
  bool morePages_ = false;
  int ownedFd_ = -1;
};

// The whole image through a reader; none (with *leftBecause) as open().
std::optional<Image> ReadTiff(const std::filesystem::path &path, std::optional<SampleDepth> forced,
                              std::uint64_t maxPixels, std::string *leftBecause, bool *morePages);

// Whether the writer takes images of this layout: 8, 16-bit or float
// samples written as such, channels red, green, blue[, alpha] or
// grey[, alpha] in that order.
bool CanWriteTiff(const Image &layout);

class TiffWriter {
 public:
  // Starts a TIFF for an image of layout's size and kind on fd (left open
  // for the caller, who syncs and closes it); name is the output the user
  // asked for, for messages. compression Keep takes a TIFF input's own
  // compression and predictor, and none for any other input. Throws
  // ToolError "NAME: cannot write: CAUSE". rowsPerStrip 0 makes strips of
  // about 1 MiB; a writer fed bands of one height does best with strips
  // of that height (uncompressed, each band is then written as it is).
  TiffWriter(int fd, std::string name, const Image &layout, TiffCompression compression,
             const std::string &software, std::uint32_t rowsPerStrip = 0);
  ~TiffWriter();
  TiffWriter(const TiffWriter &) = delete;
  TiffWriter &operator=(const TiffWriter &) = delete;

  // Appends band's rows (the layout's channels, top to bottom).
  void writeRows(const Image &band);
  // Writes the directory once every row is there and flushes everything to
  // fd; any write that failed on the way, now or before, fails this.
  void finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The whole image through a writer on fd.
void WriteTiff(int fd, const std::string &name, const Image &image, TiffCompression compression,
               const std::string &software);

}  // namespace pelvor::rendertool
