// A straightforward implementation of the colour model, level maps and pixel
// functions that follows the stated arithmetic step by step: real divisions,
// double-precision level stretches, the comparisons in their stated order.
// The fast kernels must agree with it bit for bit.
//
// Where the stated arithmetic has no value it takes the choices of the
// kernels: level differences are exact (64 bits), an ink exactly at a level
// whose white equals its black maps to 0, Pixel16 channels and Cmyk16 inks
// above 32768 count as 32768.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "host/pelvor_host.h"
#include "render/colour_model.h"
#include "render/pre_render_data.h"

namespace pelvor::reference {

// Only values above 32768 are capped: 40000 becomes 32768, while 32768 and anything below pass
// through unchanged.
inline int32_t Clamp16(int32_t v) { return v > 32768 ? 32768 : v; }

// Blue's complement unless green's is strictly smaller, then red's if
// strictly smaller still.
template <class T> inline T SelectKey(T cr, T cg, T cb) {
  T key = cb;
  // The comparisons are strict, so a tie keeps the earlier candidate. With doubles, a NaN
  // complement compares false, so a NaN green or red complement never displaces blue's.
  if (cg < key)
    key = cg;
  if (cr < key)
    key = cr;
  return key;
}

inline Cmyk8 RgbToCmyk8(Pixel8 p) {
  const int32_t cr = 255 - p.red, cg = 255 - p.green, cb = 255 - p.blue;
  // Example: red 155, green 155, blue 205 gives complements 100, 100 and 50. The key is 50, and
  // cyan is 50 * 255 / 205 = 62 after truncation.
  const int32_t key = SelectKey(cr, cg, cb);
  Cmyk8 c{p.alpha, 0, 0, 0, static_cast<uint8_t>(key)};
  // A key of 255 means all three complements are 255 (a black pixel). The divisor would then be
  // zero, so cyan, magenta and yellow stay 0.
  if (key != 255) {
    c.cyan = static_cast<uint8_t>((cr - key) * 255 / (255 - key));
    c.magenta = static_cast<uint8_t>((cg - key) * 255 / (255 - key));
    c.yellow = static_cast<uint8_t>((cb - key) * 255 / (255 - key));
  }
  return c;
}

inline Pixel8 CmykToRgb8(Cmyk8 c) {
  Pixel8 p{c.alpha, 0, 0, 0};
  if (c.key != 255) {
    // Integer division truncates. Cyan 62 with key 50 gives 193 * 205 / 255 = 155, which recovers
    // the red of the example above.
    p.red = static_cast<uint8_t>((255 - c.cyan) * (255 - c.key) / 255);
    p.green = static_cast<uint8_t>((255 - c.magenta) * (255 - c.key) / 255);
    p.blue = static_cast<uint8_t>((255 - c.yellow) * (255 - c.key) / 255);
  }
  return p;
}

inline Cmyk16 RgbToCmyk16(Pixel16 p) {
  const int32_t cr = 32768 - Clamp16(p.red), cg = 32768 - Clamp16(p.green),
                cb = 32768 - Clamp16(p.blue);
  const int32_t key = SelectKey(cr, cg, cb);
  Cmyk16 c{p.alpha, 0, 0, 0, static_cast<uint16_t>(key)};
  if (key != 32768) {
    // Shifting by 15 multiplies by 32768. Because cr - key never exceeds 32768 - key, the quotient
    // is at most 32768, and the largest product, 2^30, fits in int32.
    c.cyan = static_cast<uint16_t>(((cr - key) << 15) / (32768 - key));
    c.magenta = static_cast<uint16_t>(((cg - key) << 15) / (32768 - key));
    c.yellow = static_cast<uint16_t>(((cb - key) << 15) / (32768 - key));
  }
  return c;
}

inline Pixel16 CmykToRgb16(Cmyk16 c) {
  const int32_t key = Clamp16(c.key);
  Pixel16 p{c.alpha, 0, 0, 0};
  if (key != 32768) {
    // With both factors at most 32768, the product is at most 2^30. Without the clamp on the inks
    // and the key, the product could exceed that bound.
    p.red = static_cast<uint16_t>((32768 - Clamp16(c.cyan)) * (32768 - key) / 32768);
    p.green = static_cast<uint16_t>((32768 - Clamp16(c.magenta)) * (32768 - key) / 32768);
    p.blue = static_cast<uint16_t>((32768 - Clamp16(c.yellow)) * (32768 - key) / 32768);
  }
  return p;
}

inline CmykFloat RgbToCmykFloat(PixelFloat p) {
  const double cr = 1.0 - p.red, cg = 1.0 - p.green, cb = 1.0 - p.blue;
  // The complements are taken in double, and only the chosen key is rounded to float; the ink
  // differences below still use the double complements.
  const auto key = static_cast<float>(SelectKey(cr, cg, cb));
  CmykFloat c{p.alpha, 0, 0, 0, key};
  // A key of exactly 1 would make the divisor zero, so the differences are stored undivided
  // instead.
  if (key == 1.0f) {
    c.cyan = static_cast<float>(cr - key);
    c.magenta = static_cast<float>(cg - key);
    c.yellow = static_cast<float>(cb - key);
  } else {
    c.cyan = static_cast<float>((cr - key) / (1.0 - key));
    c.magenta = static_cast<float>((cg - key) / (1.0 - key));
    c.yellow = static_cast<float>((cb - key) / (1.0 - key));
  }
  return c;
}

inline PixelFloat CmykToRgbFloat(CmykFloat c) {
  // There is no special case for a key of 1: a factor of zero sends every finite ink's channel to
  // 0.
  return PixelFloat{c.alpha, static_cast<float>((1.0 - c.cyan) * (1.0 - c.key)),
                    static_cast<float>((1.0 - c.magenta) * (1.0 - c.key)),
                    static_cast<float>((1.0 - c.yellow) * (1.0 - c.key))};
}

// n / d in double, where d == 0 gives the infinity of n's sign and 0 / 0
// gives 0 (the chosen value for an ink exactly at a level of zero width).
inline double Stretch(double n, double d) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (d == 0.0)
    return n > 0.0 ? inf : (n < 0.0 ? -inf : (n == 0.0 ? 0.0 : n));
  return n / d;
}

