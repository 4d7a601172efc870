// The 8-bit row kernel against the 8-bit pixel function, pixel for pixel:
// every one of the 16,777,216 colours (alpha varied with the colour) for a
// table of level sets in both modes, on every path the processor runs; every
// ink through every pair of levels on one ink at a time; and a sample of
// colours in rows of every length from 1 to 41, in place and out of place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/pelvor_host.h"
#include "render/pixel_ops.h"
#include "render/row8.h"
#include "row_test_support.h"

namespace pelvor {
namespace {

using row8::Path;

using namespace rowtest;

const std::vector<LevelSet> Sets = LevelSets();

// A Pixel8's bytes in the row's order.
void Put(const Pixel8 &p, ByteOrder8 order, uint8_t *bytes) { rowtest::Put(p, order, bytes); }

void ProcessInPieces(Path path, const PreRenderData &d, ByteOrder8 order, const uint8_t *in,
                     uint8_t *out, size_t count) {
  rowtest::ProcessInPieces(&row8::Process, path, d, order, in, out, count);
}

// Compares the row kernel with ProcessPixel8 on the given pixels and returns
// the number of mismatching pixels, reporting the first few. Quick: each
// path the processor runs over the whole row, the vector path in both byte
// orders. Thorough: every path in both orders, out of place and in place, in
// pieces of 1, 2, ..., 41 pixels.
enum class Depth { Quick, Thorough };

class Checker {
public:
  size_t Check(const PreRenderData &d, const std::vector<Pixel8> &pixels, const std::string &what,
               Depth depth) {
    const size_t n = pixels.size();
    expected_.resize(n);
    PreRenderData record = d;
    for (size_t i = 0; i < n; ++i)
      ProcessPixel8(&record, 0, 0, &pixels[i], &expected_[i]);
    size_t bad = 0;
    for (const ByteOrder8 order : {ByteOrder8::Rgba, ByteOrder8::Argb}) {
      in_.resize(4 * n);
      want_.resize(4 * n);
      for (size_t i = 0; i < n; ++i) {
        Put(pixels[i], order, &in_[4 * i]);
        Put(expected_[i], order, &want_[4 * i]);
      }
      for (const Path path : Paths()) {
        if (depth == Depth::Quick && path == Path::Plain && order != ByteOrder8::Rgba)
          continue;
        for (const bool inPlace : {false, true}) {
          if (depth == Depth::Quick && inPlace)
            continue;
          out_.assign(4 * n, 0xA5);
          const std::string name =
              what + " " + Name(path) + " " + Name(order) + (inPlace ? " in place" : "");
          if (inPlace)
            out_ = in_;
          const uint8_t *source = inPlace ? out_.data() : in_.data();
          if (depth == Depth::Quick)
            row8::Process(path, d, order, source, out_.data(), n);
          else
            ProcessInPieces(path, d, order, source, out_.data(), n);
          bad += Compare(n, name);
        }
      }
    }
    return bad;
  }

private:
  size_t Compare(size_t n, const std::string &what) {
    if (std::memcmp(out_.data(), want_.data(), 4 * n) == 0)
      return 0;
    size_t bad = 0;
    for (size_t i = 0; i < n; ++i) {
      if (std::memcmp(&out_[4 * i], &want_[4 * i], 4) == 0)
        continue;
      if (++bad <= 3) {
        ADD_FAILURE() << what << ": pixel " << i << " in " << Hex(&in_[4 * i]) << " want "
                      << Hex(&want_[4 * i]) << " got " << Hex(&out_[4 * i]);
      }
    }
    return bad;
  }

