/*
 * Builds the fixed list of end-to-end frame cases, fills each case's input world
 * deterministically, and hashes a rendered world row by row. Each case's generator is seeded from
 * an FNV-1a hash of the case name, so the generated pixels depend only on the name and the depth.
 * In raster order, the first pixels go through every combination of a few extreme channel values;
 * after that the seeded generator takes over. PixelDigest hashes pixel bytes only, never row
 * padding.
 */
#include "tools/e2e/frame_cases.h"

#include <cstring>
#include <limits>

#include "tools/e2e/digest.h"

namespace pelvor::e2e {
namespace {

using hostmodel::PixelDepth;
using hostmodel::World;

// SplitMix64: a fixed integer sequence from a seed.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Reduces by modulo, so the bound must not be zero; every caller here passes a constant above
  // zero.
  std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }

 private:
  std::uint64_t state_;
};

constexpr std::uint8_t kEdge8[] = {0, 1, 127, 128, 254, 255};
constexpr std::uint16_t kEdge16[] = {0, 1, 128, 16384, 32767, 32768};  // full scale 32768

// The float is built from its bit pattern through memcpy, which avoids the aliasing that a pointer
// cast would break.
float FloatBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Ordinary values, values past full scale, signed zeros, a subnormal, the
// largest finite value, infinities and a quiet NaN.
const float kEdgeFloat[] = {0.0f,  -0.0f, 1.0f,  0.5f, -0.25f, 1.75f,
                            FloatBits(0x00000400u),  // subnormal
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};

template <class T, std::size_t N>
T Edge(const T (&values)[N], std::size_t index, std::size_t digit) {
  // Reads index as a base-N number and returns the value chosen by its digit-th digit, counting
  // from the least significant. With N = 6, index 13 has digits 1 and 2, so digit 0 gives
  // values[1] and digit 1 gives values[2].
  for (std::size_t i = 0; i < digit; ++i) index /= N;
  return values[index % N];
}

template <class T, std::size_t N>
constexpr std::size_t EdgeCount(const T (&)[N], std::size_t channels) {
  // Returns N to the power channels. That is 6^4 = 1296 for the 8- and 16-bit tables and 11^3 =
  // 1331 for floats. The 41×29 case has 1189 pixels, so it reaches only the first 1189 integer
  // combinations.
  std::size_t n = 1;
  for (std::size_t i = 0; i < channels; ++i) n *= N;
  return n;
}

std::uint64_t SeedOf(const std::string &name) {
  // The seed comes from the case name alone, so renaming a case changes its generated pixels and
  // therefore its digests.
  Fnv1a64 h;
  h.Add(name.data(), name.size());
  return h.Value();
}

using Levels = std::array<std::int32_t, 8>;
// Each set is four black:white pairs in the order cyan, magenta, yellow, key. The identity set
// spans 0 to 255 for every channel.
constexpr Levels kIdentity = {0, 255, 0, 255, 0, 255, 0, 255};
constexpr Levels kTypical = {20, 230, 0, 255, 64, 192, 10, 128};
constexpr Levels kDegenerate = {200, 50, 128, 128, 255, 0, 0, 1};  // black >= white
constexpr Levels kWindows = {30, 220, 0, 255, 50, 200, 0, 100};
constexpr Levels kNarrow = {100, 150, 100, 150, 100, 150, 100, 150};

}  // namespace

std::vector<FrameCase> FrameCases() {
  std::vector<FrameCase> cases;
  const struct {
    const char *name;
    PixelDepth depth;
  } depths[] = {{"8", PixelDepth::Eight}, {"16", PixelDepth::Sixteen}, {"float", PixelDepth::Float}};
  for (const auto &d : depths) {
    const std::string p = std::string(d.name) + "-";
    // name, depth, width, height, row padding, partial extent, mode, levels, time
    cases.push_back({p + "levels-identity", d.depth, 97, 61, 0, false, 1, kIdentity, 0});
    cases.push_back({p + "levels-typical", d.depth, 97, 61, 12, false, 1, kTypical, 0});
    cases.push_back({p + "levels-degenerate", d.depth, 64, 40, 0, true, 1, kDegenerate, 0});
    cases.push_back({p + "threshold-windows", d.depth, 97, 61, 0, false, 2, kWindows, 0});
    cases.push_back({p + "threshold-narrow", d.depth, 53, 37, 20, true, 2, kNarrow, 0});
    // A non-zero time makes ChangeParameters key the values at time 7 and set decoys as the
    // all-times values.
    cases.push_back({p + "levels-keyed-time", d.depth, 41, 29, 0, false, 1, kWindows, 7});
  }
  return cases;
}