inline int32_t MapLevel8(int32_t v, int32_t b, int32_t w) {
  // Differences are taken in 64 bits, so levels such as INT32_MIN cannot overflow. Example: v 100,
  // black 20, white 240 gives 80 * 255 / 220 = 92.7, truncated to 92.
  double x =
      Stretch(static_cast<double>(int64_t{v} - b) * 255.0, static_cast<double>(int64_t{w} - b));
  if (x < 0) {
    x = 0;
  } else if (x > 255) {
    x = 255;
  }
  return static_cast<int32_t>(x);
}

inline uint16_t MapLevel16(uint16_t v, int32_t b, int32_t w) {
  // The 16-bit ink is rounded onto the 0..255 scale of the levels: 16384 gives (4177920 + 16384) /
  // 32768 = 128. With black 0 and white 255, that maps to 128 * 32768 / 255 = 16448.
  const int32_t t = (Clamp16(v) * 255 + 16384) / 32768;
  double x =
      Stretch(static_cast<double>(int64_t{t} - b) * 32768.0, static_cast<double>(int64_t{w} - b));
  if (x < 0) {
    x = 0;
  } else if (x > 32768) {
    x = 32768;
  }
  return static_cast<uint16_t>(x);
}

inline float MapLevelFloat(float v, int32_t b, int32_t w) {
  // t is rounded to float before the stretch, and Stretch then widens it back to double.
  const auto t = static_cast<float>(static_cast<double>(v) * 255.0 - b);
  const auto q = static_cast<float>(Stretch(t, static_cast<double>(int64_t{w} - b)));
  // A NaN q fails both tests and is returned as NaN.
  if (q < 0)
    return 0.0f;
  if (q > 1)
    return 1.0f;
  return q;
}

// Comparing in 64 bits mixes uint16 inks with int32 levels without wrapping. A black above white
// rejects every ink.
inline bool Outside(int64_t ink, int64_t lo, int64_t hi) { return ink < lo || ink > hi; }

inline bool Rejected8(const Cmyk8 &c, const PreRenderData &d) {
  return Outside(c.cyan, d.cyanBlack, d.cyanWhite) ||
         Outside(c.magenta, d.magentaBlack, d.magentaWhite) ||
         Outside(c.yellow, d.yellowBlack, d.yellowWhite) || Outside(c.key, d.keyBlack, d.keyWhite);
}

