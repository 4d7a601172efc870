// Four-lane vectors for one pixel or one alpha+CMYK record, so that the
// channels of a pixel share one instruction for each step.
//
// GNU vector types, which GCC (12 or later) and Clang compile for any target:
// SSE2 on x86, 32-bit and 64-bit, and per-lane code where there are no vector
// units. Every lane operation is the IEEE operation of its scalar type, so a
// lane gives the same bits as the scalar arithmetic it stands for. Loading,
// storing and the all-lanes test use SSE2 directly where it is there
// (PELVOR_PORTABLE_LANES forces the plain forms, which give the same results).
//
// Lane order is memory order: a pixel is (alpha, red, green, blue) and a
// record's inks are (key, cyan, magenta, yellow), so each ink shares a lane
// with the channel it is made from and turned back into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "host/pelvor_host.h"
#include "render/pre_render_data.h"

#if defined(__SSE2__) && !defined(PELVOR_PORTABLE_LANES)
#include <emmintrin.h>
#define PELVOR_LANES_SSE2 1
#endif

namespace pelvor::lanes {

typedef int32_t I4 __attribute__((vector_size(16)));
typedef float F4 __attribute__((vector_size(16)));
typedef double D2 __attribute__((vector_size(16)));

inline I4 Splat(int32_t v) { return I4{v, v, v, v}; }
inline F4 SplatF(float v) { return F4{v, v, v, v}; }
inline D2 SplatD(double v) { return D2{v, v}; }

// mask ? a : b, lane by lane, on the bits (mask lanes are 0 or -1).
inline I4 Select(I4 mask, I4 a, I4 b) { return (a & mask) | (b & ~mask); }
inline F4 Select(I4 mask, F4 a, F4 b) {
  return reinterpret_cast<F4>(Select(mask, reinterpret_cast<I4>(a), reinterpret_cast<I4>(b)));
}

// The lane masks of comparisons: their element type is the target's signed
// integer of the lane's size (int or long for 32-bit lanes, long or long long
// for 64-bit ones), so the forms below name them rather than assume I4.
template <class V> auto LessThan(V a, V b) { return a < b; }
using I4Mask = decltype(LessThan(I4{}, I4{}));
using F4Mask = decltype(LessThan(F4{}, F4{}));
using D2Mask = decltype(LessThan(D2{}, D2{}));
static_assert(sizeof(I4Mask) == sizeof(I4) && sizeof(F4Mask) == sizeof(I4) &&
              sizeof(D2Mask) == sizeof(D2));

// A comparison's 32-bit lane mask where its type is not I4 (on 32-bit
// targets the lanes are long while int32_t is int).
template <class Mask>
concept OtherLaneMask =
    !std::is_same_v<Mask, I4> && (std::is_same_v<Mask, I4Mask> || std::is_same_v<Mask, F4Mask>);
template <OtherLaneMask Mask> inline I4 Select(Mask mask, I4 a, I4 b) {
  return Select(reinterpret_cast<I4>(mask), a, b);
}
template <OtherLaneMask Mask> inline F4 Select(Mask mask, F4 a, F4 b) {
  return Select(reinterpret_cast<I4>(mask), a, b);
}

inline D2 Select(D2Mask mask, D2 a, D2 b) {
  return reinterpret_cast<D2>((reinterpret_cast<D2Mask>(a) & mask) |
                              (reinterpret_cast<D2Mask>(b) & ~mask));
}

// Lane 0 from a, lanes 1..3 from b.
inline I4 FirstLane() { return I4{-1, 0, 0, 0}; }
inline F4 FirstFrom(F4 a, F4 b) {
#ifdef PELVOR_LANES_SSE2
  return reinterpret_cast<F4>(_mm_move_ss(reinterpret_cast<__m128>(b), reinterpret_cast<__m128>(a)));
#else
  return Select(FirstLane(), a, b);
#endif
}
inline I4 FirstFrom(I4 a, I4 b) {
  return reinterpret_cast<I4>(FirstFrom(reinterpret_cast<F4>(a), reinterpret_cast<F4>(b)));
}

// Lane 0 in every lane.
inline I4 SplatFirst(I4 v) { return __builtin_shufflevector(v, v, 0, 0, 0, 0); }
inline F4 SplatFirst(F4 v) { return __builtin_shufflevector(v, v, 0, 0, 0, 0); }

// a < b ? a : b and a > b ? a : b, lane by lane, exactly so: b where either
// is not-a-number and where both are zeros (the SSE2 min and max).
inline F4 Smaller(F4 a, F4 b) {
#ifdef PELVOR_LANES_SSE2
  return reinterpret_cast<F4>(_mm_min_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#else
  return Select(a < b, a, b);
#endif
}
inline F4 Larger(F4 a, F4 b) {
#ifdef PELVOR_LANES_SSE2
  return reinterpret_cast<F4>(_mm_max_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#else
  return Select(a > b, a, b);
#endif
}

// |v|, lane by lane (the sign bit cleared).
inline F4 Magnitude(F4 v) {
  return reinterpret_cast<F4>(reinterpret_cast<I4>(v) & Splat(0x7FFFFFFF));
}

// The largest of lanes 1..3 in every lane, for lanes that are not negative
// and not not-a-number.
inline F4 MaxOfColourLanes(F4 v) {
  const F4 x = Select(FirstLane(), SplatF(0.0f), v);
  const F4 a = Larger(x, __builtin_shufflevector(x, x, 1, 2, 3, 0));
  return Larger(a, __builtin_shufflevector(a, a, 2, 3, 0, 1));
}

// (a * b) >> 15 for lanes a and b in 0..32768: with SSE2, from the high and
// low 16 bits of the unsigned 16-bit products.
inline I4 MulShift15(I4 a, I4 b) {
#ifdef PELVOR_LANES_SSE2
  const __m128i x = reinterpret_cast<__m128i>(a), y = reinterpret_cast<__m128i>(b);
  const __m128i high = _mm_mulhi_epu16(x, y), low = _mm_mullo_epi16(x, y);
  return reinterpret_cast<I4>(_mm_or_si128(_mm_slli_epi32(high, 1), _mm_srli_epi32(low, 15)));
#else
  return (a * b) >> 15;
#endif
}

inline I4 ToInt(F4 v) { return __builtin_convertvector(v, I4); } // truncates; lanes in range
inline F4 ToFloat(I4 v) { return __builtin_convertvector(v, F4); }

// The low and high lane pairs widened to double.
inline D2 Low(F4 v) {
#ifdef PELVOR_LANES_SSE2
  return reinterpret_cast<D2>(_mm_cvtps_pd(reinterpret_cast<__m128>(v)));
#else
  return D2{static_cast<double>(v[0]), static_cast<double>(v[1])};
#endif
}
inline D2 High(F4 v) {
#ifdef PELVOR_LANES_SSE2
  const __m128 x = reinterpret_cast<__m128>(v);
  return reinterpret_cast<D2>(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
#else
  return D2{static_cast<double>(v[2]), static_cast<double>(v[3])};
#endif
}
inline D2 Low(I4 v) {
#ifdef PELVOR_LANES_SSE2
  return reinterpret_cast<D2>(_mm_cvtepi32_pd(reinterpret_cast<__m128i>(v)));
#else
  return D2{static_cast<double>(v[0]), static_cast<double>(v[1])};
#endif
}
inline D2 High(I4 v) {
#ifdef PELVOR_LANES_SSE2
  const __m128i x = reinterpret_cast<__m128i>(v);
  return reinterpret_cast<D2>(_mm_cvtepi32_pd(_mm_unpackhi_epi64(x, x)));
#else
  return D2{static_cast<double>(v[2]), static_cast<double>(v[3])};
#endif
}

// Two double pairs, each lane rounded to single precision (to nearest), as
// one vector.
inline F4 Narrow(D2 low, D2 high) {
#ifdef PELVOR_LANES_SSE2
  return reinterpret_cast<F4>(_mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d>(low)),
                                            _mm_cvtpd_ps(reinterpret_cast<__m128d>(high))));
#else
  return F4{static_cast<float>(low[0]), static_cast<float>(low[1]), static_cast<float>(high[0]),
            static_cast<float>(high[1])};
#endif
}

// Two double pairs, each lane truncated to a 32-bit integer (in range).
inline I4 NarrowToInt(D2 low, D2 high) {
#ifdef PELVOR_LANES_SSE2
  return reinterpret_cast<I4>(
      _mm_unpacklo_epi64(_mm_cvttpd_epi32(reinterpret_cast<__m128d>(low)),
                         _mm_cvttpd_epi32(reinterpret_cast<__m128d>(high))));
#else
  return I4{static_cast<int32_t>(low[0]), static_cast<int32_t>(low[1]),
            static_cast<int32_t>(high[0]), static_cast<int32_t>(high[1])};
#endif
}

// True when every lane of the mask is set.
inline bool All(I4 mask) {
#ifdef PELVOR_LANES_SSE2
  return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) == 0xF;
#else
  const I4 a = mask & __builtin_shufflevector(mask, mask, 2, 3, 0, 1);
  return (a & __builtin_shufflevector(a, a, 1, 0, 3, 2))[0] != 0;
#endif
}

// True when some lane pair has value < low or value > high.
inline bool AnyOutside(D2 value, D2 low, D2 high) {
#ifdef PELVOR_LANES_SSE2
  const __m128d v = reinterpret_cast<__m128d>(value);
  return _mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(v, reinterpret_cast<__m128d>(low)),
                                   _mm_cmpgt_pd(v, reinterpret_cast<__m128d>(high)))) != 0;
