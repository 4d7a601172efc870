// What the row kernels' tests share: level sets, the paths the processor
// runs, names for messages, pixels in a row's channel order, and running a
// kernel over a row in pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "render/pre_render_data.h"
#include "render/row_common.h"

namespace pelvor::rowtest {

constexpr int32_t Levels = LevelsModeLevels;
constexpr int32_t Threshold = LevelsModeThreshold;

struct LevelSet {
  const char *name;
  int32_t cb, cw, mb, mw, yb, yw, kb, kw;
};

inline void PrintTo(const LevelSet &s, std::ostream *os) { *os << s.name; }

inline PreRenderData Record(const LevelSet &s, int32_t mode) {
  return PreRenderData{1.0, mode, s.cb, s.cw, s.mb, s.mw, s.yb, s.yw, s.kb, s.kw};
}

// The level sets every depth is tested with, followed by the depth's own.
inline std::vector<LevelSet> LevelSets(std::initializer_list<LevelSet> more = {}) {
  std::vector<LevelSet> sets{
      {"defaults", 0, 255, 0, 255, 0, 255, 0, 255},
      {"mixed", 0, 255, 64, 192, 0, 255, 0, 128},
      {"narrow", 10, 250, 10, 250, 10, 250, 10, 250},
      {"odd", 3, 251, 17, 33, 99, 201, 5, 77},
      {"reversed", 255, 0, 200, 50, 128, 127, 250, 3},
      {"zero_width", 100, 100, 0, 0, 255, 255, 37, 37},
      {"edges", 0, 1, 254, 255, 1, 254, 255, 254},
      {"outside_byte_range", -5, 300, 0, 255, 20, 256, -1, 128},
  };
  sets.insert(sets.end(), more);
  return sets;
}

// The paths this processor runs.
inline std::vector<RowPath> Paths() {
  std::vector<RowPath> paths{RowPath::Plain};
  for (const RowPath p : {RowPath::Avx2, RowPath::Simd128, RowPath::Avx512})
    if (RowPathAvailable(p))
      paths.push_back(p);
  return paths;
}

inline const char *Name(RowPath p) { return RowPathName(p); }
inline const char *Name(ChannelOrder o) { return o == ChannelOrder::Argb ? "argb" : "rgba"; }

// A host pixel's channels in the row's order.
template <class Pixel, class Sample> void Put(const Pixel &p, ChannelOrder order, Sample *row) {
  const Sample argb[4] = {p.alpha, p.red, p.green, p.blue};
  for (int i = 0; i < 4; ++i)
    row[i] = argb[(i + (order == ChannelOrder::Rgba ? 1 : 0)) & 3];
}

// Runs kernel(path, d, order, in, out, n) over the row in pieces of 1, 2,
// ..., 41 pixels, so that blocks and the pixels after them meet at every
// offset.
template <class Sample, class Kernel>
void ProcessInPieces(Kernel kernel, RowPath path, const PreRenderData &d, ChannelOrder order,
                     const Sample *in, Sample *out, size_t count) {
  size_t done = 0;
  for (size_t piece = 1; done < count; piece = piece % 41 + 1) {
    const size_t n = std::min(piece, count - done);
    kernel(path, d, order, in + 4 * done, out + 4 * done, n);
    done += n;
  }
}

} // namespace pelvor::rowtest
