// World: an image buffer owned by the host, at 8-bit, 16-bit or float depth,
// with the EffectWorld view that the plug-in is handed.
//
// The buffer holds exactly rowBytes * height bytes (none when either is not
// positive), so the declared geometry may be anything, even rows shorter than
// width * pixel size; the host's own iteration checks the declared geometry
// against the buffer before touching a pixel. A test may change the view's
// fields afterwards (rowBytes, width, height, extentHint, format) to play an
// odd host; read()/write() are checked against the buffer and throw
// std::out_of_range outside it.
//
//   World in(PixelDepth::Eight, 100, 50);            // rowBytes 400
//   World out(PixelDepth::Eight, 100, 50, 404);      // padded rows
//   in.write(3, 4, Pixel8{255, 10, 20, 30});
//   Pixel8 p = out.read<Pixel8>(3, 4);
//   host.renderFrame(in, out);
//
// Every World registers its view, so the host recognises views it made
// (findWorld) and refuses anything else. Movable, not copyable.
#pragma once

#include "host/pelvor_host.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace pelvor::hostmodel {

enum class PixelDepth { Eight, Sixteen, Float };

std::int32_t pixelSize(PixelDepth depth);  // 4, 8 or 16 bytes
PixelFormat formatOf(PixelDepth depth);    // "argb", "ae16", "ae32"
std::optional<PixelDepth> depthOf(PixelFormat format);

// What the host knows of a registered view: its own buffer.
struct WorldBuffer {
  unsigned char *bytes = nullptr;
  std::size_t size = 0;
  PixelDepth depth = PixelDepth::Eight;
};
std::optional<WorldBuffer> findWorld(const EffectWorld *view);

class World {
 public:
  // rowBytes < 0 means width * pixel size.
  World(PixelDepth depth, std::int32_t width, std::int32_t height, std::int32_t rowBytes = -1);
  ~World();
  World(World &&other) noexcept;
  World &operator=(World &&other) noexcept;
  World(const World &) = delete;
  World &operator=(const World &) = delete;

  PixelDepth depth() const;
  EffectWorld &view();
  const EffectWorld &view() const;
  EffectWorld *get();
  const EffectWorld *get() const;
  unsigned char *bytes();
  const unsigned char *bytes() const;
  std::size_t byteSize() const;

  // Byte offset of pixel (x, y) by the view's geometry; throws when the pixel
  // does not lie wholly in the buffer.
  std::size_t offsetOf(std::int32_t x, std::int32_t y, std::size_t pixelBytes) const;

  template <class P>
  P read(std::int32_t x, std::int32_t y) const {
    P p{};
    std::memcpy(&p, bytes() + offsetOf(x, y, sizeof(P)), sizeof(P));
    return p;
  }
  template <class P>
  void write(std::int32_t x, std::int32_t y, const P &p) {
    std::memcpy(bytes() + offsetOf(x, y, sizeof(P)), &p, sizeof(P));
  }
  // Writes p at every pixel of the declared width x height that the buffer holds.
  template <class P>
  void fill(const P &p) {
    for (std::int32_t y = 0; y < view().height; ++y) {
      for (std::int32_t x = 0; x < view().width; ++x) {
        if (holds(x, y, sizeof(P))) write(x, y, p);
      }
    }
  }
  bool holds(std::int32_t x, std::int32_t y, std::size_t pixelBytes) const;

  struct Backing;

 private:
  void unregister();
  std::unique_ptr<Backing> backing_;
};

}  // namespace pelvor::hostmodel
