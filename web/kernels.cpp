// The effect for the browser page: the row kernels and the PNG decoder
// behind a C interface of plain numbers and heap offsets, built to a
// stand-alone WebAssembly module (kernels.wasm) that kernels.js loads.
//
// A thin adapter: file samples are laid out as the kernels want them (grey
// spread to red, green and blue; no alpha made opaque) and back as
// pelvor-render writes them (grey comes back as RGB), a block of pixels at a
// time. All the arithmetic of the effect is the kernels'.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "render/colour_model.h"
#include "render/pre_render_data.h"
#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"
#include "render/sample16.h"

#define PELVOR_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

using pelvor::ChannelOrder;
using pelvor::PreRenderData;

// levels: mode, then cyan black, cyan white, magenta black, magenta white,
// yellow black, yellow white, key black, key white.
PreRenderData Record(const int32_t *levels) {
  return PreRenderData{1.0,       levels[0], levels[1], levels[2], levels[3],
                       levels[4], levels[5], levels[6], levels[7], levels[8]};
}

// Pixels per block: the scratch rows live on the stack.
constexpr std::size_t Block = 512;

template <class Sample> constexpr Sample Opaque();
template <> constexpr uint8_t Opaque<uint8_t>() { return 255; }
template <> constexpr uint16_t Opaque<uint16_t>() { return 65535; }

// count pixels of Channels samples (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) to
// RGBA.
template <int Channels, class Sample>
void ToRgba(const Sample *in, Sample *rgba, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, in += Channels, rgba += 4) {
    constexpr bool grey = Channels < 3;
    rgba[0] = in[0];
    rgba[1] = in[grey ? 0 : 1];
    rgba[2] = in[grey ? 0 : 2];
    rgba[3] = Channels == 2 ? in[1] : Channels == 4 ? in[3] : Opaque<Sample>();
  }
}

// RGBA to RGB (OutChannels 3) or RGBA (4).
template <int OutChannels, class Sample>
void FromRgba(const Sample *rgba, Sample *out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, rgba += 4, out += OutChannels)
    for (int c = 0; c < OutChannels; ++c) out[c] = rgba[c];
}

// rows(rgba, n) over every pixel, a block at a time through RGBA scratch.
template <int Channels, class Sample, class Rows>
void RenderBlocks(const Sample *in, Sample *out, std::size_t pixels, Rows rows) {
  constexpr int OutChannels = Channels == 2 || Channels == 4 ? 4 : 3;
  alignas(16) Sample rgba[Block * 4];
  for (std::size_t done = 0; done < pixels; done += Block) {
    const std::size_t n = std::min(Block, pixels - done);
    ToRgba<Channels>(in + done * Channels, rgba, n);
    rows(rgba, rgba, n);
    FromRgba<OutChannels>(rgba, out + done * OutChannels, n);
  }
}

// RenderBlocks for the image's channel count; RGBA goes straight through.
template <class Sample, class Rows>
void Render(int channels, const Sample *in, Sample *out, std::size_t pixels, Rows rows) {
  switch (channels) {
    case 1: RenderBlocks<1>(in, out, pixels, rows); break;
    case 2: RenderBlocks<2>(in, out, pixels, rows); break;
    case 3: RenderBlocks<3>(in, out, pixels, rows); break;
    default: rows(in, out, pixels); break;
  }
}

bool ValidLayout(int bits, int channels) {
  return (bits == 8 || bits == 16) && channels >= 1 && channels <= 4;
}

// each(rgba, n) over every pixel as RGBA, a block at a time.
template <class Sample, class Each>
void ForEachRgba(int channels, const Sample *in, std::size_t pixels, Each each) {
  if (channels == 4) {
    each(in, pixels);
    return;
  }
  alignas(16) Sample rgba[Block * 4];
  for (std::size_t done = 0; done < pixels; done += Block) {
    const std::size_t n = std::min(Block, pixels - done);
    const Sample *from = in + done * static_cast<std::size_t>(channels);
    switch (channels) {
      case 1: ToRgba<1>(from, rgba, n); break;
      case 2: ToRgba<2>(from, rgba, n); break;
      default: ToRgba<3>(from, rgba, n); break;
    }
    each(rgba, n);
  }
}

