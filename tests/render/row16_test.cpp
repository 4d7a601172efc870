// The 16-bit row kernel against the 16-bit pixel function, pixel for pixel,
// on every path the processor runs, in both channel orders, out of place and
// in place, in pieces of 1 to 41 pixels and as whole rows (the small samples
// in all eight of those ways, the large ones a row at a time in each in turn):
// - every value 0..65535 of each channel in turn against a grid of the others;
// - every combination of the edge values, host values above 32768 included,
//   for every level set in both modes (and other modes, which are Threshold);
// - for every maximum channel m and every reduced ink t, the two colours whose
//   ink lies either side of where t begins (the only places where an ink one
//   off would change a Levels result);
// - 100 million random colours over a table of level sets, both modes, and
//   random level records;
// and the full-range row form against the pixel function between the sample
// mappings.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "host/pelvor_host.h"
#include "pixel_test_support.h"
#include "render/pixel_ops.h"
#include "render/row16.h"
#include "render/sample16.h"
#include "row_test_support.h"

namespace pelvor {
namespace {

using testing::Random;

using namespace rowtest;
using rowtest::Name;

const std::vector<LevelSet> Sets = LevelSets({
    {"far_outside", INT32_MIN, INT32_MAX, -1000, 1000, -65536, 65536, -300, 400},
    {"beyond_full", 0, 300, 256, 256, -1, 255, 0, 256},
});

// Windows that keep a fair share of colours and clear the rest, for the
// sweeps' Threshold runs.
constexpr LevelSet Windows{"windows", 20, 240, 0, 200, 10, 255, 0, 180};

std::string Name(int32_t mode) {
  if (mode == Levels || mode == Threshold)
    return mode == Levels ? "levels" : "threshold";
  return "mode " + std::to_string(mode);
}

Pixel16 Get(const uint16_t *samples, ChannelOrder order) {
  const uint16_t *s = samples;
  return order == ChannelOrder::Argb ? Pixel16{s[0], s[1], s[2], s[3]}
                                     : Pixel16{s[3], s[0], s[1], s[2]};
}

// A seed from a name (FNV-1a), the same on every platform.
uint64_t SeedOf(const char *name) {
  uint64_t h = 0xCBF29CE484222325u;
  for (; *name != 0; ++name)
    h = (h ^ static_cast<unsigned char>(*name)) * 0x100000001B3u;
  return h;
}

// How a row goes through the kernel.
struct Variant {
  ChannelOrder order;
  bool inPlace;
  bool pieces; // in pieces of 1, 2, ..., 41 pixels, else the whole row in one call
};

std::string Name(const Variant &v) {
  return std::string(Name(v.order)) + (v.inPlace ? " in place" : "") +
         (v.pieces ? " in pieces" : " whole");
}

// Every order, placement and split.
std::vector<Variant> AllVariants() {
  std::vector<Variant> all;
  for (const bool pieces : {true, false})
    for (const bool inPlace : {false, true})
      for (const ChannelOrder order : {ChannelOrder::Argb, ChannelOrder::Rgba})
        all.push_back(Variant{order, inPlace, pieces});
  return all;
}

// One of them, taking turns: large samples go through each variant in turn,
// a row at a time, rather than through all of them.
std::vector<Variant> VariantInTurn(size_t turn) {
  const std::vector<Variant> all = AllVariants();
  return {all[turn % all.size()]};
}

void ProcessInPieces(RowPath path, const PreRenderData &d, ChannelOrder order, const uint16_t *in,
                     uint16_t *out, size_t count) {
  rowtest::ProcessInPieces(&row16::Process, path, d, order, in, out, count);
}

// Compares each available path with ProcessPixel16 on the given pixels in
// the given variants; returns the number of mismatching pixels and reports
// the first few.
class Checker {
public:
  size_t Check(const PreRenderData &d, const std::vector<Pixel16> &pixels,
               const std::vector<Variant> &variants, const std::string &what) {
    const size_t n = pixels.size();
    expected_.resize(n);
    PreRenderData record = d;
    for (size_t i = 0; i < n; ++i)
      ProcessPixel16(&record, 0, 0, &pixels[i], &expected_[i]);
    for (size_t i = 0; i < n; ++i)
      cleared_ += (d.mode != Levels && !testing::Same(expected_[i], pixels[i]));
    size_t bad = 0;
    for (const Variant &v : variants) {
      in_.resize(4 * n);
      want_.resize(4 * n);
      for (size_t i = 0; i < n; ++i) {
        Put(pixels[i], v.order, &in_[4 * i]);
        Put(expected_[i], v.order, &want_[4 * i]);
      }
      for (const RowPath path : Paths()) {
        if (v.inPlace)
          out_ = in_;
        else
          out_.assign(4 * n, 0xA5A5);
        const uint16_t *source = v.inPlace ? out_.data() : in_.data();
        if (v.pieces)
          ProcessInPieces(path, d, v.order, source, out_.data(), n);
        else
          row16::Process(path, d, v.order, source, out_.data(), n);
        bad += Compare(n, what + ": " + Name(d.mode) + " " + Name(path) + " " + Name(v));
      }
    }
    return bad;
  }

