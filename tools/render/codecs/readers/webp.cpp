// WebP stills through libwebp, the format's own library, which gives
// colour as stored beside a straight alpha. Animations are refused: their
// first frame alone is not the file's picture.
#include "tools/render/codecs/readers/own_readers.h"
#include "tools/render/codecs/tiff_file.h"

#include <webp/decode.h>

namespace pelvor::rendertool {

bool ReadWebp(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error) {
  std::vector<unsigned char> bytes;
  // A WebP holds at most its pixels as 8-bit RGBA and a little more.
  const std::uint64_t limit = maxPixels * 4 + (1 << 20);
  if (!ReadFileBytes(path, limit, &bytes, error)) return false;
  if (bytes.size() > limit) {
    *error = "the file is larger than an image within --max-pixels can be";
    return false;
  }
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
