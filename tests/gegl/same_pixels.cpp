// Compares the decoded pixels of two image files exactly: the same width,
// height, channel count and sample type, and the same bytes in every
// sample (so float -0 differs from 0, and only identical not-a-numbers are
// equal). Samples are read as stored: alpha is never associated or
// dissociated on the way.
//   pelvor_same_pixels A B    exit 0: identical; 1: they differ (the first
//                             difference is printed); 2: a file cannot be read
#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Image {
  OIIO::ImageSpec layout;
  std::vector<unsigned char> data;
};

bool Read(const char *path, Image &image) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, OIIO::geterror().c_str());
    return false;
  }
  image.layout = in->spec_dimensions(0);
  image.data.resize(image.layout.image_bytes());
  if (!in->read_image(0, 0, 0, image.layout.nchannels, image.layout.format, image.data.data())) {
    std::fprintf(stderr, "cannot read %s: %s\n", path, in->geterror().c_str());
    return false;
  }
  return true;
}

std::string Shape(const OIIO::ImageSpec &s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + ", " +
         std::to_string(s.nchannels) + " channels of " + s.format.c_str();
}

// The samples of one pixel as text, in the file's own type.
std::string PixelText(const Image &image, size_t pixel) {
  const size_t size = image.layout.format.size();
  std::string text;
  for (int c = 0; c < image.layout.nchannels; ++c) {
    const unsigned char *p = image.data.data() + (pixel * image.layout.nchannels + c) * size;
    float value = 0.0f;
    OIIO::convert_pixel_values(image.layout.format, p, OIIO::TypeDesc::FLOAT, &value, 1);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%.9g", c == 0 ? "" : " ", static_cast<double>(value));
    text += buf;
  }
  return text;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s A B\n", argv[0]);
    return 2;
  }
  Image a, b;
  if (!Read(argv[1], a) || !Read(argv[2], b))
    return 2;
  if (a.layout.width != b.layout.width || a.layout.height != b.layout.height ||
      a.layout.nchannels != b.layout.nchannels || a.layout.format != b.layout.format) {
    std::printf("%s is %s, %s is %s\n", argv[1], Shape(a.layout).c_str(), argv[2],
                Shape(b.layout).c_str());
    return 1;
  }
  const size_t pixelBytes = a.layout.pixel_bytes();
  for (size_t i = 0; i < a.data.size(); ++i) {
    if (a.data[i] != b.data[i]) {
      const size_t pixel = i / pixelBytes;
      const size_t width = static_cast<size_t>(a.layout.width);
      std::printf("pixel (%zu, %zu) differs: %s against %s\n", pixel % width, pixel / width,
                  PixelText(a, pixel).c_str(), PixelText(b, pixel).c_str());
      return 1;
    }
  }
  return 0;
}