// The 8-bit inks by table, filled once from the effect's own conversion:
// a colour ink depends only on m = max(r, g, b) and m less the channel, the
// key only on m.
struct InkTable8 {
  uint8_t colour[256][256]; // [m][m - channel]
  uint8_t key[256];         // [m]
  InkTable8() {
    for (int m = 0; m < 256; ++m) {
      for (int d = 0; d <= m; ++d) {
        const auto c = static_cast<uint8_t>(m - d), full = static_cast<uint8_t>(m);
        colour[m][d] = pelvor::RgbToCmyk8(Pixel8{255, c, full, full}).cyan;
      }
      key[m] = pelvor::RgbToCmyk8(Pixel8{255, static_cast<uint8_t>(m), 0, 0}).key;
    }
  }
};

// Counts, cyan, magenta, yellow and key, 256 each, twice: neighbours often
// share bins, so even and odd pixels count apart (no increment waits for the
// one before) and the two are summed at the end.
using InkCounts = uint32_t[2][1024];

// Adds each visible pixel's inks to counts. Pixels of alpha 0 show nothing
// and are not counted.
void AddInks(const uint8_t *rgba, std::size_t n, InkCounts &counts) {
  static const InkTable8 table;
  for (std::size_t i = 0; i < n; ++i, rgba += 4) {
    if (rgba[3] == 0) continue;
    uint32_t *c = counts[i & 1];
    const int m = std::max(rgba[0], std::max(rgba[1], rgba[2]));
    const uint8_t *row = table.colour[m];
    ++c[row[m - rgba[0]]];
    ++c[256 + row[m - rgba[1]]];
    ++c[512 + row[m - rgba[2]]];
    ++c[768 + table.key[m]];
  }
}

// 16-bit inks (0..32768) to the nearest of 256 bins.
void AddInks(const uint16_t *rgba, std::size_t n, InkCounts &counts) {
  using pelvor::FileToHost16;
  const auto bin = [](uint32_t ink) { return (ink * 255u + 16384u) / 32768u; };
  for (std::size_t i = 0; i < n; ++i, rgba += 4) {
    if (rgba[3] == 0) continue;
    const pelvor::Cmyk16 c = pelvor::RgbToCmyk16(Pixel16{
        FileToHost16(rgba[3]), FileToHost16(rgba[0]), FileToHost16(rgba[1]), FileToHost16(rgba[2])});
    uint32_t *to = counts[i & 1];
    ++to[bin(c.cyan)];
    ++to[256 + bin(c.magenta)];
    ++to[512 + bin(c.yellow)];
    ++to[768 + bin(c.key)];
  }
}

// The nearest 8-bit value of each 16-bit sample, for the screen.
struct ScreenTable16 {
  uint8_t nearest[65536];
  ScreenTable16() {
    for (uint32_t v = 0; v < 65536; ++v) nearest[v] = static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
  }
};

} // namespace

PELVOR_EXPORT void *pelvor_alloc(uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }
PELVOR_EXPORT void pelvor_free(void *p) { std::free(p); }