  // Threshold pixels so far whose result is not the input pixel.
  size_t Cleared() const { return cleared_; }

private:
  size_t Compare(size_t n, const std::string &what) {
    if (std::memcmp(out_.data(), want_.data(), 2 * want_.size()) == 0)
      return 0;
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
      if (std::memcmp(&out_[4 * i], &want_[4 * i], 8) == 0)
        continue;
      if (++bad <= 3) {
        ADD_FAILURE() << what << ": pixel " << i << " in " << Samples(&in_[4 * i]) << " want "
                      << Samples(&want_[4 * i]) << " got " << Samples(&out_[4 * i]);
      }
    }
    return bad;
  }

  static std::string Samples(const uint16_t *p) {
    char s[40];
    std::snprintf(s, sizeof s, "(%u, %u, %u, %u)", unsigned{p[0]}, unsigned{p[1]}, unsigned{p[2]},
                  unsigned{p[3]});
    return s;
  }

  std::vector<Pixel16> expected_;
  std::vector<uint16_t> in_, want_, out_;
  size_t cleared_ = 0;
};

// The values at which the arithmetic changes: none, the least, half scale,
// full scale and either side, and host values above full scale.
constexpr uint16_t Edges[] = {0,     1,     16383, 16384, 16385, 32767,
                              32768, 32769, 40000, 65534, 65535};

// Every value of one channel against a grid of the others, in Levels (the
// default levels, under which an ink one off changes the result wherever it
// changes the reduced ink, for almost every key) and Threshold (windows that
// keep some colours and clear others); one test per channel. Variants in
// turn, by grid point.
class EveryValueOfOneChannel : public ::testing::TestWithParam<int> {};

TEST_P(EveryValueOfOneChannel, RowsMatchThePixelFunction) {
  const int swept = GetParam(); // 0 alpha, 1 red, 2 green, 3 blue
  constexpr uint16_t Grid[] = {0, 1, 16384, 32767, 32768, 32769, 65535};
  Checker checker;
  std::vector<Pixel16> pixels(65536);
  size_t bad = 0, turn = 0;
  for (const int32_t mode : {Levels, Threshold}) {
    const PreRenderData d = Record(mode == Levels ? Sets[0] : Windows, mode);
    for (const uint16_t x : Grid) {
      for (const uint16_t y : Grid) {
        for (const uint16_t z : Grid) {
          for (uint32_t v = 0; v < 65536; ++v) {
            uint16_t argb[4] = {0, 0, 0, 0};
            const uint16_t others[3] = {x, y, z};
            for (int c = 0, o = 0; c < 4; ++c)
              argb[c] = c == swept ? static_cast<uint16_t>(v) : others[o++];
            pixels[v] = Pixel16{argb[0], argb[1], argb[2], argb[3]};
          }
          bad += checker.Check(d, pixels, VariantInTurn(turn++),
                               "others " + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                   std::to_string(z));
          if (bad != 0)
            break;
        }
      }
    }
  }
  EXPECT_EQ(bad, 0u);
  // The windows keep some colours and clear others (on the coarse grid of
  // the alpha sweep, a few per cent are kept).
  const size_t threshold = std::size(Grid) * std::size(Grid) * std::size(Grid) * 65536;
  EXPECT_GT(checker.Cleared(), threshold / 100);
  EXPECT_LT(checker.Cleared(), threshold - threshold / 100);
}

std::string ChannelName(const ::testing::TestParamInfo<int> &info) {
  static const char *const names[] = {"alpha", "red", "green", "blue"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Channels, EveryValueOfOneChannel, ::testing::Values(0, 1, 2, 3),
                         ChannelName);

// Every combination of the edge values in all four channels, for every level
// set and the sweeps' windows in both modes and in modes that are neither
// (Threshold), in every variant.
TEST(Row16EdgeValues, RowsMatchThePixelFunction) {
  std::vector<Pixel16> pixels;
  for (const uint16_t a : Edges)
    for (const uint16_t r : Edges)
      for (const uint16_t g : Edges)
        for (const uint16_t b : Edges)
          pixels.push_back(Pixel16{a, r, g, b});
  std::vector<LevelSet> sets(std::begin(Sets), std::end(Sets));
  sets.push_back(Windows);
  Checker checker;
  for (const LevelSet &set : sets) {
    for (const int32_t mode : {Levels, Threshold, 0, 7, -1}) {
      EXPECT_EQ(checker.Check(Record(set, mode), pixels, AllVariants(), set.name), 0u)
          << set.name << " " << Name(mode);
    }
  }
}

// Levels depends on an ink only through the reduced ink t, so an ink one off
// changes a result only where t changes. For every maximum m and every t in
// 1..255, with b(t) the least ink reducing to t: the colour of difference n
// (ink floor(n * 32768 / m)) with the least n whose ink is at least b(t), and
// the one below; one in one colour channel and one in another, by turns. The
// level set maps every t of the colour inks apart and leaves the key's
// complement at full scale, so that every such change shows.
TEST(Row16ReducedInkBoundaries, RowsMatchThePixelFunction) {
  const PreRenderData d = Record(LevelSet{"", 0, 255, 0, 255, 0, 255, 255, 255}, Levels);
  Checker checker;
  std::vector<Pixel16> pixels;
  size_t bad = 0, turn = 0;
  for (int64_t m = 1; m <= 32768 && bad == 0; ++m) {
    pixels.clear();
    for (int64_t t = 1; t < 256; ++t) {
      const int64_t least = (t * 32768 - 16384 + 254) / 255; // ceil((t * 32768 - 16384) / 255)
      const int64_t n = (least * m + 32767) / 32768;          // ceil(least * m / 32768)
      const auto at = static_cast<uint16_t>(m - n), below = static_cast<uint16_t>(m - n + 1);
      const auto full = static_cast<uint16_t>(m);
      const auto alpha = static_cast<uint16_t>(m * 7 + t);
      switch ((m + t) % 3) {
      case 0:
        pixels.push_back(Pixel16{alpha, full, at, below});
        break;
      case 1:
        pixels.push_back(Pixel16{alpha, below, full, at});
        break;
      default:
        pixels.push_back(Pixel16{alpha, at, below, full});
        break;
      }
    }
    bad += checker.Check(d, pixels, VariantInTurn(turn++), "m " + std::to_string(m));
  }
  EXPECT_EQ(bad, 0u);
}

// Random colours, 100 million over the level sets, both modes: half with
// every sample in 0..65535, half in 0..32768. Variants in turn, by row.
constexpr size_t RandomColours = 100'000'000;

class RandomColoursPerLevelSet : public ::testing::TestWithParam<LevelSet> {};

TEST_P(RandomColoursPerLevelSet, RowsMatchThePixelFunction) {
  constexpr size_t Row = 65536;
  const size_t perSet = RandomColours / std::size(Sets);
  Random random(SeedOf(GetParam().name));
  Checker checker;
  std::vector<Pixel16> pixels(Row);
  size_t bad = 0, turn = 0;
  for (size_t done = 0; done < perSet && bad == 0; done += Row) {
    const bool wide = turn % 2 == 0;
    for (auto &p : pixels) {
      const uint64_t bits = random.Next();
      uint16_t s[4];
      for (int i = 0; i < 4; ++i) {
        const auto word = static_cast<uint16_t>(bits >> (16 * i));
        s[i] = wide ? word : static_cast<uint16_t>((uint32_t{word} * 32769u) >> 16);
      }
      p = Pixel16{s[0], s[1], s[2], s[3]};
    }
    pixels.resize(std::min(Row, perSet - done));
    const int32_t mode = (turn / 2) % 2 == 0 ? Levels : Threshold;
    bad += checker.Check(Record(GetParam(), mode), pixels, VariantInTurn(turn / 4),
                         "row " + std::to_string(turn) + (wide ? " 0..65535" : " 0..32768"));
    ++turn;
  }
  EXPECT_EQ(bad, 0u);
}

INSTANTIATE_TEST_SUITE_P(LevelSets, RandomColoursPerLevelSet, ::testing::ValuesIn(Sets),
                         [](const auto &param) { return std::string(param.param.name); });

// Random level records (now and then any 32-bit level, and zero-width
// windows) in both modes on short random rows, in every variant.
TEST(Row16RandomLevelRecords, RowsMatchThePixelFunction) {
  Random random(0x5EED16);
  Checker checker;
  std::vector<Pixel16> pixels(203);
  size_t bad = 0;
  for (int record = 0; record < 2000 && bad == 0; ++record) {
    for (auto &p : pixels) {
      const uint64_t bits = random.Next();
      p = Pixel16{static_cast<uint16_t>(bits), static_cast<uint16_t>(bits >> 16),
                  static_cast<uint16_t>(bits >> 32), static_cast<uint16_t>(bits >> 48)};
    }
    const PreRenderData d = random.Levels(record % 2 == 0 ? Levels : Threshold, record % 4 < 2);
    bad += checker.Check(d, pixels, AllVariants(), "record " + std::to_string(record));
  }
  EXPECT_EQ(bad, 0u);
}

// The full-range form on every path: each sample through FileToHost16, the
// pixel function, each sample back through HostToFile16. Every 16-bit value
// in every channel, the edges, and random pixels; rows longer than its inner
// pieces and shorter than a block, at every offset within a block, both
// orders, out of place and in place.
TEST(ProcessRow16FullRange, MatchesThePixelFunctionBetweenTheSampleMappings) {
  Random random(0xF11E);
  std::vector<uint16_t> in;
  for (const uint16_t e : Edges)
    in.insert(in.end(), {e, e, e, e});
  for (uint32_t v = 0; v < 65536; ++v) // each channel in turn
    for (int c = 0; c < 4; ++c)
      in.push_back(static_cast<uint16_t>(c == static_cast<int>(v % 4) ? v : (v * 40503u) >> 3));
  for (int i = 0; i < 4 * 2600; ++i)
    in.push_back(static_cast<uint16_t>(random.Next()));
  const size_t pixels = in.size() / 4;
  for (const LevelSet &set : {Sets[0], Sets[3], Sets[7], Windows}) {
    for (const int32_t mode : {Levels, Threshold}) {
      PreRenderData d = Record(set, mode);
      for (const ChannelOrder order : {ChannelOrder::Argb, ChannelOrder::Rgba}) {
        std::vector<uint16_t> want(in.size());
        for (size_t p = 0; p < pixels; ++p) {
          uint16_t host[4];
          for (int i = 0; i < 4; ++i)
            host[i] = FileToHost16(in[4 * p + i]);
          const Pixel16 pixel = Get(host, order);
          Pixel16 result;
          ProcessPixel16(&d, 0, 0, &pixel, &result);
          Put(result, order, host);
          for (int i = 0; i < 4; ++i)
            want[4 * p + i] = HostToFile16(host[i]);
        }
        for (const RowPath path : Paths()) {
          for (const size_t count : {size_t{0}, size_t{1}, size_t{9}, size_t{17}, size_t{1025},
                                     pixels - 1, pixels}) {
            for (const size_t offset : {size_t{0}, size_t{7}, pixels - count}) {
              if (offset + count > pixels)
                continue;
              const std::string what = std::string(set.name) + " " + Name(mode) + " " +
                                       Name(order) + " " + Name(path) + " count " +
                                       std::to_string(count) + " from " + std::to_string(offset);
              const uint16_t *src = in.data() + 4 * offset;
              const auto wanted = want.begin() + static_cast<std::ptrdiff_t>(4 * offset);
              std::vector<uint16_t> out(4 * count + 4, 0xA5A5);
              row16::ProcessFullRange(path, d, order, src, out.data(), count);
              ASSERT_TRUE(std::equal(wanted, wanted + static_cast<std::ptrdiff_t>(4 * count),
                                     out.begin()))
                  << what;
              ASSERT_TRUE(std::all_of(out.end() - 4, out.end(),
                                      [](uint16_t s) { return s == 0xA5A5; }))
                  << what << ": wrote past the row";
              std::vector<uint16_t> row(src, src + 4 * count);
              row16::ProcessFullRange(path, d, order, row.data(), row.data(), count);
              ASSERT_TRUE(std::equal(wanted, wanted + static_cast<std::ptrdiff_t>(4 * count),
                                     row.begin()))
                  << what << " in place";
            }
          }
        }
      }
    }
  }
}

// The dispatching entry gives the paths' pixels, and an empty row is fine.
TEST(ProcessRow16, GivesThePathsPixels) {
  Random random(0xD15);
  std::vector<uint16_t> in(4 * 4099);
  for (auto &s : in)
    s = static_cast<uint16_t>(random.Next());
  for (const int32_t mode : {Levels, Threshold}) {
    const PreRenderData d = Record(Sets[3], mode);
    std::vector<uint16_t> out(in.size()), want(in.size());
    ProcessRow16(d, ChannelOrder::Rgba, in.data(), out.data(), in.size() / 4);
    row16::Process(RowPath::Plain, d, ChannelOrder::Rgba, in.data(), want.data(), in.size() / 4);
    EXPECT_EQ(out, want) << Name(mode);
    ProcessRow16(d, ChannelOrder::Rgba, in.data(), out.data(), 0);
    ProcessRow16FullRange(d, ChannelOrder::Rgba, in.data(), out.data(), in.size() / 4);
    row16::ProcessFullRange(RowPath::Plain, d, ChannelOrder::Rgba, in.data(), want.data(),
                            in.size() / 4);
    EXPECT_EQ(out, want) << Name(mode) << " full range";
  }
  EXPECT_TRUE(RowPathAvailable(RowPath::Plain));
}

} // namespace
} // namespace pelvor
