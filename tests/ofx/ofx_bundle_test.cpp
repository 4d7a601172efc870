// The OpenFX bundle inside the HostSupport host of pelvor-ofx, in process:
// its description read back, its pixels at every depth and image layout
// against the row kernels, and what it answers to images it cannot take.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"
#include "tests/render/row_test_support.h"
#include "tools/ofx/frames.h"
#include "tools/ofx/ofx_host.h"

namespace {

using namespace pelvor::ofxhost;
using pelvor::rowtest::LevelSet;

// The plug-in identifier that every test instantiates or describes.
constexpr const char *kId = "net.pelvor.LevelsCMYK";

// One host per process, as HostSupport keeps one plug-in cache.
Session &Host() {
  // Built once on first use, from the bundle directory the build provides and 4 render threads,
  // then shared by every test in this process.
  static Session session({PELVOR_OFX_DIR}, 4);
  return session;
}

// Creates a filter-context instance, picks the mode by its option label and sets the eight levels.
// Each level is clamped to 0..255 because the host rejects anything outside that range.
std::unique_ptr<Effect> Make(const LevelSet &s, bool threshold) {
  auto e = Host().instantiate(kId, kOfxImageEffectContextFilter);
  e->setParam("mode", threshold ? "Threshold" : "Levels");
  const std::pair<const char *, int32_t> values[] = {
      {"cyanBlack", s.cb},    {"cyanWhite", s.cw},    {"magentaBlack", s.mb}, {"magentaWhite", s.mw},
      {"yellowBlack", s.yb},  {"yellowWhite", s.yw},  {"keyBlack", s.kb},     {"keyWhite", s.kw}};
  for (auto [name, v] : values) e->setParam(name, std::to_string(std::clamp(v, 0, 255)));
  return e;
}

// What the plug-in must give for frame: the row kernels over every row,
// 16-bit samples on the file's 0..65535 scale.
Frame Expected(const Frame &in, const LevelSet &s, bool threshold) {
  // The same clamping as Make, so the kernels see exactly the values the plug-in was given.
  LevelSet c = s;
  for (int32_t *v : {&c.cb, &c.cw, &c.mb, &c.mw, &c.yb, &c.yw, &c.kb, &c.kw}) *v = std::clamp(*v, 0, 255);
  auto d = pelvor::rowtest::Record(c, threshold ? pelvor::rowtest::Threshold : pelvor::rowtest::Levels);
  Frame out = MakeFrame(in.width, in.height, in.depth);
  // RGBA, the only components either clip accepts.
  const auto order = pelvor::ChannelOrder::Rgba;
  const auto n = static_cast<size_t>(in.width);
  for (int32_t r = 0; r < in.height; ++r) {
    switch (in.depth) {
      case Depth::Byte:
        pelvor::ProcessRow8(d, order, in.row(r), out.row(r), n);
        break;
      case Depth::Short:
        pelvor::ProcessRow16FullRange(d, order, reinterpret_cast<const uint16_t *>(in.row(r)),
                                      reinterpret_cast<uint16_t *>(out.row(r)), n);
        break;
      case Depth::Float:
        pelvor::ProcessRowFloat(d, order, reinterpret_cast<const float *>(in.row(r)),
                                reinterpret_cast<float *>(out.row(r)), n);
        break;
    }
  }
  return out;
}

// Copies the rows of window w. Each row starts w.x pixels in, that is pixelBytes times w.x bytes,
// and is as wide as the window.
Frame Crop(const Frame &f, const Rect &w) {
  Frame out = MakeFrame(w.width, w.height, f.depth);
  for (int32_t r = 0; r < w.height; ++r)
    std::memcpy(out.row(r), f.row(w.y + r) + f.pixelBytes() * static_cast<size_t>(w.x), out.rowBytes());
  return out;
}

TEST(OfxBundle, DescriptionReadBackThroughHostSupport) {
  // Another copy installed on the machine comes after this build's.
  ASSERT_EQ(Host().pluginIds(), std::vector<std::string>{kId});
  PluginInfo info = Host().describe(kId, kOfxImageEffectContextFilter);
  // The binary path must start with this build's directory, so this build's copy is the one
  // described.
  EXPECT_EQ(info.binary.rfind(PELVOR_OFX_DIR, 0), 0u) << info.binary;
  EXPECT_EQ(info.versionMajor, 1);
  EXPECT_EQ(info.versionMinor, 0);
  EXPECT_EQ(info.versionLabel, "1.0");
  EXPECT_EQ(info.label, "PelvorLevelsCMYK");
  EXPECT_EQ(info.grouping, "Pelvor");
  EXPECT_NE(info.binary.find("PelvorLevelsCMYK.ofx.bundle/Contents/Linux-x86-64/PelvorLevelsCMYK.ofx"),
            std::string::npos)
      << info.binary;
  EXPECT_EQ(info.contexts, (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
  EXPECT_EQ(info.depths, (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat}));
  EXPECT_TRUE(info.tiles);
  EXPECT_TRUE(info.multiResolution);
  EXPECT_FALSE(info.multipleClipDepths);
  EXPECT_EQ(info.threadSafety, kOfxImageEffectRenderFullySafe);

  // Two clips, source then output, each RGBA only, tiled and required.
  ASSERT_EQ(info.clips.size(), 2u);
  for (const ClipInfo &c : info.clips) {
    EXPECT_EQ(c.components, std::vector<std::string>{kOfxImageComponentRGBA}) << c.name;
    EXPECT_TRUE(c.tiles) << c.name;
    EXPECT_FALSE(c.optional) << c.name;
  }
  EXPECT_EQ(info.clips[0].name, kOfxImageEffectSimpleSourceClipName);
  EXPECT_EQ(info.clips[1].name, kOfxImageEffectOutputClipName);

  struct Want {
    const char *name;
    double def;
  };
  const Want ints[] = {{"cyanBlack", 0},    {"cyanWhite", 255},  {"magentaBlack", 0}, {"magentaWhite", 255},
                       {"yellowBlack", 0},  {"yellowWhite", 255}, {"keyBlack", 0},    {"keyWhite", 255}};
  // Nine parameters: the mode choice, then black and white for cyan, magenta, yellow and key, each
  // defaulting to 0 or 255 within 0..255.
  ASSERT_EQ(info.params.size(), 9u);
  const ParamInfo &mode = info.params[0];
  EXPECT_EQ(mode.name, "mode");
  EXPECT_EQ(mode.type, kOfxParamTypeChoice);
  EXPECT_EQ(mode.options, (std::vector<std::string>{"Levels", "Threshold"}));
  // Default 0 selects the first option, Levels.
  EXPECT_EQ(mode.defaults, std::vector<double>{0});
  for (size_t i = 0; i < 8; ++i) {
    const ParamInfo &p = info.params[i + 1];
    SCOPED_TRACE(ints[i].name);
    EXPECT_EQ(p.name, ints[i].name);
    EXPECT_EQ(p.type, kOfxParamTypeInteger);
    EXPECT_EQ(p.defaults, std::vector<double>{ints[i].def});
    EXPECT_EQ(p.minimums, std::vector<double>{0});
    EXPECT_EQ(p.maximums, std::vector<double>{255});
    EXPECT_EQ(p.displayMinimums, std::vector<double>{0});
    EXPECT_EQ(p.displayMaximums, std::vector<double>{255});
    EXPECT_FALSE(p.label.empty());
    EXPECT_FALSE(p.hint.empty());
  }
  // Also covers the mode parameter, which the loop above skips.
  for (const ParamInfo &p : info.params) EXPECT_FALSE(p.label.empty() || p.hint.empty()) << p.name;

  // The general context has the same clips and parameters.
  PluginInfo general = Host().describe(kId, kOfxImageEffectContextGeneral);
  EXPECT_EQ(general.params.size(), info.params.size());
  EXPECT_EQ(general.clips.size(), info.clips.size());
}

// Layouts a compositor may hand over, each with and without a render
// window smaller than the frame.
struct Layout {
  const char *name;
  int32_t padding;
  bool negative;
};
// Row padding and negative row bytes, alone and together.
const Layout kLayouts[] = {{"tight", 0, false}, {"padded", 13, false}, {"negative", 0, true},
                           {"padded_negative", 24, true}};

class OfxPixels : public ::testing::TestWithParam<Depth> {};

// Every size, mode, level set, layout and window choice must match Expected byte for byte, and a
// windowed render must match the same crop of the full expected frame.
TEST_P(OfxPixels, EveryLevelSetModeLayoutAndWindowGivesTheKernelsPixels) {
  const Depth depth = GetParam();
  struct Size {
    int32_t w, h;
    Rect window;
  };
  // A single pixel, a single row, a single column and a larger odd-sized frame, each with a window
  // inside it.
  const Size sizes[] = {{1, 1, {0, 0, 1, 1}}, {7, 1, {2, 0, 3, 1}}, {1, 9, {0, 4, 1, 5}}, {97, 61, {5, 7, 30, 20}}};
  // Each size gets its own pattern seed, 11 to 14.
  uint32_t seed = 11;
  for (const Size &size : sizes) {
    Frame in = MakePattern(size.w, size.h, depth, seed++);
    for (bool threshold : {false, true}) {
      for (const LevelSet &s : pelvor::rowtest::LevelSets()) {
        auto effect = Make(s, threshold);
        Frame want = Expected(in, s, threshold);
        for (const Layout &layout : kLayouts) {
          for (bool whole : {true, false}) {
            SCOPED_TRACE(std::string(DepthName(depth)) + " " + std::to_string(size.w) + "x" +
                         std::to_string(size.h) + (threshold ? " threshold " : " levels ") + s.name + " " +
                         layout.name + (whole ? " whole frame" : " window"));
            RenderSettings settings;
            settings.rowPadding = layout.padding;
            settings.negativeRowBytes = layout.negative;
            settings.wholeFrame = whole;
            settings.window = size.window;
            RenderResult got = effect->render(in, settings);
            ASSERT_EQ(got.status, kOfxStatOK);
            // The message reads front() only when the check fails, that is, only when violations
            // is not empty.
            EXPECT_TRUE(got.violations.empty()) << got.violations.front();
            // ASSERT stops the whole test at the first mismatching combination, and the trace
            // above names that combination.
            ASSERT_EQ(got.window.bytes, whole ? want.bytes : Crop(want, size.window).bytes);
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, OfxPixels, ::testing::Values(Depth::Byte, Depth::Short, Depth::Float),
                         [](const auto &p) { return std::string(DepthName(p.param)); });

// Each case claims a depth or components the plug-in does not take, or leaves out an image. The
// plug-in must answer with the listed status and still release every image it fetched.
TEST(OfxBundle, ImagesItCannotTakeAreRefusedAndEveryFetchedImageIsReleased) {
  struct Case {
    const char *name;
    std::string depth, components;
    bool sourceMissing, outputMissing;
    int status;
  };
  const Case cases[] = {
      {"half depth", kOfxBitDepthHalf, "", false, false, kOfxStatErrImageFormat},
      {"no depth it knows", "OfxBitDepthNone", "", false, false, kOfxStatErrImageFormat},
      {"RGB", "", kOfxImageComponentRGB, false, false, kOfxStatErrImageFormat},
      {"alpha only", "", kOfxImageComponentAlpha, false, false, kOfxStatErrImageFormat},
      {"no source image", "", "", true, false, kOfxStatFailed},
      {"no output image", "", "", false, true, kOfxStatFailed},
  };
  // One instance serves every case at every depth, so no refused render may leave it unable to
  // render again.
  auto effect = Make(pelvor::rowtest::LevelSets()[1], false);
  for (Depth depth : {Depth::Byte, Depth::Short, Depth::Float}) {
    Frame in = MakePattern(16, 8, depth, 3);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + DepthName(depth));
      RenderSettings s;
      s.claimedDepth = c.depth;
      s.claimedComponents = c.components;
      s.sourceMissing = c.sourceMissing;
      s.outputMissing = c.outputMissing;
      RenderResult got = effect->render(in, s);
      EXPECT_EQ(got.status, c.status);
      // Released images, an untouched source and nothing written around.
      EXPECT_TRUE(got.violations.empty()) << got.violations.front();
    }
    // The instance renders again afterwards.
    EXPECT_EQ(effect->render(in, RenderSettings{}).status, kOfxStatOK);
  }
}

TEST(OfxBundle, ParametersAreCheckedByTheHost) {
  auto effect = Host().instantiate(kId, kOfxImageEffectContextGeneral);
  // Values outside 0..255, a non-integer, an unknown option label, option index 2 when only two
  // options exist, and an unknown name all throw.
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"cyanBlack", "256"}, {"cyanBlack", "-1"}, {"keyWhite", "1.5"}, {"mode", "Posterize"}, {"mode", "2"},
           {"noSuchParam", "1"}})
    EXPECT_THROW(effect->setParam(name, value), Error) << name << "=" << value;
  // Option labels are accepted regardless of case, and an option index is accepted in place of its
  // label.
  EXPECT_NO_THROW(effect->setParam("mode", "threshold"));
  EXPECT_NO_THROW(effect->setParam("mode", "1"));
  // 0 is the lowest value in range, so it is accepted.
  EXPECT_NO_THROW(effect->setParam("keyWhite", "0"));
}

// The bundle spreads its rows over the threads the host offers (4 here).
TEST(OfxBundle, RendersOverTheHostsThreads) {
  auto effect = Make(pelvor::rowtest::LevelSets()[1], false);
  Frame in = MakePattern(64, 48, Depth::Byte, 9);
  ASSERT_EQ(effect->render(in, RenderSettings{}).status, kOfxStatOK);
  // The widest split reached equals the thread count, so one render used all of the threads.
  EXPECT_EQ(Host().widestSplit(), Host().threads());
}

// Two instances, each rendering on a thread of its own at the same time,
// each over the host's threads: both give the kernels' pixels.
TEST(OfxBundle, SeveralInstancesOnSeveralThreads) {
  // Two level sets, one rendered as Levels and one as Threshold, on an odd 301 by 97 frame at each
  // depth.
  const LevelSet sets[] = {pelvor::rowtest::LevelSets()[1], pelvor::rowtest::LevelSets()[3]};
  for (Depth depth : {Depth::Byte, Depth::Short, Depth::Float}) {
    Frame in = MakePattern(301, 97, depth, 5);
    std::unique_ptr<Effect> effects[2] = {Make(sets[0], false), Make(sets[1], true)};
    RenderResult results[2][3];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
      threads[i] = std::thread([&, i] {
        for (RenderResult &r : results[i]) r = effects[i]->render(in, RenderSettings{});
      });
    // The results are read only after both threads have joined.
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
      // Instance 1 renders in Threshold mode, so its expected frame is built with threshold true.
      Frame want = Expected(in, sets[i], i == 1);
      for (const RenderResult &r : results[i]) {
        ASSERT_EQ(r.status, kOfxStatOK);
        EXPECT_TRUE(r.violations.empty());
        EXPECT_EQ(r.window.bytes, want.bytes) << DepthName(depth) << " instance " << i;
      }
    }
  }
}

}  // namespace
