/*
 * Moves pixels in both directions between an Image's interleaved samples and the host's rows of
 * four-sample pixels, which the packed code lays out alpha first, then red, green, blue.
 * ImageToHost and HostToImage choose depth traits (Depth8, Depth16 or DepthFloat) and then a
 * channel layout: fixed RGB or RGBA from channel 0, or any other layout read from the image. Host
 * row y is image row firstRow + y, and each row is converted on its own, over the pool's threads
 * when a pool is given. 8-bit and 16-bit RGB and RGBA on little-endian machines use whole-pixel
 * word arithmetic; every other case uses a per-sample loop. RgbLayoutFor and CopyExtraChannels
 * together give a grey image an RGB description and carry its extra channels across.
 */
#include "tools/render/plugin/host_pixels.h"

#include "host/pelvor_host.h"
#include "render/sample16.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pelvor::rendertool {

namespace {

// Per-depth sample types and the rules of the table in host_pixels.h.
struct Depth8 {
  using Sample = std::uint8_t;
  using Pixel = Pixel8;
  // The host value for a missing alpha channel, converted like any other sample; for RGB at 16
  // bits the packed path writes the same result directly as 0x8000.
  static constexpr Sample Opaque = 255;
  static std::uint8_t toHost(Sample v) { return v; }
  static Sample toFile(std::uint8_t h) { return h; }
  static SampleVector<Sample> &samples(Image &i) { return i.samples8; }
  static const SampleVector<Sample> &samples(const Image &i) { return i.samples8; }
};
struct Depth16 {
  using Sample = std::uint16_t;
  using Pixel = Pixel16;
  static constexpr Sample Opaque = 65535;
  // FileToHostLanes and HostToFileLanes below do this mapping four lanes at a time.
  static std::uint16_t toHost(Sample v) { return FileToHost16(v); }
  static Sample toFile(std::uint16_t h) { return HostToFile16(h); }
  static SampleVector<Sample> &samples(Image &i) { return i.samples16; }
  static const SampleVector<Sample> &samples(const Image &i) { return i.samples16; }
};
struct DepthFloat {
  using Sample = float;
  using Pixel = PixelFloat;
  static constexpr Sample Opaque = 1.0f;
  static float toHost(Sample v) { return v; }
  static Sample toFile(float h) { return h; }
  static SampleVector<Sample> &samples(Image &i) { return i.samplesFloat; }
  static const SampleVector<Sample> &samples(const Image &i) { return i.samplesFloat; }
};

// Runs fn(y) for every row, over the pool's threads when there is one.
template <class Fn>
void ForEachRow(std::int32_t rows, hostmodel::IteratePool *pool, Fn fn) {
  if (pool == nullptr) {
    for (std::int32_t y = 0; y < rows; ++y) fn(y);
    return;
  }
  // The captureless lambda converts to a plain function pointer and reaches fn through the context
  // pointer. Every row reports ErrNone, so fn has no way to fail a row.
  pool->run(
      rows,
      [](void *context, std::int32_t y) -> PfErr {
        (*static_cast<Fn *>(context))(y);
        return ErrNone;
      },
      &fn);
}

// Channel positions known at compile time for the common layouts (R, G, B
// and R, G, B, A from channel 0), so that the row loops compile to plain
// strided copies; Layout<0> takes them from the image.
template <int N>
struct Layout {
  static constexpr std::size_t n = N;
  static constexpr int red = 0, green = 1, blue = 2, alpha = N == 4 ? 3 : -1;
  explicit Layout(const Image &) {}
};
template <>
struct Layout<0> {
  std::size_t n;
  int red, green, blue, alpha;
  explicit Layout(const Image &i)
      : n(static_cast<std::size_t>(i.channels)), red(i.red), green(i.green), blue(i.blue),
        alpha(i.alpha) {}
};

// Whole pixels as one machine word for RGB and RGBA at 8 and 16 bits, each
// lane mapped by the rules above without leaving its bits (little-endian
// machines; the plain loops serve any other layout and machine).
template <class D, int N>
struct Packed {
  // The general form has no fast path. Callers test fast with if constexpr, so its empty functions
  // are never reached. DepthFloat has no specialisation, so float images always take the
  // per-sample loop.
  static constexpr bool fast = false;
  static void toHost(const typename D::Sample *, unsigned char *, std::int32_t) {}
  static void fromHost(const unsigned char *, typename D::Sample *, std::int32_t) {}
};

constexpr bool LittleEndian = std::endian::native == std::endian::little;

// Four 16-bit lanes: (v + 1) >> 1 in each, as (v >> 1) + (v & 1).
constexpr std::uint64_t FileToHostLanes(std::uint64_t w) {
  // The mask drops the bit each lane receives from the lane above, and adding the low bit rounds
  // half up: 65535 gives 32767 + 1 = 32768, 2 gives 1, and 1 gives 1.
  return ((w >> 1) & 0x7FFF7FFF7FFF7FFFull) + (w & 0x0001000100010001ull);
}

// Four 16-bit lanes: min(h, 32768), then 2c - (c > 16384) as c + (c - d),
// d = (c + 16383) >> 15; no step carries out of its lane.
constexpr std::uint64_t HostToFileLanes(std::uint64_t h) {
  constexpr std::uint64_t top = 0x8000800080008000ull, low = 0x7FFF7FFF7FFF7FFFull;
  // A lane is above 32768 when its top bit and some low bit are set.
  const std::uint64_t over = h & top & ((h & low) + low);
  if (over != 0) {
    // over >> 15 leaves bit 0 of each such lane, and multiplying by 0xFFFF spreads it over the
    // whole lane, which is then set to 0x8000 (32768).
    const std::uint64_t mask = (over >> 15) * 0xFFFFu;
    h = (h & ~mask) | (top & mask);
  }
  // The largest sum is 32768 + 16383 = 49151, which stays inside its lane. Bit 15 of the sum is d,
  // and it is 1 exactly when c > 16384. So 16384 gives 32768, 16385 gives 32769, and 32768 gives
  // 65535.
  const std::uint64_t d = ((h + 0x3FFF3FFF3FFF3FFFull) >> 15) & 0x0001000100010001ull;
  return h + (h - d);
}

template <int N>
struct Packed<Depth16, N> {
  // Layout<0> (N = 0) never takes this path.
  static constexpr bool fast = LittleEndian && (N == 3 || N == 4);
  // File (r, g, b[, a]) lanes from the low end; host (alpha, r, g, b). Three
  // lanes move as a 32-bit and a 16-bit access, never through memory as one
  // word, which would stall the load behind two narrower stores.
  static std::uint64_t Load16(const std::uint16_t *p) {
    if constexpr (N == 4) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    } else {
      // For three channels only six bytes are read, never past the pixel's third sample, and the
      // fourth lane stays zero.
      std::uint32_t rg;
      std::memcpy(&rg, p, 4);
      return rg | (std::uint64_t{p[2]} << 32);
    }
  }
  static void Store16(std::uint16_t *p, std::uint64_t w) {
    if constexpr (N == 4) {
      std::memcpy(p, &w, 8);
    } else {
      const auto rg = static_cast<std::uint32_t>(w);
      std::memcpy(p, &rg, 4);
      p[2] = static_cast<std::uint16_t>(w >> 32);
    }
  }
  static void toHost(const std::uint16_t *p, unsigned char *row, std::int32_t width) {
    for (std::int32_t x = 0; x < width; ++x, p += N, row += 8) {
      const std::uint64_t t = FileToHostLanes(Load16(p));
      // Rotating by one lane moves alpha from the top lane to the bottom. With three channels the
      // bottom lane gets 0x8000, the host value of an opaque alpha.
      const std::uint64_t px = N == 4 ? (t << 16) | (t >> 48) : (t << 16) | 0x8000u;
      std::memcpy(row, &px, 8);
    }
  }
  static void fromHost(const unsigned char *row, std::uint16_t *p, std::int32_t width) {
    for (std::int32_t x = 0; x < width; ++x, p += N, row += 8) {
      std::uint64_t px;
      std::memcpy(&px, row, 8);
      const std::uint64_t v = HostToFileLanes(px);
      // The reverse rotation puts alpha back on top for RGBA. For RGB the alpha lane is shifted
      // out, and Store16 writes only the low three lanes.
      Store16(p, N == 4 ? (v >> 16) | (v << 48) : v >> 16);
    }
  }
};

