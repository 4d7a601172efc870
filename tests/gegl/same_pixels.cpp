// Compares the decoded pixels of two image files exactly: the same width,
// height, channel count and sample type, and the same bytes in every
// sample (so float -0 differs from 0, and only identical not-a-numbers are
// equal). Samples are read as stored: alpha is never associated or
// dissociated on the way.
//   pelvor_same_pixels A B [A B]...
//       exit 0: each pair identical; 1: a pair differs (its first difference
//       is printed); 2: a file cannot be read
//   pelvor_same_pixels --each A B [A B]...
//       prints "same A B" or "differ A B" for every pair; exit 0 unless a
//       file cannot be read (2)
// One run takes many pairs, since loading the image library is most of
// the time a comparison takes.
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

// The first difference between a and b as one line, or "" when they hold
// the same samples.
std::string Difference(const Image &a, const Image &b) {
  if (a.layout.width != b.layout.width || a.layout.height != b.layout.height ||
      a.layout.nchannels != b.layout.nchannels || a.layout.format != b.layout.format)
    return "one is " + Shape(a.layout) + ", the other " + Shape(b.layout);
  const size_t pixelBytes = a.layout.pixel_bytes();
  for (size_t i = 0; i < a.data.size(); ++i) {
    if (a.data[i] != b.data[i]) {
      const size_t pixel = i / pixelBytes;
      const size_t width = static_cast<size_t>(a.layout.width);
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
             ") differs: " + PixelText(a, pixel) + " against " + PixelText(b, pixel);
    }
  }
  return "";
}

} // namespace

int main(int argc, char **argv) {
  const bool each = argc > 1 && std::string(argv[1]) == "--each";
  const int first = each ? 2 : 1;
  if (argc - first < 2 || (argc - first) % 2 != 0) {
    std::fprintf(stderr, "usage: %s [--each] A B [A B]...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = first; i + 1 < argc; i += 2) {
    Image a, b;
    if (!Read(argv[i], a) || !Read(argv[i + 1], b))
      return 2;
    const std::string diff = Difference(a, b);
    if (each) {
      std::printf("%s %s %s\n", diff.empty() ? "same" : "differ", argv[i], argv[i + 1]);
    } else if (!diff.empty()) {
      std::printf("%s and %s: %s\n", argv[i], argv[i + 1], diff.c_str());
      status = 1;
    }
  }
  return status;
}
