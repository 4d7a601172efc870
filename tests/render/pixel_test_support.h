// Comparisons and generators shared by the pixel kernel tests.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "host/pelvor_host.h"
#include "render/colour_model.h"
#include "render/pre_render_data.h"

namespace pelvor::testing {

// Bit for bit, except that any two not-a-numbers match (payloads are not
// part of the arithmetic).
inline bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

inline bool Same(const Pixel8 &a, const Pixel8 &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool Same(const Pixel16 &a, const Pixel16 &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool Same(const PixelFloat &a, const PixelFloat &b) {
  return SameFloat(a.alpha, b.alpha) && SameFloat(a.red, b.red) && SameFloat(a.green, b.green) &&
         SameFloat(a.blue, b.blue);
}
inline bool Same(const Cmyk8 &a, const Cmyk8 &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool Same(const Cmyk16 &a, const Cmyk16 &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool Same(const CmykFloat &a, const CmykFloat &b) {
  return SameFloat(a.alpha, b.alpha) && SameFloat(a.cyan, b.cyan) &&
         SameFloat(a.magenta, b.magenta) && SameFloat(a.yellow, b.yellow) &&
         SameFloat(a.key, b.key);
}

// xorshift64: reproducible streams.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed | 1) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  int32_t Between(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(int64_t{lo} +
                                static_cast<int64_t>(Next() % (uint64_t(int64_t{hi} - lo) + 1)));
  }
  // Any 32-bit pattern: NaNs, infinities, subnormals and huge values included.
  float AnyFloat() { return std::bit_cast<float>(static_cast<uint32_t>(Next())); }
  // Mostly ordinary channel values around 0..1, now and then anything.
  float Channel() {
    switch (Below(8)) {
    case 0:
      return AnyFloat();
    case 1:
      return static_cast<float>(Between(-4, 8)) * 0.25f;
    case 2:
    case 3: // every bit of a float in 0..1
      return static_cast<float>(Next() >> 40) * 0x1p-24f;
    default:
      return static_cast<float>(Between(-1 << 20, 5 << 20)) * 0x1p-22f;
    }
  }
  // A level: mostly 0..255, now and then any 32-bit value.
  int32_t Level(bool wide) {
    if (wide && Below(4) == 0) {
      static constexpr int32_t edges[] = {
          INT32_MIN, INT32_MIN + 1, -65537, -65536,  -256,          -2,       -1, 256,
          257,       65535,         65536,  1 << 24, INT32_MAX - 1, INT32_MAX};
      return Below(2) ? edges[Below(sizeof edges / sizeof edges[0])] : static_cast<int32_t>(Next());
    }
    return Between(0, 255);
  }
  PreRenderData Levels(int32_t mode, bool wide) {
    PreRenderData d{};
    d.mode = mode;
    int32_t *levels[] = {&d.cyanBlack,   &d.cyanWhite,   &d.magentaBlack, &d.magentaWhite,
                         &d.yellowBlack, &d.yellowWhite, &d.keyBlack,     &d.keyWhite};
    for (int32_t *l : levels)
      *l = Level(wide);
    // Equal levels now and then: the zero-width window.
    if (Below(4) == 0)
      d.keyWhite = d.keyBlack;
    if (Below(4) == 0)
      d.cyanWhite = d.cyanBlack;
    return d;
  }
};

// Levels record with the same black and white for every ink except those set after.
inline PreRenderData AllInks(int32_t mode, int32_t black, int32_t white) {
  return PreRenderData{1.0, mode, black, white, black, white, black, white, black, white};
}

} // namespace pelvor::testing

// Printers for failure messages; the pixel types live in the global namespace.
inline std::ostream &operator<<(std::ostream &os, const Pixel8 &p) {
  return os << '(' << +p.alpha << ", " << +p.red << ", " << +p.green << ", " << +p.blue << ')';
}
inline std::ostream &operator<<(std::ostream &os, const Pixel16 &p) {
  return os << '(' << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ')';
}
inline std::ostream &operator<<(std::ostream &os, const PixelFloat &p) {
  os.precision(9);
  return os << '(' << p.alpha << ", " << p.red << ", " << p.green << ", " << p.blue << ')';
}

namespace pelvor {
inline std::ostream &operator<<(std::ostream &os, const Cmyk8 &c) {
  return os << '(' << +c.alpha << ", " << +c.cyan << ", " << +c.magenta << ", " << +c.yellow << ", "
            << +c.key << ')';
}
inline std::ostream &operator<<(std::ostream &os, const Cmyk16 &c) {
  return os << '(' << c.alpha << ", " << c.cyan << ", " << c.magenta << ", " << c.yellow << ", "
            << c.key << ')';
}
inline std::ostream &operator<<(std::ostream &os, const CmykFloat &c) {
  os.precision(9);
  return os << '(' << c.alpha << ", " << c.cyan << ", " << c.magenta << ", " << c.yellow << ", "
            << c.key << ')';
}
} // namespace pelvor