template <int N>
struct Packed<Depth8, N> {
  static constexpr bool fast = LittleEndian && (N == 3 || N == 4);
  static void toHost(const std::uint8_t *p, unsigned char *row, std::int32_t width) {
    for (std::int32_t x = 0; x < width; ++x, p += N, row += 4) {
      std::uint32_t w;
      if constexpr (N == 4) {
        std::memcpy(&w, p, 4);
      } else {
        std::uint16_t rg;
        std::memcpy(&rg, p, 2);
        w = rg | (std::uint32_t{p[2]} << 16);
      }
      // 8-bit samples pass unchanged, so only the order moves: bytes r, g, b, a become a, r, g, b,
      // and RGB gets alpha 255.
      const std::uint32_t px = N == 4 ? (w << 8) | (w >> 24) : (w << 8) | 0xFFu;
      std::memcpy(row, &px, 4);
    }
  }
  static void fromHost(const unsigned char *row, std::uint8_t *p, std::int32_t width) {
    for (std::int32_t x = 0; x < width; ++x, p += N, row += 4) {
      std::uint32_t px;
      std::memcpy(&px, row, 4);
      if constexpr (N == 4) {
        const std::uint32_t w = (px >> 8) | (px << 24);
        std::memcpy(p, &w, 4);
      } else {
        // The low 16 bits of px >> 8 are the host's red and green bytes, stored as the first two
        // samples; the top byte is blue.
        const auto gb = static_cast<std::uint16_t>(px >> 8);
        std::memcpy(p, &gb, 2);
        p[2] = static_cast<std::uint8_t>(px >> 24);
      }
    }
  }
};