#else
  return value[0] < low[0] || value[0] > high[0] || value[1] < low[1] || value[1] > high[1];
#endif
}

inline I4 Load(const Pixel8 &p) {
#ifdef PELVOR_LANES_SSE2
  int32_t word;
  std::memcpy(&word, &p, sizeof word);
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(word);
  return reinterpret_cast<I4>(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
#else
  return I4{p.alpha, p.red, p.green, p.blue};
#endif
}

inline I4 Load(const Pixel16 &p) {
#ifdef PELVOR_LANES_SSE2
  __m128i words = _mm_setzero_si128();
  std::memcpy(&words, &p, sizeof p);
  return reinterpret_cast<I4>(_mm_unpacklo_epi16(words, _mm_setzero_si128()));
#else
  return I4{p.alpha, p.red, p.green, p.blue};
#endif
}

inline F4 Load(const PixelFloat &p) {
  F4 v;
  std::memcpy(&v, &p, sizeof v);
  return v;
}

// Lanes in 0..255.
inline Pixel8 Store8(I4 v) {
  Pixel8 p;
#ifdef PELVOR_LANES_SSE2
  const __m128i w = _mm_packs_epi32(reinterpret_cast<__m128i>(v), reinterpret_cast<__m128i>(v));
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  std::memcpy(&p, &word, sizeof p);
#else
  p = Pixel8{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
             static_cast<uint8_t>(v[3])};
#endif
  return p;
}

// Lanes in 0..65535: the low 16 bits of each lane.
inline Pixel16 Store16(I4 v) {
  Pixel16 p;
#ifdef PELVOR_LANES_SSE2
  __m128i w = _mm_shufflelo_epi16(reinterpret_cast<__m128i>(v), _MM_SHUFFLE(3, 3, 2, 0));
  w = _mm_shufflehi_epi16(w, _MM_SHUFFLE(3, 3, 2, 0));
  w = _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 2, 0));
  std::memcpy(&p, &w, sizeof p);
