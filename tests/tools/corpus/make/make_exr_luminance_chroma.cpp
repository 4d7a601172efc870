// Makes files/made-exr-luminance-chroma.exr: a 16x8 OpenEXR luminance/chroma
// image with alpha (channels Y, RY, BY, A; RY and BY at half resolution
// both ways), its data window at (2,2) inside a 20x12 display window, colours
// running across and down and alpha across.
//   g++ -std=c++20 make_exr_luminance_chroma.cpp -o /tmp/make-exr $(pkg-config --cflags --libs OpenEXR)
//   /tmp/make-exr ../files/made-exr-luminance-chroma.exr
#include <ImfHeader.h>
#include <ImfRgbaFile.h>

#include <cstdio>
#include <exception>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.exr\n", argv[0]);
    return 2;
  }
  // The pixels held for the whole display window, so that the frame buffer
  // starts at its (0, 0) and addresses the data window's pixels inside it.
  constexpr int X0 = 2, Y0 = 2, W = 16, H = 8, DisplayW = 20, DisplayH = 12;
  try {
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(DisplayW - 1, DisplayH - 1));
    const Imath::Box2i data(Imath::V2i(X0, Y0), Imath::V2i(X0 + W - 1, Y0 + H - 1));
    Imf::Header header(display, data);
    header.compression() = Imf::ZIP_COMPRESSION;
    std::vector<Imf::Rgba> pixels(static_cast<std::size_t>(DisplayW) * DisplayH);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const float u = static_cast<float>(x) / (W - 1);
        const float v = static_cast<float>(y) / (H - 1);
        pixels[static_cast<std::size_t>(Y0 + y) * DisplayW + static_cast<std::size_t>(X0 + x)] =
            Imf::Rgba(1.5f * u, 0.1f + 0.8f * v, 1.0f - 0.7f * u * v, 0.25f + 0.75f * u);
      }
    }
    Imf::RgbaOutputFile out(argv[1], header, Imf::WRITE_YCA);
    out.setFrameBuffer(pixels.data(), 1, DisplayW);
    out.writePixels(H);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