// Returns 3 or 4 only when red, green and blue are channels 0, 1 and 2 and there are no other
// channels. RGB plus one non-alpha channel, or RGBA plus a fifth channel, takes the general path.
int LayoutOf(const Image &i) {
  if (i.red != 0 || i.green != 1 || i.blue != 2) return 0;
  if (i.channels == 3 && i.alpha < 0) return 3;
  if (i.channels == 4 && i.alpha == 3) return 4;
  return 0;
}

template <class D, int N>
void ToHost(const Image &image, std::int32_t firstRow, const HostBuffer &host,
            hostmodel::IteratePool *pool) {
  using Pixel = typename D::Pixel;
  const Layout<N> l(image);
  const auto *s = D::samples(image).data();
  ForEachRow(host.height, pool, [&](std::int32_t y) {
    // Host rows are addressed by rowBytes rather than by width, and host row y reads image row
    // firstRow + y, so the buffer can cover a band of the image.
    unsigned char *row = host.data + y * host.rowBytes;
    const typename D::Sample *p = s + static_cast<std::size_t>(firstRow + y) * image.width * l.n;
    if constexpr (Packed<D, N>::fast) {
      Packed<D, N>::toHost(p, row, image.width);
      return;
    }
    for (std::int32_t x = 0; x < image.width; ++x, p += l.n) {
      Pixel px;
      px.alpha = D::toHost(l.alpha >= 0 ? p[l.alpha] : D::Opaque);
      px.red = D::toHost(p[l.red]);
      px.green = D::toHost(p[l.green]);
      px.blue = D::toHost(p[l.blue]);
      std::memcpy(row + static_cast<std::size_t>(x) * sizeof(Pixel), &px, sizeof(Pixel));
    }
  });
}

template <class D, int N>
void FromHost(const HostBuffer &host, Image &out, std::int32_t firstRow,
              hostmodel::IteratePool *pool) {
  using Pixel = typename D::Pixel;
  const Layout<N> l(out);
  auto *s = D::samples(out).data();
  ForEachRow(host.height, pool, [&](std::int32_t y) {
    const unsigned char *row = host.data + y * host.rowBytes;
    typename D::Sample *p = s + static_cast<std::size_t>(firstRow + y) * out.width * l.n;
    if constexpr (Packed<D, N>::fast) {
      Packed<D, N>::fromHost(row, p, out.width);
      return;
    }
    for (std::int32_t x = 0; x < out.width; ++x, p += l.n) {
      Pixel px;
      std::memcpy(&px, row + static_cast<std::size_t>(x) * sizeof(Pixel), sizeof(Pixel));
      p[l.red] = D::toFile(px.red);
      p[l.green] = D::toFile(px.green);
      p[l.blue] = D::toFile(px.blue);
      // When out has no alpha channel, the host's alpha is dropped.
      if (l.alpha >= 0) p[l.alpha] = D::toFile(px.alpha);
    }
  });
}

template <class D>
void ToHostAnyLayout(const Image &image, std::int32_t firstRow, const HostBuffer &host,
                     hostmodel::IteratePool *pool) {
  switch (LayoutOf(image)) {
    case 3: ToHost<D, 3>(image, firstRow, host, pool); break;
    case 4: ToHost<D, 4>(image, firstRow, host, pool); break;
    default: ToHost<D, 0>(image, firstRow, host, pool); break;
  }
}

template <class D>
void FromHostAnyLayout(const HostBuffer &host, Image &out, std::int32_t firstRow,
                       hostmodel::IteratePool *pool) {
  switch (LayoutOf(out)) {
    case 3: FromHost<D, 3>(host, out, firstRow, pool); break;
    case 4: FromHost<D, 4>(host, out, firstRow, pool); break;
    default: FromHost<D, 0>(host, out, firstRow, pool); break;
  }
}

}  // namespace

