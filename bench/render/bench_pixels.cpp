// Megapixels per second of ProcessPixel8/16/Float in mode Levels (levels away
// from the defaults) and Threshold over a 3840x2160 frame, one call per pixel
// through a function pointer with the PreRenderData as reference constant,
// the way the host's iteration calls them; a memcpy of the same frame, a
// pixel function that only copies (the cost of the calls alone) and the
// straightforward formulas (a division per ink) run beside them. Each frame
// also goes through its depth's row kernel, row by row, on each path the
// processor runs (RowLevels, RowThreshold), and the 16-bit frame, taken as
// 0..65535 samples, through the full-range row form.
//
//   pelvor_bench_pixels [google benchmark flags]
//
// With PELVOR_BENCH_SMALL_FRAME=1 in the environment the frame is 256x144,
// for smoke runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/pixel_ops.h"
#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"
#include "straightforward_pixels.h"

namespace pelvor::bench {
namespace {

struct FrameSize {
  int32_t width, height;
};

const FrameSize &Frame() {
  static const FrameSize size = [] {
    const char *small = std::getenv("PELVOR_BENCH_SMALL_FRAME");
    return small != nullptr && std::string(small) == "1" ? FrameSize{256, 144}
                                                         : FrameSize{3840, 2160};
  }();
  return size;
}

// xorshift32: the same frame on every run.
uint32_t NextRandom(uint32_t &s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

Pixel8 RandomPixel(uint32_t &s, Pixel8 *) {
  const uint32_t v = NextRandom(s);
  return Pixel8{255, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v >> 16)};
}

Pixel16 RandomPixel(uint32_t &s, Pixel16 *) {
  const auto channel = [&s] { return static_cast<uint16_t>(NextRandom(s) % 32769u); };
  return Pixel16{32768, channel(), channel(), channel()};
}

PixelFloat RandomPixel(uint32_t &s, PixelFloat *) {
  const auto channel = [&s] { return static_cast<float>(NextRandom(s) >> 8) * 0x1p-24f; };
  return PixelFloat{1.0f, channel(), channel(), channel()};
}

// One source and one destination frame per depth, made on first use.
template <class Pixel> struct Frames {
  std::vector<Pixel> src, dst;
  static Frames &Get() {
    static Frames frames = [] {
      Frames f;
      const auto n = static_cast<size_t>(Frame().width) * static_cast<size_t>(Frame().height);
      f.src.resize(n);
      f.dst.resize(n);
      uint32_t seed = 0x9E3779B9u;
      for (auto &p : f.src)
        p = RandomPixel(seed, static_cast<Pixel *>(nullptr));
      return f;
    }();
    return frames;
  }
};

PreRenderData LevelsData() {
  return PreRenderData{1.0, LevelsModeLevels, 10, 240, 64, 192, 30, 220, 0, 128};
}

PreRenderData ThresholdData() {
  return PreRenderData{1.0, LevelsModeThreshold, 0, 200, 0, 220, 20, 255, 0, 160};
}

template <class Pixel>
using PixelFunc = PfErr(PELVOR_CALL *)(void *, int32_t, int32_t, const Pixel *, Pixel *);

// Row by row, one call per pixel, stopping at the first non-zero result.
template <class Pixel>
PfErr Iterate(PixelFunc<Pixel> fn, void *refcon, const Pixel *src, Pixel *dst) {
  const int32_t width = Frame().width, height = Frame().height;
  for (int32_t y = 0; y < height; ++y) {
    const Pixel *in = src + static_cast<size_t>(y) * static_cast<size_t>(width);
    Pixel *out = dst + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      const PfErr err = fn(refcon, x, y, in + x, out + x);
      if (err != ErrNone)
        return err;
    }
  }
  return ErrNone;
}

void CountPixels(benchmark::State &state) {
  const double megapixels = static_cast<double>(Frame().width) * Frame().height / 1e6;
  state.counters["MP/s"] =
      benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

template <class Pixel>
void RunPixels(benchmark::State &state, PixelFunc<Pixel> fn, PreRenderData data) {
  auto &frames = Frames<Pixel>::Get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    const PfErr err = Iterate(fn, &data, frames.src.data(), frames.dst.data());
    if (err != ErrNone)
      state.SkipWithError("pixel function failed");
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

template <class Pixel> void RunMemcpy(benchmark::State &state) {
  auto &frames = Frames<Pixel>::Get();
  for (auto _ : state) {
    std::memcpy(frames.dst.data(), frames.src.data(), frames.src.size() * sizeof(Pixel));
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

// The frame through the depth's row kernel on one path, one call per row.
template <class Pixel> struct RowKernel;
template <> struct RowKernel<Pixel8> {
  using Sample = uint8_t;
  static void Process(RowPath p, const PreRenderData &d, const Sample *in, Sample *out, size_t n) {
    row8::Process(p, d, ChannelOrder::Argb, in, out, n);
  }
};
template <> struct RowKernel<Pixel16> {
  using Sample = uint16_t;
  static void Process(RowPath p, const PreRenderData &d, const Sample *in, Sample *out, size_t n) {
    row16::Process(p, d, ChannelOrder::Argb, in, out, n);
  }
};
template <> struct RowKernel<PixelFloat> {
  using Sample = float;
  static void Process(RowPath p, const PreRenderData &d, const Sample *in, Sample *out, size_t n) {
    rowfloat::Process(p, d, ChannelOrder::Argb, in, out, n);
  }
};

template <class Pixel> void RunRows(benchmark::State &state, RowPath path, PreRenderData data) {
  using Kernel = RowKernel<Pixel>;
  using Sample = typename Kernel::Sample;
  static_assert(sizeof(Pixel) == 4 * sizeof(Sample));
  auto &frames = Frames<Pixel>::Get();
  const auto width = static_cast<size_t>(Frame().width);
  for (auto _ : state) {
    for (size_t y = 0; y < static_cast<size_t>(Frame().height); ++y) {
      Kernel::Process(path, data, reinterpret_cast<const Sample *>(frames.src.data() + y * width),
                      reinterpret_cast<Sample *>(frames.dst.data() + y * width), width);
    }
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

template <class Pixel> void RegisterRows(const std::string &depth) {
  for (const RowPath path : {RowPath::Plain, RowPath::Avx2, RowPath::Avx512}) {
    if (!RowPathAvailable(path))
      continue;
    const std::string name = RowPathName(path);
    benchmark::RegisterBenchmark(("RowLevels/" + depth + "/" + name).c_str(),
                                 [path](benchmark::State &s) {
                                   RunRows<Pixel>(s, path, LevelsData());
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("RowThreshold/" + depth + "/" + name).c_str(),
                                 [path](benchmark::State &s) {
                                   RunRows<Pixel>(s, path, ThresholdData());
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}

// The 16-bit frame as 0..65535 samples (files, GEGL, OpenFX shorts) through
// the full-range row form on each path: the sample mappings in and out
// around the row kernel.
void RunRows16FullRange(benchmark::State &state, RowPath path, PreRenderData data) {
  auto &frames = Frames<Pixel16>::Get();
  const auto width = static_cast<size_t>(Frame().width);
  for (auto _ : state) {
    for (size_t y = 0; y < static_cast<size_t>(Frame().height); ++y) {
      row16::ProcessFullRange(path, data, ChannelOrder::Rgba,
                              reinterpret_cast<const uint16_t *>(frames.src.data() + y * width),
                              reinterpret_cast<uint16_t *>(frames.dst.data() + y * width), width);
    }
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

void RegisterRows16FullRange() {
  for (const RowPath path : {RowPath::Plain, RowPath::Avx2, RowPath::Avx512}) {
    if (!RowPathAvailable(path))
      continue;
    const std::string name = RowPathName(path);
    benchmark::RegisterBenchmark(("RowLevels/16bit-full-range/" + name).c_str(),
                                 [path](benchmark::State &s) {
                                   RunRows16FullRange(s, path, LevelsData());
                                 })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("RowThreshold/16bit-full-range/" + name).c_str(),
                                 [path](benchmark::State &s) {
                                   RunRows16FullRange(s, path, ThresholdData());
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}

// A pixel function that only copies its pixel: what the call per pixel
// costs by itself, the floor under every pixel function.
template <class Pixel>
PfErr PELVOR_CALL CopyPixel(void *, int32_t, int32_t, const Pixel *in, Pixel *out) {
  *out = *in;
  return ErrNone;
}

template <class Pixel>
void Register(const std::string &depth, PixelFunc<Pixel> kernel, PixelFunc<Pixel> plain) {
  benchmark::RegisterBenchmark(("CallOnly/" + depth).c_str(), [](benchmark::State &s) {
    RunPixels(s, &CopyPixel<Pixel>, ThresholdData());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("Levels/" + depth).c_str(), [kernel](benchmark::State &s) {
    RunPixels(s, kernel, LevelsData());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("Threshold/" + depth).c_str(), [kernel](benchmark::State &s) {
    RunPixels(s, kernel, ThresholdData());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("Memcpy/" + depth).c_str(), [](benchmark::State &s) {
    RunMemcpy<Pixel>(s);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("StraightforwardLevels/" + depth).c_str(),
                               [plain](benchmark::State &s) { RunPixels(s, plain, LevelsData()); })
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      ("StraightforwardThreshold/" + depth).c_str(),
      [plain](benchmark::State &s) { RunPixels(s, plain, ThresholdData()); })
      ->Unit(benchmark::kMillisecond);
}

// Registered before main runs.
[[maybe_unused]] const bool registered = [] {
  Register<Pixel8>("8bit", &ProcessPixel8, &StraightforwardPixel8);
  RegisterRows<Pixel8>("8bit");
  Register<Pixel16>("16bit", &ProcessPixel16, &StraightforwardPixel16);
  RegisterRows<Pixel16>("16bit");
  RegisterRows16FullRange();
  Register<PixelFloat>("float", &ProcessPixelFloat, &StraightforwardPixelFloat);
  RegisterRows<PixelFloat>("float");
  return true;
}();

} // namespace
} // namespace pelvor::bench

BENCHMARK_MAIN();
