#include "render/pixel_ops.h"

#include <cstring>

#include "render/pixel_lanes.h"

// A host built by another compiler may call with the stack aligned to 4 bytes
// only (32-bit x86); vectors spilled to the stack need 16.
#if defined(__i386__)
#define PELVOR_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define PELVOR_REALIGN_STACK
#endif

// Out of line, off the hot path.
#define PELVOR_COLD __attribute__((noinline, cold))

namespace pelvor {
namespace {

using lanes::F4;
using lanes::I4;
using lanes::LevelLanes;

// A kept pixel is the input's bytes, bit for bit (float payloads included);
// a rejected one is all zeros. Selected word by word, without a branch.
template <class Pixel> inline void KeepOrClear(const Pixel *in, Pixel *out, bool keep) {
  static_assert(sizeof(Pixel) % sizeof(uint32_t) == 0);
  uint32_t words[sizeof(Pixel) / sizeof(uint32_t)];
  std::memcpy(words, in, sizeof words);
  const uint32_t mask = 0u - static_cast<uint32_t>(keep);
  for (auto &w : words)
    w &= mask;
  std::memcpy(out, words, sizeof words);
}

// Levels outside 0..255 take the double-precision maps, one ink at a time.
template <class Lanes, class Map>
inline Lanes MapEachInk(Lanes inks, const PreRenderData &d, Map map) {
  return Lanes{map(inks[0], d.keyBlack, d.keyWhite), map(inks[1], d.cyanBlack, d.cyanWhite),
               map(inks[2], d.magentaBlack, d.magentaWhite),
               map(inks[3], d.yellowBlack, d.yellowWhite)};
}

struct Depth8 {
  using Pixel = Pixel8;
  static I4 Forward(I4 p) { return lanes::RgbToCmyk8(p); }
  static I4 Map(I4 inks, const LevelLanes &l) { return lanes::MapLevels8(inks, l); }
  PELVOR_COLD static I4 MapWide(I4 inks, const PreRenderData &d) {
    return MapEachInk(inks, d, levels::MapLevel8Wide);
  }
  static Pixel8 Backward(I4 p, I4 inks) {
    return lanes::Store8(lanes::FirstFrom(p, lanes::CmykToRgb8(inks)));
  }
  static bool Kept(const Pixel8 &p, const PreRenderData &d) {
    return lanes::KeptByWindows8(p, d);
  }
};

struct Depth16 {
  using Pixel = Pixel16;
  static I4 Forward(I4 p) { return lanes::RgbToCmyk16Single(lanes::Clamp16(p)); }
  static I4 Map(I4 inks, const LevelLanes &l) { return lanes::MapLevels16(inks, l); }
  PELVOR_COLD static I4 MapWide(I4 inks, const PreRenderData &d) {
    return MapEachInk(inks, d, [](int32_t v, int32_t b, int32_t w) {
      return levels::MapReduced16Wide(levels::ReduceTo8(static_cast<uint16_t>(v)), b, w);
    });
  }
  static Pixel16 Backward(I4 p, I4 inks) {
    return lanes::Store16(lanes::FirstFrom(p, lanes::CmykToRgb16(inks)));
  }
  static bool Kept(const Pixel16 &p, const PreRenderData &d) {
    return lanes::KeptByWindows16(p, d);
  }
};

struct DepthFloat {
  using Pixel = PixelFloat;
  static F4 Forward(F4 p) { return lanes::RgbToCmykFloat(p); }
  static F4 Map(F4 inks, const LevelLanes &l) { return lanes::MapLevelsFloat(inks, l); }
  PELVOR_COLD static F4 MapWide(F4 inks, const PreRenderData &d) {
    return MapEachInk(inks, d, [](float v, int32_t b, int32_t w) {
      return levels::MapNumeratorFloatWide(levels::StretchNumerator(v, b), b, w);
    });
  }
  static PixelFloat Backward(F4 p, F4 inks) {
    return lanes::StoreFloat(lanes::FirstFrom(p, lanes::CmykToRgbFloat(inks)));
  }
  static bool Kept(const PixelFloat &p, const PreRenderData &d) {
    return lanes::KeptByWindowsFloat(p, d);
  }
};

// Levels: forward conversion, map (levels in 0..255 on the vector path, any
// others one ink at a time), convert back, alpha from the input; any other
// mode (Threshold): keep or clear the input pixel by its windows.
template <class Depth>
inline void Process(const void *refcon, const typename Depth::Pixel *in,
                    typename Depth::Pixel *out) {
  const auto &d = *static_cast<const PreRenderData *>(refcon);
  if (d.mode == LevelsModeLevels) {
    const auto p = lanes::Load(*in);
    const auto inks = Depth::Forward(p);
    const LevelLanes l(d);
    if (l.InByteRange()) [[likely]] {
      *out = Depth::Backward(p, Depth::Map(inks, l));
    } else {
      *out = Depth::Backward(p, Depth::MapWide(inks, d));
    }
  } else {
    KeepOrClear(in, out, Depth::Kept(*in, d));
  }
}

} // namespace

PELVOR_REALIGN_STACK PfErr PELVOR_CALL ProcessPixel8(void *refcon, int32_t, int32_t,
                                                     const Pixel8 *in, Pixel8 *out) {
  Process<Depth8>(refcon, in, out);
  return ErrNone;
}

PELVOR_REALIGN_STACK PfErr PELVOR_CALL ProcessPixel16(void *refcon, int32_t, int32_t,
                                                      const Pixel16 *in, Pixel16 *out) {
  Process<Depth16>(refcon, in, out);
  return ErrNone;
}

PELVOR_REALIGN_STACK PfErr PELVOR_CALL ProcessPixelFloat(void *refcon, int32_t, int32_t,
                                                         const PixelFloat *in, PixelFloat *out) {
  Process<DepthFloat>(refcon, in, out);
  return ErrNone;
}

// The host's iteration suites take these by pointer.
[[maybe_unused]] constexpr PixelFunc8 AsPixelFunc8 = &ProcessPixel8;
[[maybe_unused]] constexpr PixelFunc16 AsPixelFunc16 = &ProcessPixel16;
[[maybe_unused]] constexpr PixelFuncFloat AsPixelFuncFloat = &ProcessPixelFloat;

} // namespace pelvor
