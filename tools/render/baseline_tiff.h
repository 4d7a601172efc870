// The quick way for the commonest studio interchange file: baseline TIFF
// with uncompressed strips, 8 or 16 bits per sample, unsigned, interleaved,
// grey (with or without alpha) or RGB (with or without alpha), either byte
// order. Reading and writing it needs no image library, so a TIFF-to-TIFF
// run never pays for loading OpenImageIO and its many dependencies, and both
// sides work a band of rows at a time, so a large frame never has to sit in
// memory whole.
//
// The reader says "not mine" (no reader) for anything else, or for a file
// whose strips do not lie wholly inside it: OpenImageIO then reads it, and
// reports what is wrong. Metadata that travels: ImageDescription, Make,
// Model, Orientation, X/YResolution, ResolutionUnit, DateTime, Artist,
// Copyright and the ICC profile; Software names pelvor-render. Files are
// written little-endian, one strip per 1 MiB of rows, alpha marked as not
// premultiplied (the samples are as they were read).
#pragma once

#include "tools/render/image.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelvor::rendertool {

// Whether a file name ends in .tif or .tiff (any letter case).
bool IsTiffName(const std::filesystem::path &file);

class BaselineTiffReader {
 public:
  // A reader for the file, or none when it is not of the kind above. A
  // forced depth other than the file's is not done here (none).
  static std::unique_ptr<BaselineTiffReader> open(const std::filesystem::path &file,
                                                  std::optional<SampleDepth> forced);
  ~BaselineTiffReader();

  // The image's layout and description; no samples.
  const Image &layout() const { return layout_; }
  // Fills band (the layout, band.height rows, samples allocated) with the
  // rows from firstRow on. False with *error on a failed read.
  bool readRows(std::int32_t firstRow, Image &band, std::string *error) const;

  struct Strips;

 private:
  BaselineTiffReader() = default;
  int fd_ = -1;
  bool bigEndian_ = false;
  Image layout_;
  std::unique_ptr<Strips> strips_;
};

// The whole image through a reader; none when the file is not baseline.
std::optional<Image> ReadBaselineTiff(const std::filesystem::path &file,
                                      std::optional<SampleDepth> forced);

// Whether the writer takes images of this layout: 8 or 16-bit samples
// written as such, channels red, green, blue[, alpha] or grey[, alpha] in
// that order, a description from a TIFF or none, and a file under 4 GiB.
bool CanWriteBaselineTiff(const Image &layout);

class BaselineTiffWriter {
 public:
  // Writes an image of layout's size and kind through fd (an empty file
  // open for writing; the caller keeps it and closes it). Check ok().
  BaselineTiffWriter(int fd, const Image &layout, std::string software);
  ~BaselineTiffWriter();
  BaselineTiffWriter(const BaselineTiffWriter &) = delete;
  BaselineTiffWriter &operator=(const BaselineTiffWriter &) = delete;

  bool ok(std::string *error) const;
  // Appends band's rows (the layout's channels, top to bottom).
  bool writeRows(const Image &band, std::string *error);
  // Writes the directory once every row is there.
  bool finish(std::string *error);

 private:
  bool fail(std::string *error, const std::string &cause);
  int fd_ = -1;
  std::string openError_;
  Image layout_;
  std::string software_;
  std::uint64_t rowsWritten_ = 0;
  std::uint64_t at_ = 8;
  std::vector<std::uint16_t> swapped_;
};

// The whole image through a writer to fd. False with *error on failure.
bool WriteBaselineTiff(int fd, const Image &image, const std::string &software, std::string *error);

}  // namespace pelvor::rendertool