// Example: 8-bit level 128 becomes 4194432 / 255 = 16448, and 255 becomes 32768. Negative levels
// truncate toward zero.
inline int64_t Bound16(int32_t level) { return (int64_t{level} * 32768 + 128) / 255; }

inline bool Rejected16(const Cmyk16 &c, const PreRenderData &d) {
  return Outside(c.cyan, Bound16(d.cyanBlack), Bound16(d.cyanWhite)) ||
         Outside(c.magenta, Bound16(d.magentaBlack), Bound16(d.magentaWhite)) ||
         Outside(c.yellow, Bound16(d.yellowBlack), Bound16(d.yellowWhite)) ||
         Outside(c.key, Bound16(d.keyBlack), Bound16(d.keyWhite));
}

inline bool OutsideFloat(float ink, int32_t black, int32_t white) {
  // A NaN ink fails both comparisons, so that ink never rejects the pixel.
  return ink < black / 255.0 || ink > white / 255.0;
}

inline bool RejectedFloat(const CmykFloat &c, const PreRenderData &d) {
  return OutsideFloat(c.cyan, d.cyanBlack, d.cyanWhite) ||
         OutsideFloat(c.magenta, d.magentaBlack, d.magentaWhite) ||
         OutsideFloat(c.yellow, d.yellowBlack, d.yellowWhite) ||
         OutsideFloat(c.key, d.keyBlack, d.keyWhite);
}

inline Pixel8 ProcessPixel8(const PreRenderData &d, Pixel8 in) {
  Cmyk8 c = reference::RgbToCmyk8(in);
  // Mode 1 maps every ink through its levels and converts back. Any other mode either keeps the
  // input pixel whole or zeroes it.
  if (d.mode == 1) {
    c.cyan = static_cast<uint8_t>(MapLevel8(c.cyan, d.cyanBlack, d.cyanWhite));
    c.magenta = static_cast<uint8_t>(MapLevel8(c.magenta, d.magentaBlack, d.magentaWhite));
    c.yellow = static_cast<uint8_t>(MapLevel8(c.yellow, d.yellowBlack, d.yellowWhite));
    c.key = static_cast<uint8_t>(MapLevel8(c.key, d.keyBlack, d.keyWhite));
    return reference::CmykToRgb8(c);
  }
  // A rejected pixel becomes all zero, alpha included.
  return Rejected8(c, d) ? Pixel8{} : in;
}

inline Pixel16 ProcessPixel16(const PreRenderData &d, Pixel16 in) {
  Cmyk16 c = reference::RgbToCmyk16(in);
  if (d.mode == 1) {
    c.cyan = MapLevel16(c.cyan, d.cyanBlack, d.cyanWhite);
    c.magenta = MapLevel16(c.magenta, d.magentaBlack, d.magentaWhite);
    c.yellow = MapLevel16(c.yellow, d.yellowBlack, d.yellowWhite);
    c.key = MapLevel16(c.key, d.keyBlack, d.keyWhite);
    return reference::CmykToRgb16(c);
  }
  return Rejected16(c, d) ? Pixel16{} : in;
}

// The kept pixel is returned by copying bytes, so float payloads survive.
inline PixelFloat ProcessPixelFloat(const PreRenderData &d, const PixelFloat &in) {
  CmykFloat c = reference::RgbToCmykFloat(in);
  if (d.mode == 1) {
    c.cyan = MapLevelFloat(c.cyan, d.cyanBlack, d.cyanWhite);
    c.magenta = MapLevelFloat(c.magenta, d.magentaBlack, d.magentaWhite);
    c.yellow = MapLevelFloat(c.yellow, d.yellowBlack, d.yellowWhite);
    c.key = MapLevelFloat(c.key, d.keyBlack, d.keyWhite);
    return reference::CmykToRgbFloat(c);
  }
  // out starts as all zero bits, which is the result when any ink is rejected.
  PixelFloat out{};
  if (!RejectedFloat(c, d))
    std::memcpy(&out, &in, sizeof out);
  return out;
}

} // namespace pelvor::reference
