// The effect over images laid out as NumPy lays out arrays: height rows of
// width pixels of 3 (RGB, opaque) or 4 (RGBA, straight alpha) samples, each
// dimension with a byte stride of its own (negative, zero or unaligned too).
// A thin layer over the row kernels in render/: rows whose pixels lie packed
// as RGBA go straight through the kernel; any other layout is gathered into
// a small RGBA buffer, processed there and scattered back. No Python types:
// the module's binding (pelvor_module.cpp) checks its arguments and calls
// this with the interpreter lock released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "render/pre_render_data.h"

namespace pelvor::python {

// uint8 samples 0..255; uint16 samples 0..65535, mapped to the effect's
// 16-bit scale and back as pelvor-render maps 16-bit files; float32 samples
// of any value.
enum class SampleType { UInt8, UInt16, Float32 };

size_t SampleBytes(SampleType type);

// One image's samples: element (y, x, c) lies at data + y * strides[0] +
// x * strides[1] + c * strides[2].
struct ImageView {
  unsigned char *data = nullptr;
  SampleType type = SampleType::UInt8;
  ptrdiff_t height = 0, width = 0, channels = 0; // channels: 3 or 4
  ptrdiff_t strides[3] = {0, 0, 0};
};

// The lowest byte of any element and one past the highest.
struct ByteSpan {
  uintptr_t begin = 0, end = 0;
};
ByteSpan SpanOf(const ImageView &view);

// Whether the two views name the same elements in the same order: the same
// data pointer, shape, type and strides (what "in place" means here).
bool SameElements(const ImageView &a, const ImageView &b);

// Whether no two elements of the view share a byte. True is proven from the
// strides (each dimension's stride clears the extent of the dimensions
// below it); a layout it cannot prove, such as a broadcast, gives false.
bool ElementsDistinct(const ImageView &view);

// Scratch that LevelsImage needs for an image and a thread count (1 at the
// least, the image's row count at the most), so that every allocation
// happens before the first write.
class LevelsScratch {
public:
  LevelsScratch(const ImageView &in, unsigned threads);
  unsigned threads() const { return threads_; }
  unsigned char *forThread(unsigned index) { return buffer_.get() + index * bytesPerThread_; }

private:
  unsigned threads_;
  size_t bytesPerThread_;
  std::unique_ptr<unsigned char[]> buffer_; // not cleared: every byte is written before read
};

// Runs every pixel of in through the effect's kernel for its sample type
// and writes it to the same place in out. out has in's shape and type and
// distinct elements; it is either in itself (SameElements) or shares no
// byte with it. Rows are spread over scratch.threads() threads (the calling
// thread among them; when a thread cannot be started its rows are done by
// the others). Plain value function: touches nothing but the two images.
void LevelsImage(const PreRenderData &levels, const ImageView &in, const ImageView &out,
                 LevelsScratch &scratch);

} // namespace pelvor::python
