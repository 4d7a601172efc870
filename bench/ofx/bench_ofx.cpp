// The OpenFX bundle's render action in pelvor-ofx's host, on 1 and 2 host
// threads, beside the row kernels it runs, one thread, over the same
// 3840x2160 frame (pelvor-ofx's generated pattern) at byte, short and
// float, Levels and Threshold.
//   Kernel/<depth>/<mode>             the kernel over every row, one thread
//   Action/<depth>/<mode>/threads:N   the render action alone (manual time:
//                                     not the host's copying and checking)
// bench/ofx_speed.sh prints the ratios between them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"
#include "tools/ofx/frames.h"
#include "tools/ofx/ofx_host.h"

namespace {

using namespace pelvor::ofxhost;

constexpr std::int32_t kWidth = 3840;
constexpr std::int32_t kHeight = 2160;

// The bundle's Levels settings in pelvor-ofx's and in the kernels' terms;
// Threshold keeps the same windows.
const std::pair<const char *, std::int32_t> kLevels[] = {
    {"cyanBlack", 20}, {"cyanWhite", 235}, {"magentaBlack", 10}, {"magentaWhite", 250},
    {"yellowBlack", 0}, {"yellowWhite", 255}, {"keyBlack", 30},   {"keyWhite", 220}};

pelvor::PreRenderData Record(bool threshold) {
  return pelvor::PreRenderData{1.0, threshold ? pelvor::LevelsModeThreshold : pelvor::LevelsModeLevels,
                               20, 235, 10, 250, 0, 255, 30, 220};
}

const Frame &Pattern(Depth depth) {
  static std::map<Depth, Frame> frames;
  auto it = frames.find(depth);
  if (it == frames.end()) it = frames.emplace(depth, MakePattern(kWidth, kHeight, depth, 1)).first;
  return it->second;
}

Session &Host() {
  static Session session({PELVOR_OFX_DIR}, 1);
  return session;
}

void CountPixels(benchmark::State &state) {
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                                              benchmark::Counter::kIsRate);
}

void Kernel(benchmark::State &state, Depth depth, bool threshold) {
  const Frame &in = Pattern(depth);
  Frame out = MakeFrame(kWidth, kHeight, depth);
  const pelvor::PreRenderData d = Record(threshold);
  const auto order = pelvor::ChannelOrder::Rgba;
  for (auto _ : state) {
    for (std::int32_t y = 0; y < kHeight; ++y) {
      switch (depth) {
        case Depth::Byte:
          pelvor::ProcessRow8(d, order, in.row(y), out.row(y), kWidth);
          break;
        case Depth::Short:
          pelvor::ProcessRow16FullRange(d, order, reinterpret_cast<const std::uint16_t *>(in.row(y)),
                                        reinterpret_cast<std::uint16_t *>(out.row(y)), kWidth);
          break;
        case Depth::Float:
          pelvor::ProcessRowFloat(d, order, reinterpret_cast<const float *>(in.row(y)),
                                  reinterpret_cast<float *>(out.row(y)), kWidth);
          break;
      }
    }
    benchmark::ClobberMemory();
  }
  CountPixels(state);
}

void Action(benchmark::State &state, Depth depth, bool threshold, unsigned threads) {
  Host().setThreads(threads);
  auto effect = Host().instantiate("net.pelvor.LevelsCMYK", kOfxImageEffectContextFilter);
  effect->setParam("mode", threshold ? "Threshold" : "Levels");
  for (auto [name, value] : kLevels) effect->setParam(name, std::to_string(value));
  const Frame &in = Pattern(depth);
  for (auto _ : state) {
    RenderResult r = effect->render(in, RenderSettings{});
    if (r.status != kOfxStatOK) {
      state.SkipWithError("the render action failed");
      break;
    }
    state.SetIterationTime(r.actionMs / 1000.0);
  }
  CountPixels(state);
}

void Register() {
  for (auto [depth, name] : {std::tuple{Depth::Byte, "byte"}, std::tuple{Depth::Short, "short"},
                             std::tuple{Depth::Float, "float"}}) {
    for (bool threshold : {false, true}) {
      const std::string mode = threshold ? "Threshold" : "Levels";
      benchmark::RegisterBenchmark(("Kernel/" + std::string(name) + "/" + mode).c_str(),
                                   [=](benchmark::State &s) { Kernel(s, depth, threshold); })
          ->Unit(benchmark::kMillisecond);
      for (unsigned threads : {1u, 2u})
        benchmark::RegisterBenchmark(
            ("Action/" + std::string(name) + "/" + mode + "/threads:" + std::to_string(threads)).c_str(),
            [=](benchmark::State &s) { Action(s, depth, threshold, threads); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
