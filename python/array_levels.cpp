#include "python/array_levels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"

namespace pelvor::python {
namespace {

// Pixels gathered at a time from a row that is not packed RGBA: 16 KB of
// float RGBA, small enough to stay in the first-level cache.
constexpr size_t ChunkPixels = 1024;

// The kernel and the opaque alpha of each sample type.
template <class T> struct Samples;
template <> struct Samples<uint8_t> {
  static constexpr uint8_t Opaque = 255;
  static void Row(const PreRenderData &d, const uint8_t *in, uint8_t *out, size_t n) {
    ProcessRow8(d, ChannelOrder::Rgba, in, out, n);
  }
};
template <> struct Samples<uint16_t> {
  static constexpr uint16_t Opaque = 65535;
  static void Row(const PreRenderData &d, const uint16_t *in, uint16_t *out, size_t n) {
    ProcessRow16FullRange(d, ChannelOrder::Rgba, in, out, n);
  }
};
template <> struct Samples<float> {
  static constexpr float Opaque = 1.0f;
  static void Row(const PreRenderData &d, const float *in, float *out, size_t n) {
    ProcessRowFloat(d, ChannelOrder::Rgba, in, out, n);
  }
};

unsigned char *RowStart(const ImageView &v, ptrdiff_t y) { return v.data + y * v.strides[0]; }

// A row the kernel can take as it lies: four samples per pixel, packed, on
// their natural alignment.
template <class T> bool PackedRgba(const ImageView &v, const unsigned char *row) {
  constexpr auto size = static_cast<ptrdiff_t>(sizeof(T));
  return v.channels == 4 && v.strides[2] == size && v.strides[1] == 4 * size &&
         reinterpret_cast<uintptr_t>(row) % alignof(T) == 0;
}

// Pixels x0 .. x0 + n - 1 of a row into buffer as RGBA; samples are copied
// byte-wise, so any stride and alignment will do.
template <class T, int Channels>
void Gather(const ImageView &v, const unsigned char *row, ptrdiff_t x0, size_t n, T *buffer) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char *pixel = row + (x0 + static_cast<ptrdiff_t>(i)) * v.strides[1];
    for (int c = 0; c < Channels; ++c)
      std::memcpy(&buffer[4 * i + c], pixel + c * v.strides[2], sizeof(T));
    if constexpr (Channels == 3)
      buffer[4 * i + 3] = Samples<T>::Opaque;
  }
}

template <class T, int Channels>
void Scatter(const ImageView &v, unsigned char *row, ptrdiff_t x0, size_t n, const T *buffer) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char *pixel = row + (x0 + static_cast<ptrdiff_t>(i)) * v.strides[1];
    for (int c = 0; c < Channels; ++c)
      std::memcpy(pixel + c * v.strides[2], &buffer[4 * i + c], sizeof(T));
  }
}

template <class T, int InChannels>
void ProcessRow(const PreRenderData &d, const ImageView &in, const ImageView &out, ptrdiff_t y,
                T *buffer) {
  const unsigned char *inRow = RowStart(in, y);
  unsigned char *outRow = RowStart(out, y);
  const auto width = static_cast<size_t>(in.width);
  if (PackedRgba<T>(in, inRow) && PackedRgba<T>(out, outRow)) {
    Samples<T>::Row(d, reinterpret_cast<const T *>(inRow), reinterpret_cast<T *>(outRow), width);
    return;
  }
  for (size_t x0 = 0; x0 < width; x0 += ChunkPixels) {
    const size_t n = std::min(ChunkPixels, width - x0);
    const auto x = static_cast<ptrdiff_t>(x0);
    Gather<T, InChannels>(in, inRow, x, n, buffer);
    Samples<T>::Row(d, buffer, buffer, n);
    Scatter<T, InChannels>(out, outRow, x, n, buffer);
  }
}

// Rows are handed out in bands from one counter, so that a thread that
// runs slower (or starts late) takes fewer of them.
struct Work {
  const PreRenderData &levels;
  const ImageView &in;
  const ImageView &out;
  ptrdiff_t band;
  std::atomic<ptrdiff_t> next{0};
};

template <class T, int InChannels> void RunRows(Work &work, unsigned char *scratch) {
  auto *buffer = reinterpret_cast<T *>(scratch);
  for (;;) {
    const ptrdiff_t y0 = work.next.fetch_add(work.band, std::memory_order_relaxed);
    if (y0 >= work.in.height)
      return;
    const ptrdiff_t y1 = std::min(work.in.height, y0 + work.band);
    for (ptrdiff_t y = y0; y < y1; ++y)
      ProcessRow<T, InChannels>(work.levels, work.in, work.out, y, buffer);
  }
}

