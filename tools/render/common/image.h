// Image: the pixels of one file, interleaved in the file's channel order, at
// the depth the run works in, with what the file said about itself kept for
// writing.
//
// Samples hold file values: 8-bit 0..255, 16-bit 0..65535, float as stored.
// The colour channels are red, green, blue (all three the same index for a
// grey image); alpha is -1 when the image has none. Any other channel is an
// extra channel that the effect does not touch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelvor::rendertool {

// An allocator that leaves new elements uninitialised (default-initialised),
// so that a buffer about to be filled from a file is not zeroed first.
template <class T>
struct NoInitAllocator : std::allocator<T> {
  using value_type = T;
  NoInitAllocator() noexcept = default;
  template <class U>
  NoInitAllocator(const NoInitAllocator<U> &) noexcept {}
  template <class U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(static_cast<Args &&>(args)...);
  }
};

template <class T>
using SampleVector = std::vector<T, NoInitAllocator<T>>;

enum class SampleDepth { Eight, Sixteen, Float };

// The sample type a file is written with.
enum class FileSampleType { UInt8, UInt16, Half, Float };

std::string DepthName(SampleDepth depth);            // "8-bit", "16-bit", "float"
FileSampleType DefaultFileType(SampleDepth depth);   // UInt8, UInt16, Float

// What a reader keeps of a file beyond its pixels (windows, metadata), for
// the writer of the same kind. Opaque to everything else.
class FileInfo {
 public:
  virtual ~FileInfo() = default;
  virtual const char *kind() const = 0;  // "oiio", "tiff"
};

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int channels = 0;
  int red = 0;
  int green = 1;
  int blue = 2;
  int alpha = -1;
  SampleDepth depth = SampleDepth::Eight;
  // Exactly one of these holds width * height * channels samples.
  SampleVector<std::uint8_t> samples8;
  SampleVector<std::uint16_t> samples16;
  SampleVector<float> samplesFloat;
  std::vector<std::string> channelNames;
  FileSampleType writeType = FileSampleType::UInt8;
  std::string fileFormat;                  // the reader's name for it; empty when made in code
  std::shared_ptr<const FileInfo> fileInfo;  // none when made in code

  bool grey() const { return red == green && green == blue; }
  std::size_t sampleCount() const;
  void allocate();  // sized by width, height, channels, depth; zeroed
  // Sized the same but left unset: for a reader that fills every sample.
  void allocateForReading();
  void *data();
  const void *data() const;
};

// A new RGBA image (red 0, green 1, blue 2, alpha 3) of the given size, zeroed.
Image MakeRgbaImage(std::int32_t width, std::int32_t height, SampleDepth depth);

}  // namespace pelvor::rendertool
