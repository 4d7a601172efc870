// The built-in test chart and --demo.
//
// Reference images: the chart is pinned by a committed FNV-1a digest of its
// samples at each depth instead of committed picture files. The chart is
// drawn with IEEE basic operations and square roots only, so the digests are
// the same on every platform; a digest printed by a failing test replaces
// the one below when the chart is changed on purpose. The demo's outputs are
// then checked pixel for pixel against the chart rendered in-process.
#include "tests/tools/tool_test_support.h"
#include "tools/render/outputs/contact_sheet.h"
#include "tools/render/job/demo.h"
#include "tools/render/codecs/image_file.h"
#include "tools/render/job/test_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ios>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pelvor::tooltest {
namespace {

using hostmodel::PixelDepth;
using rendertool::Image;
using rendertool::SampleDepth;

// One depth of the chart and the 64-bit digest that PixelDigest of MakeTestChart at that depth
// must equal.
struct DigestRow {
  SampleDepth depth;
  std::uint64_t digest;
};

// Prints a digest as 0x followed by lowercase hex, the form of the literals in the rows below
// apart from their ull suffix.
std::string Hex(std::uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

TEST(TestChart, MatchesItsCommittedDigestAtEveryDepth) {
  const DigestRow rows[] = {{SampleDepth::Eight, 0x1fb00da838570106ull},
                            {SampleDepth::Sixteen, 0xec242264cf2053f0ull},
                            {SampleDepth::Float, 0x90ec3cfc67142148ull}};
  for (const DigestRow &r : rows) {
    const std::uint64_t got = rendertool::PixelDigest(rendertool::MakeTestChart(r.depth));
    // The failure message names the depth and the digest actually computed, so a deliberate change
    // to the chart is followed by copying that value into its row.
    EXPECT_EQ(got, r.digest) << rendertool::DepthName(r.depth) << " chart digest is " << Hex(got);
  }
}

// What the demo promises to show: the chart holds each of these.
TEST(TestChart, HoldsTransparencyGreysAndOutOfRangeValues) {
  // Only the float chart can hold samples above 1 or below 0, so the out-of-range checks need it.
  const Image chart = rendertool::MakeTestChart(SampleDepth::Float);
  bool transparent = false, partial = false, black = false, white = false;
  bool above = false, below = false, saturated = false;
  // Samples are interleaved RGBA, four floats a pixel, so p moves one whole pixel each step.
  for (std::size_t p = 0; p < chart.samplesFloat.size(); p += 4) {
    const float r = chart.samplesFloat[p], g = chart.samplesFloat[p + 1];
    const float b = chart.samplesFloat[p + 2], a = chart.samplesFloat[p + 3];
    // A zero-alpha pixel counts only when its colour is not black, so the chart must keep colour
    // under full transparency rather than storing premultiplied zeros.
    transparent |= a == 0.0f && (r != 0 || g != 0 || b != 0);
    partial |= a > 0.0f && a < 1.0f;
    black |= a == 1.0f && r == 0 && g == 0 && b == 0;
    white |= a == 1.0f && r == 1 && g == 1 && b == 1;
    above |= r > 1.0f || g > 1.0f || b > 1.0f;
    below |= r < 0.0f || g < 0.0f || b < 0.0f;
    // Exactly pure red or exactly cyan; a near miss such as red 0.999 does not count.
    saturated |= (r == 1 && g == 0 && b == 0) || (r == 0 && g == 1 && b == 1);
  }
  EXPECT_TRUE(transparent && partial && black && white && above && below && saturated);
  // The integer depths are checked for the chart's size and four channels, which the digests alone
  // would not report in readable form.
  for (SampleDepth d : {SampleDepth::Eight, SampleDepth::Sixteen}) {
    const Image c = rendertool::MakeTestChart(d);
    EXPECT_EQ(c.width, 512);
    EXPECT_EQ(c.height, 384);
    EXPECT_EQ(c.channels, 4);
  }
}

// Converts the interleaved RGBA chart into host pixels, whose members are given alpha first. At 16
// bits it rescales 0..65535 to 0..32768, rounding half up: 65535 becomes 32768 and 32768 becomes
// floor(16384.25 + 0.5) = 16384.
template <class P>
std::vector<P> ToHost(const Image &chart) {
  std::vector<P> pixels(static_cast<std::size_t>(chart.width) * chart.height);
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    if constexpr (std::is_same_v<P, Pixel8>) {
      const std::uint8_t *s = &chart.samples8[p * 4];
      pixels[p] = Pixel8{s[3], s[0], s[1], s[2]};
    } else if constexpr (std::is_same_v<P, Pixel16>) {
      const std::uint16_t *s = &chart.samples16[p * 4];
      const auto h = [](std::uint16_t v) {
        return static_cast<std::uint16_t>(std::floor(v * 32768.0 / 65535.0 + 0.5));
      };
      pixels[p] = Pixel16{h(s[3]), h(s[0]), h(s[1]), h(s[2])};
    } else {
      const float *s = &chart.samplesFloat[p * 4];
      pixels[p] = PixelFloat{s[3], s[0], s[1], s[2]};
    }
  }
  return pixels;
}

// Copies the pixel structs' memory as laid out, so two results compare byte for byte with a single
// vector equality.
template <class P>
std::vector<std::uint8_t> Bytes(const std::vector<P> &pixels) {
  std::vector<std::uint8_t> b(pixels.size() * sizeof(P));
  std::memcpy(b.data(), pixels.data(), b.size());
  return b;
}

// Packs the effect into the nine settings values in this order: mode, then black and white for
// cyan, magenta, yellow and key.
Settings FromEffect(const rendertool::EffectSettings &e) {
  Settings s;
  const std::int32_t v[9] = {static_cast<std::int32_t>(e.mode), e.cyan.black, e.cyan.white,
                             e.magenta.black, e.magenta.white, e.yellow.black, e.yellow.white,
                             e.key.black, e.key.white};
  std::copy(v, v + 9, s.values);
  return s;
}

TEST(Demo, WritesChartsResultsAndContactSheet) {
  ScratchFolder dir;
  const fs::path folder = dir / "demo";
  const RunResult run = RunRender({"--demo", "-o", folder.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const fs::path sheet = folder / "contact-sheet.png";
  EXPECT_NE(run.out.find("contact sheet: " + sheet.string() + "\n"), std::string::npos) << run.out;
  // The exact list also proves that the demo writes no extra or temporary files into the folder.
  EXPECT_EQ(FileNames(folder),
            (std::vector<std::string>{"chart-16bit.png", "chart-8bit.png", "chart-float.exr",
                                      "contact-sheet.png", "levels-16bit.png", "levels-8bit.png",
                                      "levels-float.exr", "threshold-16bit.png",
                                      "threshold-8bit.png", "threshold-float.exr"}));

  const FileImage<std::uint8_t> sheetImage = ReadFile<std::uint8_t>(sheet);
  EXPECT_EQ(sheetImage.channels, 3);
  // Tiles at half size, each over a caption band of three lines.
  const int band = rendertool::CaptionPadding + 3 * rendertool::CaptionLineHeight;
  // An 8-pixel margin plus three columns, each a half-size 256-wide tile and an 8-pixel gap: 8 + 3
  // * 264 = 800. Rows use the 192-high half tile plus the band.
  EXPECT_EQ(sheetImage.width, 8 + 3 * (256 + 8));
  ASSERT_EQ(sheetImage.height, 8 + 3 * (192 + band + 8));
  // Every caption band carries text (light pixels on the dark ground), and
  // no two bands read the same (by a hash of their pixels).
  std::set<std::uint64_t> bands;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
      int light = 0;
      for (int y = 0; y < band; ++y) {
        for (int x = 0; x < 256; ++x) {
          // (sx, sy) walks the caption band of the tile at row r and column c; the band starts 192
          // pixels below that tile's top.
          const int sx = 8 + c * (256 + 8) + x;
          const int sy = 8 + r * (192 + band + 8) + 192 + y;
          // Only the red sample of each RGB pixel is read, which is enough to detect light text on
          // the dark ground.
          const std::uint8_t v = sheetImage.samples[(static_cast<std::size_t>(sy) * sheetImage.width + sx) * 3];
          hash = (hash ^ v) * 1099511628211ULL;
          if (v > 150) ++light;
        }
      }
      EXPECT_GT(light, 100) << "caption of row " << r << ", column " << c;
      bands.insert(hash);
    }
  }
  // Nine distinct hashes mean no two captions render identically.
  EXPECT_EQ(bands.size(), 9u);
  EXPECT_EQ(rendertool::SettingsCaption(rendertool::DemoLevels()), "levels C 0:200 M 40:255 Y 0:160 K 30:220");

  struct Row {
    SampleDepth depth;
    PixelDepth hostDepth;
    const char *suffix;
  };
  const Row rows[] = {{SampleDepth::Eight, PixelDepth::Eight, "8bit.png"},
                      {SampleDepth::Sixteen, PixelDepth::Sixteen, "16bit.png"},
                      {SampleDepth::Float, PixelDepth::Float, "float.exr"}};
  for (const Row &r : rows) {
    const Image chart = rendertool::MakeTestChart(r.depth);
    const Image written = rendertool::ReadImage(folder / (std::string("chart-") + r.suffix), std::nullopt);
    EXPECT_EQ(rendertool::PixelDigest(written), rendertool::PixelDigest(chart)) << r.suffix;
    for (const rendertool::EffectSettings &e : {rendertool::DemoLevels(), rendertool::DemoThreshold()}) {
      // For example "levels-8bit.png" or "threshold-float.exr", matching the names listed above.
      const std::string name = rendertool::ModeName(e.mode) + "-" + r.suffix;
      const Image result = rendertool::ReadImage(folder / name, std::nullopt);
      ASSERT_EQ(result.channels, 4) << name;
      std::vector<std::uint8_t> got;
      std::vector<std::uint8_t> want;
      switch (r.depth) {
        case SampleDepth::Eight:
          // The reference is rendered from the chart converted the same way, so both sides meet in
          // host layout at 8 bits.
          got = Bytes(ToHost<Pixel8>(result));
          want = Bytes(RenderReference(r.hostDepth, chart.width, chart.height, ToHost<Pixel8>(chart),
                                       FromEffect(e)));
          break;
        // The reference is rendered on the host's 0..32768 scale and then scaled back by
        // 65535/32768, rounding half up. For example, 32768 becomes 65535 and 16384 becomes
        // floor(32767.5 + 0.5) = 32768. The file's samples are only reordered to alpha first, so
        // the comparison is made on the values as stored.
        case SampleDepth::Sixteen: {
          // Compare in file values: the host's result, scaled as written.
          std::vector<Pixel16> ref = RenderReference(r.hostDepth, chart.width, chart.height,
                                                     ToHost<Pixel16>(chart), FromEffect(e));
          for (Pixel16 &p : ref) {
            for (std::uint16_t *c : {&p.alpha, &p.red, &p.green, &p.blue}) {
              *c = static_cast<std::uint16_t>(std::floor(*c * 65535.0 / 32768.0 + 0.5));
            }
          }
          want = Bytes(ref);
          std::vector<Pixel16> file(result.samples16.size() / 4);
          for (std::size_t p = 0; p < file.size(); ++p) {
            const std::uint16_t *s = &result.samples16[p * 4];
            file[p] = Pixel16{s[3], s[0], s[1], s[2]};
          }
          got = Bytes(file);
          break;
        }
        // Float samples need no scaling; only the channel order changes to alpha first.
        case SampleDepth::Float:
          got = Bytes(ToHost<PixelFloat>(result));
          want = Bytes(RenderReference(r.hostDepth, chart.width, chart.height,
                                       ToHost<PixelFloat>(chart), FromEffect(e)));
          break;
      }
      // The message names the file but not the pixel, since the vectors are compared whole.
      EXPECT_TRUE(got == want) << name << " differs from the chart rendered in-process";
    }
  }
}

}  // namespace
}  // namespace pelvor::tooltest