#else
  p = Pixel16{static_cast<uint16_t>(v[0]), static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]),
              static_cast<uint16_t>(v[3])};
#endif
  return p;
}

inline PixelFloat StoreFloat(F4 v) {
  PixelFloat p;
  std::memcpy(&p, &v, sizeof p);
  return p;
}

// The eight levels as black and white lanes in ink order (key, c, m, y),
// from the record's two runs of four (cyan black, cyan white, magenta black,
// magenta white) and (yellow black, yellow white, key black, key white).
struct LevelLanes {
  I4 black, white;
  explicit LevelLanes(const PreRenderData &d) {
    static_assert(offsetof(PreRenderData, keyWhite) == offsetof(PreRenderData, cyanBlack) + 28);
    const auto *levels =
        reinterpret_cast<const unsigned char *>(&d) + offsetof(PreRenderData, cyanBlack);
#ifdef PELVOR_LANES_SSE2
    const __m128 first = _mm_loadu_ps(reinterpret_cast<const float *>(levels));
    const __m128 second = _mm_loadu_ps(reinterpret_cast<const float *>(levels + 16));
    // (cyan, magenta, yellow, key), then rotated to (key, cyan, magenta, yellow).
    const __m128i blacks = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i whites = _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    black = reinterpret_cast<I4>(_mm_shuffle_epi32(blacks, _MM_SHUFFLE(2, 1, 0, 3)));
    white = reinterpret_cast<I4>(_mm_shuffle_epi32(whites, _MM_SHUFFLE(2, 1, 0, 3)));
#else
    I4 first, second;
    std::memcpy(&first, levels, sizeof first);
    std::memcpy(&second, levels + sizeof first, sizeof second);
    black = I4{second[2], first[0], first[2], second[0]};
    white = I4{second[3], first[1], first[3], second[1]};
#endif
  }
  // Every level in 0..255, the range the sliders give.
  bool InByteRange() const { return All(((black | white) & ~0xFF) == 0); }
};

} // namespace pelvor::lanes
