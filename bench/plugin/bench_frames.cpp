// Whole-frame rendering through EntryPointFunc with the host model: selector
// 23 then 24 over a 3840x2160 frame, at each depth, with 1 and 2 iteration
// threads. PELVOR_BENCH_SMALL_FRAME=1 shrinks the frame for smoke runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "hostmodel/host.h"
#include "hostmodel/plugin_module.h"

namespace {

using pelvor::hostmodel::Host;
using pelvor::hostmodel::PixelDepth;
using pelvor::hostmodel::PluginModule;
using pelvor::hostmodel::World;

// Only the exact value "1" shrinks the frame; unset or any other value keeps 3840x2160.
bool SmallFrame() {
  const char *v = std::getenv("PELVOR_BENCH_SMALL_FRAME");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// A ramp that touches every ink, so no pixel takes a shortcut.
void FillRamp(World &world) {
  const EffectWorld &v = world.view();
  for (int32_t y = 0; y < v.height; ++y) {
    for (int32_t x = 0; x < v.width; ++x) {
      // The masks keep each ink in 0..255; at x=1, y=2, r is 9, g is 7 and b is 2.
      const int32_t r = (x * 7 + y) & 255, g = (x + y * 3) & 255, b = (x * y) & 255;
      switch (world.depth()) {
        case PixelDepth::Eight:
          world.write(x, y, Pixel8{255, uint8_t(r), uint8_t(g), uint8_t(b)});
          break;
        case PixelDepth::Sixteen:
          // Scaling by 128 puts the top ink value 255 at 32640, below the 32768 used here as full
          // alpha.
          world.write(x, y, Pixel16{32768, uint16_t(r * 128), uint16_t(g * 128), uint16_t(b * 128)});
          break;
        case PixelDepth::Float:
          world.write(x, y, PixelFloat{1.0f, float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f});
          break;
      }
    }
  }
}

void BM_Frame(benchmark::State &state, PixelDepth depth, int32_t mode) {
  // Static, so the module loads once for every benchmark; if loading failed, each one skips with
  // the same error.
  static PluginModule module(PELVOR_MODULE_PATH);
  if (!module) {
    state.SkipWithError(module.error().c_str());
    return;
  }
  const int32_t width = SmallFrame() ? 64 : 3840, height = SmallFrame() ? 36 : 2160;
  Host host(module.entryPoint());
  host.setThreads(static_cast<int>(state.range(0)));
  // Setup runs in host order, global then params then sequence, and stops at the first failure.
  if (host.globalSetup() != ErrNone || host.paramsSetup() != ErrNone ||
      host.sequenceSetup() != ErrNone) {
    state.SkipWithError("instance setup failed");
    return;
  }
  // Parameters 1 to 9 get the mode (1 Levels, 2 Threshold, from the captures) and then the eight
  // black and white values.
  const int32_t values[] = {mode, 10, 240, 64, 192, 0, 255, 30, 128};
  for (int32_t i = 0; i < 9; ++i) host.params().setValue(i + 1, values[i]);
  World in(depth, width, height), out(depth, width, height);
  FillRamp(in);
  for (auto _ : state) {
    if (host.renderFrame(in, out) != ErrNone) {
      state.SkipWithError("frame failed");
      break;
    }
    host.ledger().clear();  // keeps the ledger from growing over many frames
  }
  // The frame's megapixels, multiplied by the iteration count and divided by time: 8.2944 MP per
  // frame at full size.
  state.counters["MP/s"] = benchmark::Counter(double(width) * height / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  // Teardown in the reverse order of setup.
  host.sequenceSetdown();
  host.shutdown();
}

// The Arg is the iteration thread count, read back through state.range(0).
BENCHMARK_CAPTURE(BM_Frame, Levels8, PixelDepth::Eight, 1)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, Threshold8, PixelDepth::Eight, 2)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, Levels16, PixelDepth::Sixteen, 1)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, Threshold16, PixelDepth::Sixteen, 2)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, LevelsFloat, PixelDepth::Float, 1)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Frame, ThresholdFloat, PixelDepth::Float, 2)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