void FillInput(World &world, const FrameCase &c) {
  Generator g(SeedOf(c.name));
  const EffectWorld &v = world.view();
  // index counts pixels in raster order across rows, so the edge combinations start at the top
  // left and run on into later rows.
  std::size_t index = 0;
  for (std::int32_t y = 0; y < v.height; ++y) {
    for (std::int32_t x = 0; x < v.width; ++x, ++index) {
      switch (c.depth) {
        case PixelDepth::Eight: {
          Pixel8 p{};
          if (index < EdgeCount(kEdge8, 4)) {
            p = {Edge(kEdge8, index, 0), Edge(kEdge8, index, 1), Edge(kEdge8, index, 2),
                 Edge(kEdge8, index, 3)};
          } else {
            const std::uint64_t r = g.Next();
            p = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8),
                 static_cast<std::uint8_t>(r >> 16), static_cast<std::uint8_t>(r >> 24)};
          }
          world.write(x, y, p);
          break;
        }
        case PixelDepth::Sixteen: {
          Pixel16 p{};
          if (index < EdgeCount(kEdge16, 4)) {
            p = {Edge(kEdge16, index, 0), Edge(kEdge16, index, 1), Edge(kEdge16, index, 2),
                 Edge(kEdge16, index, 3)};
          } else {
            // Below(32769) gives 0 to 32768 inclusive, so full scale itself is included.
            auto channel = [&] { return static_cast<std::uint16_t>(g.Below(32769)); };
            p.alpha = channel();
            p.red = channel();
            p.green = channel();
            p.blue = channel();
          }
          world.write(x, y, p);
          break;
        }
        case PixelDepth::Float: {
          PixelFloat p{};
          // Alpha stays at 1.0 for edge pixels, so only the three colour channels take the 11 edge
          // values.
          if (index < EdgeCount(kEdgeFloat, 3)) {
            p = {1.0f, Edge(kEdgeFloat, index, 0), Edge(kEdgeFloat, index, 1),
                 Edge(kEdgeFloat, index, 2)};
          } else {
            // -0.25 to 1.75 in exact steps of 2^-23.
            auto channel = [&] {
              // steps runs from -2^21 to 2^24 - 2^21 - 1. Divided by 2^23 that gives -0.25 up to
              // just under 1.75. The conversion and the division are both exact, because each
              // value needs at most 24 significant bits and the divisor is a power of two.
              const auto steps = static_cast<std::int32_t>(g.Below(1u << 24)) - (1 << 21);
              return static_cast<float>(steps) / static_cast<float>(1 << 23);
            };
            p.alpha = channel();
            p.red = channel();
            p.green = channel();
            p.blue = channel();
          }
          world.write(x, y, p);
          break;
        }
      }
    }
  }
}

std::uint64_t PixelDigest(const World &world) {
  const EffectWorld &v = world.view();
  // rowLength counts only pixel bytes, while rowBytes is the stride. Whatever lies in the padding
  // between rows therefore never reaches the hash.
  const auto rowLength = static_cast<std::size_t>(v.width) *
                         static_cast<std::size_t>(hostmodel::pixelSize(world.depth()));
  Fnv1a64 h;
  for (std::int32_t y = 0; y < v.height; ++y)
    h.Add(world.bytes() + static_cast<std::size_t>(y) * static_cast<std::size_t>(v.rowBytes),
          rowLength);
  return h.Value();
}

}  // namespace pelvor::e2e