template <class T> void RunRowsOf(Work &work, unsigned char *scratch) {
  if (work.in.channels == 3)
    RunRows<T, 3>(work, scratch);
  else
    RunRows<T, 4>(work, scratch);
}

// The one place that picks the code for a sample type.
void RunRowsFor(Work &work, unsigned char *scratch) {
  switch (work.in.type) {
    case SampleType::UInt8: RunRowsOf<uint8_t>(work, scratch); return;
    case SampleType::UInt16: RunRowsOf<uint16_t>(work, scratch); return;
    case SampleType::Float32: RunRowsOf<float>(work, scratch); return;
  }
}

// Every stride as a non-negative distance, with the dimensions of one
// element (size 1) left out: they never move to another byte.
struct Dimension {
  uintptr_t stride, count;
};

} // namespace

size_t SampleBytes(SampleType type) {
  switch (type) {
    case SampleType::UInt8: return 1;
    case SampleType::UInt16: return 2;
    case SampleType::Float32: return 4;
  }
  return 1;
}

ByteSpan SpanOf(const ImageView &v) {
  // Offsets from data of the lowest and the highest element's first byte.
  // Strides no real array has (as_strided can make any) span everything.
  ptrdiff_t low = 0, high = 0;
  const ptrdiff_t counts[3] = {v.height, v.width, v.channels};
  for (int i = 0; i < 3; ++i) {
    ptrdiff_t reach = 0;
    if (__builtin_mul_overflow(counts[i] - 1, v.strides[i], &reach) ||
        __builtin_add_overflow(reach < 0 ? low : high, reach, reach < 0 ? &low : &high))
      return {0, UINTPTR_MAX};
  }
  const auto base = reinterpret_cast<uintptr_t>(v.data);
  return {base + static_cast<uintptr_t>(low),
          base + static_cast<uintptr_t>(high) + SampleBytes(v.type)};
}

bool SameElements(const ImageView &a, const ImageView &b) {
  return a.data == b.data && a.type == b.type && a.height == b.height && a.width == b.width &&
         a.channels == b.channels && a.strides[0] == b.strides[0] &&
         a.strides[1] == b.strides[1] && a.strides[2] == b.strides[2];
}

bool ElementsDistinct(const ImageView &v) {
  std::array<Dimension, 3> dims{};
  size_t used = 0;
  const ptrdiff_t counts[3] = {v.height, v.width, v.channels};
  for (int i = 0; i < 3; ++i) {
    if (counts[i] <= 1)
      continue;
    const ptrdiff_t s = v.strides[i];
    const auto magnitude = s < 0 ? 0 - static_cast<uintptr_t>(s) : static_cast<uintptr_t>(s);
    dims[used++] = {magnitude, static_cast<uintptr_t>(counts[i])};
  }
  // Smallest stride first (at most three: insertion by hand).
  for (size_t i = 1; i < used; ++i)
    for (size_t j = i; j > 0 && dims[j].stride < dims[j - 1].stride; --j)
      std::swap(dims[j], dims[j - 1]);
  // extent: the bytes the dimensions so far span from one element's start,
  // element included; one past the address space proves nothing.
  uintptr_t extent = SampleBytes(v.type);
  for (size_t i = 0; i < used; ++i) {
    uintptr_t reach = 0;
    if (dims[i].stride < extent ||
        __builtin_mul_overflow(dims[i].count - 1, dims[i].stride, &reach) ||
        __builtin_add_overflow(extent, reach, &extent))
      return false;
  }
  return true;
}

LevelsScratch::LevelsScratch(const ImageView &in, unsigned threads)
    : threads_(static_cast<unsigned>(
          std::clamp<ptrdiff_t>(static_cast<ptrdiff_t>(threads), 1, std::max<ptrdiff_t>(in.height, 1)))),
      bytesPerThread_(ChunkPixels * 4 * SampleBytes(in.type)),
      buffer_(std::make_unique_for_overwrite<unsigned char[]>(threads_ * bytesPerThread_)) {}

void LevelsImage(const PreRenderData &levels, const ImageView &in, const ImageView &out,
                 LevelsScratch &scratch) {
  if (in.height <= 0 || in.width <= 0)
    return;
  const unsigned threads = scratch.threads();
  // Bands of about an eighth of each thread's share, so that the counter is
  // touched rarely and the last bands are short.
  const ptrdiff_t band =
      std::max<ptrdiff_t>(1, in.height / (8 * static_cast<ptrdiff_t>(threads)));
  Work work{levels, in, out, band};
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&work, &scratch, i] { RunRowsFor(work, scratch.forThread(i)); });
    } catch (const std::system_error &) {
      break; // the threads already running and this one share the rows
    }
  }
  RunRowsFor(work, scratch.forThread(0));
  for (std::thread &t : helpers)
    t.join();
}

} // namespace pelvor::python