  static std::string Hex(const uint8_t *p) {
    char s[16];
    std::snprintf(s, sizeof s, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
    return s;
  }

  std::vector<Pixel8> expected_;
  std::vector<uint8_t> in_, want_, out_;
};

// Alpha from the colour: every alpha value occurs with every red.
uint8_t AlphaOf(uint32_t rgb) { return static_cast<uint8_t>((rgb * 2654435761u) >> 24); }

class EveryColour : public ::testing::TestWithParam<LevelSet> {};

TEST_P(EveryColour, RowsMatchThePixelFunction) {
  Checker checker;
  std::vector<Pixel8> pixels(1u << 16);
  for (const int32_t mode : {Levels, Threshold}) {
    const PreRenderData d = Record(GetParam(), mode);
    size_t bad = 0;
    for (uint32_t red = 0; red < 256 && bad == 0; ++red) {
      for (uint32_t gb = 0; gb < (1u << 16); ++gb) {
        const uint32_t rgb = red << 16 | gb;
        pixels[gb] = Pixel8{AlphaOf(rgb), static_cast<uint8_t>(red), static_cast<uint8_t>(gb >> 8),
                            static_cast<uint8_t>(gb)};
      }
      bad += checker.Check(d, pixels,
                           std::string(mode == Levels ? "levels" : "threshold") + " red " +
                               std::to_string(red),
                           Depth::Quick);
    }
    EXPECT_EQ(bad, 0u) << (mode == Levels ? "levels" : "threshold");
  }
}

INSTANTIATE_TEST_SUITE_P(LevelSets, EveryColour, ::testing::ValuesIn(Sets),
                         [](const auto &param) { return std::string(param.param.name); });

// Every ink 0..255 through every pair of levels 0..255 on the key (grey
// pixels: key 255 - v, no colour ink) and on cyan (pixels (v, 255, 255): cyan
// 255 - v, no key), the other inks at 0..255; one test per mode.
class EveryLevelPair : public ::testing::TestWithParam<int32_t> {};

TEST_P(EveryLevelPair, RowsMatchThePixelFunction) {
  Checker checker;
  std::vector<Pixel8> pixels(512);
  for (uint32_t v = 0; v < 256; ++v) {
    const auto c = static_cast<uint8_t>(v);
    pixels[v] = Pixel8{static_cast<uint8_t>(v * 7 + 1), c, c, c};
    pixels[256 + v] = Pixel8{static_cast<uint8_t>(v * 5 + 3), c, 255, 255};
  }
  const std::vector<Pixel8> grey(pixels.begin(), pixels.begin() + 256);
  const std::vector<Pixel8> cyanish(pixels.begin() + 256, pixels.end());
  const int32_t mode = GetParam();
  size_t bad = 0;
  for (int32_t black = 0; black < 256 && bad == 0; ++black) {
    for (int32_t white = 0; white < 256; ++white) {
      const LevelSet key{"", 0, 255, 0, 255, 0, 255, black, white};
      const LevelSet cyan{"", black, white, 0, 255, 0, 255, 0, 255};
      const std::string what = std::string(mode == Levels ? "levels" : "threshold") + " " +
                               std::to_string(black) + ".." + std::to_string(white);
      bad += checker.Check(Record(key, mode), grey, what + " on key", Depth::Quick);
      bad += checker.Check(Record(cyan, mode), cyanish, what + " on cyan", Depth::Quick);
    }
  }
  EXPECT_EQ(bad, 0u) << (mode == Levels ? "levels" : "threshold");
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryLevelPair, ::testing::Values(Levels, Threshold),
                         [](const auto &param) {
                           return std::string(param.param == Levels ? "levels" : "threshold");
                         });

// Every level set in every mode (any but Levels is Threshold) on a sample of
// colours, thoroughly: pieces, in place, every path in both orders; and the
// dispatching entry gives the pixels of the paths.
TEST(ProcessRow8, PiecesInPlaceOtherModesAndDispatch) {
  Checker checker;
  std::vector<Pixel8> pixels;
  for (uint32_t i = 0; i < 4099; ++i) {
    const uint32_t rgb = i * 40503u;
    pixels.push_back(Pixel8{AlphaOf(rgb), static_cast<uint8_t>(rgb >> 16),
                            static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)});
  }
  for (const LevelSet &set : Sets) {
    for (const int32_t mode : {Levels, Threshold, 0, 7, -1}) {
      const PreRenderData d = Record(set, mode);
      EXPECT_EQ(checker.Check(d, pixels, std::string(set.name) + " mode " + std::to_string(mode),
                              Depth::Thorough),
                0u);
    }
  }
  for (const int32_t mode : {Levels, Threshold}) {
    const PreRenderData d = Record(Sets[3], mode);
    std::vector<uint8_t> in(4 * pixels.size()), out(in.size()), want(in.size());
    for (size_t i = 0; i < pixels.size(); ++i)
      Put(pixels[i], ByteOrder8::Rgba, &in[4 * i]);
    ProcessRow8(d, ByteOrder8::Rgba, in.data(), out.data(), pixels.size());
    row8::Process(Path::Plain, d, ByteOrder8::Rgba, in.data(), want.data(), pixels.size());
    EXPECT_EQ(out, want) << "mode " << mode;
  }
  EXPECT_TRUE(row8::Available(Path::Plain));
}

} // namespace
} // namespace pelvor
