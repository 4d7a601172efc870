// The OpenFX bundle's render action in pelvor-ofx's host, on 1 and 2 host
// threads, beside the row kernels it runs, one thread, over the same
// 3840x2160 frame (pelvor-ofx's generated pattern) at byte, short and
// float, Levels and Threshold.
//   Kernel/<depth>/<mode>             the kernel over every row, one thread
//   Action/<depth>/<mode>/threads:N   the render action alone (manual time:
//                                     not the host's copying and checking)
// bench/ofx_speed.sh prints the ratios between them.
//
// With --floor-rounds=N (and no benchmarks) it measures each render against
// the memory floor beside it instead: in each of N rounds, for 1 and 2 host
// threads and each depth, the host's threads copying the frame's rows as
// the bundle takes them (Effect::copyFloorMs), the Levels render and the
// Threshold render, in turn, three times each, each figure the median of
// its three. It prints, per depth, mode and thread count, the medians over
// the rounds of the render, of the floor and of the per-round ratio, with
// the ratios' range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

int FloorRounds(int rounds) {
  struct Series {
    std::vector<double> render, floor, ratio;
  };
  const std::tuple<Depth, const char *> depths[] = {
      {Depth::Byte, "byte"}, {Depth::Short, "short"}, {Depth::Float, "float"}};
  std::map<std::string, Series> series;
  std::vector<std::unique_ptr<Effect>> effects; // Levels, Threshold
  for (bool threshold : {false, true}) {
    effects.push_back(Host().instantiate("net.pelvor.LevelsCMYK", kOfxImageEffectContextFilter));
    effects.back()->setParam("mode", threshold ? "Threshold" : "Levels");
    for (auto [name, value] : kLevels) effects.back()->setParam(name, std::to_string(value));
  }
  for (int round = 0; round < rounds; ++round) {
    for (unsigned threads : {1u, 2u}) {
      Host().setThreads(threads);
      for (auto [depth, depthName] : depths) {
        const Frame &in = Pattern(depth);
        std::vector<double> floor, render[2];
        for (int rep = 0; rep < 3; ++rep) {
          floor.push_back(effects[0]->copyFloorMs(in));
          for (int mode = 0; mode < 2; ++mode) {
            RenderResult r = effects[static_cast<std::size_t>(mode)]->render(in, RenderSettings{});
            if (r.status != kOfxStatOK) {
              std::fprintf(stderr, "the render action failed\n");
              return 1;
            }
            render[mode].push_back(r.actionMs);
          }
        }
        const double f = Median(floor);
        for (int mode = 0; mode < 2; ++mode) {
          Series &s = series[std::string(depthName) + (mode == 0 ? " Levels" : " Threshold") +
                             " " + std::to_string(threads)];
          const double t = Median(render[mode]);
          s.render.push_back(t);
          s.floor.push_back(f);
          s.ratio.push_back(t / f);
        }
      }
    }
  }
  std::printf("%-6s %-10s %7s %10s %10s %7s %15s\n", "depth", "mode", "threads", "render ms",
              "floor ms", "ratio", "ratio range");
  for (auto [depth, depthName] : depths)
    for (const char *mode : {"Levels", "Threshold"})
      for (unsigned threads : {1u, 2u}) {
        const Series &s = series[std::string(depthName) + " " + mode + " " + std::to_string(threads)];
        const auto [lo, hi] = std::minmax_element(s.ratio.begin(), s.ratio.end());
        std::printf("%-6s %-10s %7u %10.2f %10.2f %6.2fx %7.2f-%.2fx\n", depthName, mode, threads,
                    Median(s.render), Median(s.floor), Median(s.ratio), *lo, *hi);
      }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  constexpr const char *kFloorFlag = "--floor-rounds=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], kFloorFlag, std::strlen(kFloorFlag)) == 0) {
      const int rounds = std::atoi(argv[i] + std::strlen(kFloorFlag));
      if (rounds < 1) {
        std::fprintf(stderr, "%s takes a number of rounds, 1 or more\n", kFloorFlag);
        return 2;
      }
      return FloorRounds(rounds);
    }
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