// The row kernels as they are, for the equality tests: count pixels of four
// samples in the given ChannelOrder (0 ARGB, 1 RGBA) from in to out.
PELVOR_EXPORT void pelvor_row8(const int32_t *levels, int32_t order, const uint8_t *in,
                               uint8_t *out, uint32_t count) {
  pelvor::ProcessRow8(Record(levels), static_cast<ChannelOrder>(order), in, out, count);
}
PELVOR_EXPORT void pelvor_row16(const int32_t *levels, int32_t order, const uint16_t *in,
                                uint16_t *out, uint32_t count) {
  pelvor::ProcessRow16(Record(levels), static_cast<ChannelOrder>(order), in, out, count);
}
PELVOR_EXPORT void pelvor_row16_full_range(const int32_t *levels, int32_t order,
                                           const uint16_t *in, uint16_t *out, uint32_t count) {
  pelvor::ProcessRow16FullRange(Record(levels), static_cast<ChannelOrder>(order), in, out, count);
}
PELVOR_EXPORT void pelvor_row_float(const int32_t *levels, int32_t order, const float *in,
                                    float *out, uint32_t count) {
  pelvor::ProcessRowFloat(Record(levels), static_cast<ChannelOrder>(order), in, out, count);
}

// A decoded image (bits 8 or 16, channels 1..4, interleaved; 16-bit samples
// 0..65535) through the effect as pelvor-render renders that file: out gets
// RGB for grey and RGB, RGBA for grey+alpha and RGBA. Returns 0, or -1 for a
// layout it does not take.
PELVOR_EXPORT int32_t pelvor_render(const int32_t *levels, int32_t bits, int32_t channels,
                                    const void *in, void *out, uint32_t pixels) {
  if (!ValidLayout(bits, channels)) return -1;
  const PreRenderData d = Record(levels);
  if (bits == 8)
    Render(channels, static_cast<const uint8_t *>(in), static_cast<uint8_t *>(out), pixels,
           [&](const uint8_t *from, uint8_t *to, std::size_t n) {
             pelvor::ProcessRow8(d, ChannelOrder::Rgba, from, to, n);
           });
  else
    Render(channels, static_cast<const uint16_t *>(in), static_cast<uint16_t *>(out), pixels,
           [&](const uint16_t *from, uint16_t *to, std::size_t n) {
             pelvor::ProcessRow16FullRange(d, ChannelOrder::Rgba, from, to, n);
           });
  return 0;
}

// Per-ink histograms of an image (layout as for pelvor_render): bins holds
// 4 x 256 counts, cyan, magenta, yellow, key, added to. Pixels of alpha 0
// are not counted: they show nothing.
PELVOR_EXPORT int32_t pelvor_histograms(int32_t bits, int32_t channels, const void *in,
                                        uint32_t pixels, uint32_t *bins) {
  if (!ValidLayout(bits, channels)) return -1;
  InkCounts counts{};
  if (bits == 8)
    ForEachRgba(channels, static_cast<const uint8_t *>(in), pixels,
                [&](const uint8_t *rgba, std::size_t n) { AddInks(rgba, n, counts); });
  else
    ForEachRgba(channels, static_cast<const uint16_t *>(in), pixels,
                [&](const uint16_t *rgba, std::size_t n) { AddInks(rgba, n, counts); });
  for (int b = 0; b < 1024; ++b) bins[b] += counts[0][b] + counts[1][b];
  return 0;
}

// An image as 8-bit RGBA for the screen (16-bit samples to the nearest
// 8-bit value). Display only: never saved.
PELVOR_EXPORT int32_t pelvor_display(int32_t bits, int32_t channels, const void *in,
                                     uint32_t pixels, uint8_t *rgba) {
  if (!ValidLayout(bits, channels)) return -1;
  std::size_t done = 0;
  if (bits == 8) {
    ForEachRgba(channels, static_cast<const uint8_t *>(in), pixels,
                [&](const uint8_t *from, std::size_t n) {
                  std::copy(from, from + 4 * n, rgba + 4 * done);
                  done += n;
                });
  } else {
    ForEachRgba(channels, static_cast<const uint16_t *>(in), pixels,
                [&](const uint16_t *from, std::size_t n) {
                  static const ScreenTable16 table;
                  uint8_t *to = rgba + 4 * done;
                  for (std::size_t i = 0; i < 4 * n; ++i) to[i] = table.nearest[from[i]];
                  done += n;
                });
  }
  return 0;
}