hostmodel::PixelDepth HostDepth(SampleDepth depth) {
  switch (depth) {
    case SampleDepth::Eight: return hostmodel::PixelDepth::Eight;
    case SampleDepth::Sixteen: return hostmodel::PixelDepth::Sixteen;
    case SampleDepth::Float: return hostmodel::PixelDepth::Float;
  }
  return hostmodel::PixelDepth::Eight;
}

// The depth comes from the caller. The bytes, row stride and size come from the world's view.
HostBuffer BufferOf(hostmodel::World &world, SampleDepth depth) {
  return HostBuffer{world.bytes(), world.view().rowBytes, world.view().width,
                    world.view().height, depth};
}

void ImageToHost(const Image &image, std::int32_t firstRow, const HostBuffer &host,
                 hostmodel::IteratePool *pool) {
  switch (image.depth) {
    case SampleDepth::Eight: ToHostAnyLayout<Depth8>(image, firstRow, host, pool); break;
    case SampleDepth::Sixteen: ToHostAnyLayout<Depth16>(image, firstRow, host, pool); break;
    case SampleDepth::Float: ToHostAnyLayout<DepthFloat>(image, firstRow, host, pool); break;
  }
}

void HostToImage(const HostBuffer &host, Image &out, std::int32_t firstRow,
                 hostmodel::IteratePool *pool) {
  switch (out.depth) {
    case SampleDepth::Eight: FromHostAnyLayout<Depth8>(host, out, firstRow, pool); break;
    case SampleDepth::Sixteen: FromHostAnyLayout<Depth16>(host, out, firstRow, pool); break;
    case SampleDepth::Float: FromHostAnyLayout<DepthFloat>(host, out, firstRow, pool); break;
  }
}

// Describes an RGB or RGBA image with grey's size, depth and file details; no samples are
// allocated here. Channels other than grey.red and grey.alpha follow as extras, in their order,
// with their names (blank where grey has none). For example, grey channels Y, A, Z with red 0 and
// alpha 1 give R, G, B, A, Z.
Image RgbLayoutFor(const Image &grey) {
  Image out;
  out.width = grey.width;
  out.height = grey.height;
  out.depth = grey.depth;
  out.writeType = grey.writeType;
  out.fileFormat = grey.fileFormat;
  out.fileInfo = grey.fileInfo;
  out.channels = grey.alpha >= 0 ? 4 : 3;
  out.red = 0;
  out.green = 1;
  out.blue = 2;
  out.alpha = grey.alpha >= 0 ? 3 : -1;
  out.channelNames = {"R", "G", "B"};
  if (out.alpha >= 0) out.channelNames.push_back("A");
  for (int c = 0; c < grey.channels; ++c) {
    if (c == grey.red || c == grey.alpha) continue;
    ++out.channels;
    out.channelNames.push_back(c < static_cast<int>(grey.channelNames.size()) ? grey.channelNames[c] : "");
  }
  return out;
}

// Copies the extras that RgbLayoutFor appended, skipping the same two channels in the same order.
// rgb must already hold samples of grey's size and depth. When there are no extras it returns at
// once.
void CopyExtraChannels(const Image &grey, Image &rgb) {
  const int first = rgb.alpha >= 0 ? 4 : 3;
  if (rgb.channels == first) return;
  const std::size_t pixels = static_cast<std::size_t>(grey.width) * static_cast<std::size_t>(grey.height);
  const auto copy = [&](const auto &from, auto &to) {
    for (std::size_t p = 0; p < pixels; ++p) {
      int k = first;
      for (int c = 0; c < grey.channels; ++c) {
        if (c == grey.red || c == grey.alpha) continue;
        // For the Y, A, Z example this copies channel 2 of each grey pixel to channel 4 of the RGB
        // pixel.
        to[p * static_cast<std::size_t>(rgb.channels) + static_cast<std::size_t>(k++)] =
            from[p * static_cast<std::size_t>(grey.channels) + static_cast<std::size_t>(c)];
      }
    }
  };
  switch (grey.depth) {
    case SampleDepth::Eight: copy(grey.samples8, rgb.samples8); break;
    case SampleDepth::Sixteen: copy(grey.samples16, rgb.samples16); break;
    case SampleDepth::Float: copy(grey.samplesFloat, rgb.samplesFloat); break;
  }
}

}  // namespace pelvor::rendertool
