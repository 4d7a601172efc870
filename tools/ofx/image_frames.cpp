/*
 * Converts between pelvor-render's interleaved Image and the host's four-sample RGBA Frame. In an
 * Image, red, green, blue and alpha are channel indexes, and alpha is below zero when there is
 * none. ReadFileFrame reads the file and gathers each pixel's RGBA through ToFrame. WriteFileFrame
 * builds an output image the size of the render window, with the input's layout or an RGB one for
 * grey input. FromFrame fills it from the input's window, then overwrites colour and alpha with
 * the plug-in's pixels. The templates pick the sample vector by sample size, so T must match the
 * image's depth.
 */
#include "tools/ofx/image_frames.h"

#include <cstring>

#include "tools/render/plugin/host_pixels.h"
#include "tools/render/codecs/image_file.h"

namespace pelvor::ofxhost {

namespace rt = pelvor::rendertool;

namespace {

Depth FrameDepth(rt::SampleDepth d) {
  switch (d) {
    case rt::SampleDepth::Eight: return Depth::Byte;
    case rt::SampleDepth::Sixteen: return Depth::Short;
    case rt::SampleDepth::Float: return Depth::Float;
  }
  // Reached only for a value outside the three enumerators.
  return Depth::Byte;
}

// Sample type T of the image's one filled vector.
template <class T>
T *Samples(rt::Image &image) {
  // sizeof(T) alone decides: 1 selects 8-bit samples, 2 selects 16-bit, and anything else selects
  // float.
  if constexpr (sizeof(T) == 1) return image.samples8.data();
  else if constexpr (sizeof(T) == 2) return image.samples16.data();
  else return image.samplesFloat.data();
}
template <class T>
const T *Samples(const rt::Image &image) {
  // Reuses the non-const overload and hands the pointer back as const.
  return Samples<T>(const_cast<rt::Image &>(image));
}

template <class T>
void ToFrame(const rt::Image &image, Frame &frame, T opaque) {
  const T *in = Samples<T>(image);
  const std::size_t ch = static_cast<std::size_t>(image.channels);
  const std::size_t n = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  for (std::size_t i = 0; i < n; ++i) {
    const T *p = in + i * ch;
    // Without alpha the pixel gets opaque, which callers pass as the type's maximum: 255, 65535 or
    // 1.0.
    T px[4] = {p[image.red], p[image.green], p[image.blue], image.alpha >= 0 ? p[image.alpha] : opaque};
    // The frame comes from MakeFrame with rows of exactly four samples per pixel, so pixel i
    // starts at i*4 samples.
    std::memcpy(frame.bytes.data() + i * sizeof px, px, sizeof px);
  }
}

// out (window-sized, out's channel layout) from the input's window, with
// red, green, blue and alpha from pixels.
template <class T>
void FromFrame(const rt::Image &input, const Rect &w, const Frame &pixels, rt::Image &out) {
  const T *in = Samples<T>(input);
  T *o = Samples<T>(out);
  const std::size_t ich = static_cast<std::size_t>(input.channels);
  const std::size_t och = static_cast<std::size_t>(out.channels);
  for (std::int32_t y = 0; y < w.height; ++y) {
    for (std::int32_t x = 0; x < w.width; ++x) {
      // The window's x and y count from the input's top left, in whole input rows.
      const T *src = in + ((static_cast<std::size_t>(w.y + y) * static_cast<std::size_t>(input.width)) +
                           static_cast<std::size_t>(w.x + x)) * ich;
      T *dst = o + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w.width) + static_cast<std::size_t>(x)) * och;
      if (!input.grey()) {
        // The output has the same layout as the input, so the whole pixel is copied and only
        // colour and alpha are overwritten below.
        std::memcpy(dst, src, ich * sizeof(T));
      } else {
        // A grey input's extra channels follow R, G, B (and A) in order.
        std::size_t k = out.alpha >= 0 ? 4 : 3;
        for (std::size_t c = 0; c < ich; ++c) {
          if (static_cast<int>(c) != input.red && static_cast<int>(c) != input.alpha) dst[k++] = src[c];
        }
      }
      T px[4];
      // pixels is the size of the window, so its row y and column x match this window position.
      std::memcpy(px, pixels.row(y) + static_cast<std::size_t>(x) * sizeof px, sizeof px);
      dst[out.red] = px[0];
      dst[out.green] = px[1];
      dst[out.blue] = px[2];
      if (out.alpha >= 0) dst[out.alpha] = px[3];
    }
  }
}

}  // namespace

FileFrame ReadFileFrame(const std::filesystem::path &path, std::optional<rt::SampleDepth> forced) {
  rt::CheckInputFile(path);
  FileFrame f;
  f.image = rt::ReadImage(path, forced);
  // The frame takes the file's depth after any forcing, so the ToFrame sample type chosen below
  // matches it.
  f.frame = MakeFrame(f.image.width, f.image.height, FrameDepth(f.image.depth));
  switch (f.image.depth) {
    case rt::SampleDepth::Eight: ToFrame<std::uint8_t>(f.image, f.frame, 255); break;
    case rt::SampleDepth::Sixteen: ToFrame<std::uint16_t>(f.image, f.frame, 65535); break;
    case rt::SampleDepth::Float: ToFrame<float>(f.image, f.frame, 1.0f); break;
  }
  return f;
}

void WriteFileFrame(const std::filesystem::path &target, const rt::Image &input, const Rect &window,
                    const Frame &pixels) {
  // Grey input gets RgbLayoutFor's layout. Otherwise out copies the input's layout and file
  // fields, and its pixel storage is sized to the window by allocate.
  rt::Image out = input.grey() ? rt::RgbLayoutFor(input) : rt::Image{};
  if (!input.grey()) {
    out.channels = input.channels;
    out.red = input.red;
    out.green = input.green;
    out.blue = input.blue;
    out.alpha = input.alpha;
    out.depth = input.depth;
    out.writeType = input.writeType;
    out.channelNames = input.channelNames;
    out.fileFormat = input.fileFormat;
    out.fileInfo = input.fileInfo;
  }
  out.width = window.width;
  out.height = window.height;
  out.allocate();
  switch (input.depth) {
    case rt::SampleDepth::Eight: FromFrame<std::uint8_t>(input, window, pixels, out); break;
    case rt::SampleDepth::Sixteen: FromFrame<std::uint16_t>(input, window, pixels, out); break;
    case rt::SampleDepth::Float: FromFrame<float>(input, window, pixels, out); break;
  }
  rt::WriteImage(target, out);
}

}  // namespace pelvor::ofxhost
