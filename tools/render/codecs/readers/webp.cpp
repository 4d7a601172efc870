// WebP stills through libwebp, the format's own library, which gives
// colour as stored beside a straight alpha. Animations are refused: their
// first frame alone is not the file's picture.
#include "tools/render/codecs/readers/own_readers.h"
#include "tools/render/codecs/tiff_file.h"

#include <webp/decode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pelvor::rendertool {

namespace {

bool ReadWhole(const char *path, std::uint64_t limit, std::vector<unsigned char> *bytes, std::string *error) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  unsigned char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (bytes->size() + n > limit) {
      std::fclose(f);
      *error = "the file is larger than an image within --max-pixels can be";
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) *error = "read error";
  return !failed;
}

}  // namespace

bool ReadWebp(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error) {
  std::vector<unsigned char> bytes;
  // A WebP holds at most its pixels as 8-bit RGBA and a little more.
  if (!ReadWhole(path, maxPixels * 4 + (1 << 20), &bytes, error)) return false;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    *error = "not a WebP file, or a damaged one";
    return false;
  }
  if (features.has_animation) {
    *error = "animated WebP files are not read";
    return false;
  }
  if (const std::string problem = SizeProblem(unsigned(features.width), unsigned(features.height), maxPixels);
      !problem.empty()) {
    *error = problem;
    return false;
  }
  const int channels = features.has_alpha ? 4 : 3;
  decoded->description = OIIO::ImageSpec(features.width, features.height, channels, OIIO::TypeDesc::UINT8);
  decoded->description.alpha_channel = features.has_alpha ? 3 : -1;
  decoded->formatName = "webp";
  decoded->pixels.resize(decoded->description.image_bytes());
  const int stride = features.width * channels;
  const std::size_t size = decoded->pixels.size();
  const std::uint8_t *done =
      features.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), decoded->pixels.data(), size, stride)
                         : WebPDecodeRGBInto(bytes.data(), bytes.size(), decoded->pixels.data(), size, stride);
  if (done == nullptr) {
    *error = "the WebP data is damaged";
    return false;
  }
  return true;
}

}  // namespace pelvor::rendertool
