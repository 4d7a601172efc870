// The array layer under the Python module: rows spread over threads give
// the bytes one thread gives, whatever the layout, and the memory tests the
// binding relies on to refuse an out that would be written twice or would
// clobber its own input.
#include "python/array_levels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace pelvor::python {
namespace {

ImageView Packed(std::vector<unsigned char> &bytes, SampleType type, ptrdiff_t h, ptrdiff_t w,
                 ptrdiff_t channels) {
  const auto size = static_cast<ptrdiff_t>(SampleBytes(type));
  ImageView v;
  v.data = bytes.data();
  v.type = type;
  v.height = h;
  v.width = w;
  v.channels = channels;
  v.strides[0] = w * channels * size;
  v.strides[1] = channels * size;
  v.strides[2] = size;
  return v;
}

std::vector<unsigned char> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(n);
  for (auto &b : bytes)
    b = static_cast<unsigned char>(random());
  return bytes;
}

// Levels that move every ink, so that a row processed twice or not at all
// shows.
constexpr PreRenderData Mixed{1.0, LevelsModeLevels, 20, 200, 0, 128, 64, 255, 30, 230};

TEST(ArrayLevelsThreads, SeveralThreadsWriteWhatOneWrites) {
  for (const SampleType type : {SampleType::UInt8, SampleType::UInt16, SampleType::Float32}) {
    for (const ptrdiff_t channels : {4, 3}) {
      SCOPED_TRACE(static_cast<int>(type) * 10 + channels);
      // 203 rows: bands do not divide them evenly; 3 channels: every row is
      // gathered and scattered through each thread's own scratch.
      const ptrdiff_t h = 203, w = 67;
      const size_t bytes = static_cast<size_t>(h * w * channels) * SampleBytes(type);
      std::vector<unsigned char> source = RandomBytes(bytes, 11);
      if (type == SampleType::Float32) // finite floats, so that bytes compare
        for (size_t i = 0; i < bytes; i += 4) {
          const float f = static_cast<float>(source[i]) / 200.0f;
          std::memcpy(&source[i], &f, 4);
        }
      const ImageView in = Packed(source, type, h, w, channels);
      std::vector<unsigned char> one(bytes), four(bytes, 0xAB);
      LevelsScratch scratchOne(in, 1), scratchFour(in, 4);
      EXPECT_EQ(scratchFour.threads(), 4u);
      LevelsImage(Mixed, in, Packed(one, type, h, w, channels), scratchOne);
      LevelsImage(Mixed, in, Packed(four, type, h, w, channels), scratchFour);
      EXPECT_EQ(one, four);
      // In place on four threads.
      LevelsImage(Mixed, in, in, scratchFour);
      EXPECT_EQ(source, one);
    }
  }
}

TEST(ArrayLevelsThreads, NeverMoreThreadsThanRows) {
  std::vector<unsigned char> bytes(3 * 5 * 4);
  const ImageView v = Packed(bytes, SampleType::UInt8, 3, 5, 4);
  EXPECT_EQ(LevelsScratch(v, 64).threads(), 3u);
  EXPECT_EQ(LevelsScratch(v, 0).threads(), 1u);
}

TEST(ArrayLevelsMemory, ElementsDistinctAndSpans) {
  std::vector<unsigned char> bytes(4096);
  struct Case {
    const char *name;
    ptrdiff_t h, w, c, s0, s1, s2;
    SampleType type;
    bool distinct;
  };
  const Case cases[] = {
      {"packed RGBA", 4, 5, 4, 20, 4, 1, SampleType::UInt8, true},
      {"rows reversed", 4, 5, 4, -40, 8, 2, SampleType::UInt16, true},
      {"fortran order", 4, 5, 3, 4, 16, 80, SampleType::Float32, true},
      {"broadcast row", 4, 5, 4, 0, 4, 1, SampleType::UInt8, false},
      {"one row, zero stride", 1, 5, 4, 0, 4, 1, SampleType::UInt8, true},
      {"pixels overlapping by a sample", 4, 5, 4, 60, 3, 1, SampleType::UInt8, false},
      {"rows interleaved", 4, 5, 4, 8, 16, 1, SampleType::UInt8, false},
      {"samples overlapping by a byte", 2, 2, 4, 32, 8, 1, SampleType::UInt16, false},
      {"rows past the address space", 5, 5, 4, PTRDIFF_MAX / 2 + 1, 4, 1, SampleType::UInt8, false},
      {"most negative stride, three rows", 3, 5, 4, PTRDIFF_MIN, 4, 1, SampleType::UInt8, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ImageView v;
    v.data = bytes.data() + 2048;
    v.type = c.type;
    v.height = c.h;
    v.width = c.w;
    v.channels = c.c;
    v.strides[0] = c.s0;
    v.strides[1] = c.s1;
    v.strides[2] = c.s2;
    EXPECT_EQ(ElementsDistinct(v), c.distinct);
  }
  // A view with its rows reversed reaches back from its data pointer.
  ImageView reversed = Packed(bytes, SampleType::UInt16, 4, 5, 4);
  reversed.data = bytes.data() + 3 * 40;
  reversed.strides[0] = -40;
  const ByteSpan span = SpanOf(reversed);
  EXPECT_EQ(span.begin, reinterpret_cast<uintptr_t>(bytes.data()));
  EXPECT_EQ(span.end, reinterpret_cast<uintptr_t>(bytes.data()) + 160);
  // Strides no array could have span everything, rather than wrap.
  reversed.strides[0] = PTRDIFF_MIN / 2;
  EXPECT_EQ(SpanOf(reversed).begin, 0u);
  EXPECT_EQ(SpanOf(reversed).end, UINTPTR_MAX);
}

} // namespace
} // namespace pelvor::python
