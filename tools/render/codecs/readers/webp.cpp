// WebP stills through libwebp, the format's own library, which gives
// colour as stored beside a straight alpha. Animations are refused: their
// first frame alone is not the file's picture. The file's Exif, XMP and
// ICC profile go into the description, as OpenImageIO's readers put them,
// so that orientation, resolution and description travel to the output.
#include "tools/render/codecs/readers/own_readers.h"
#include "tools/render/codecs/tiff_file.h"

#include <OpenImageIO/tiffutils.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace pelvor::rendertool {

namespace {

// The EXIF, XMP and ICCP chunks of a WebP file (their order in the file
// does not matter). A chunk that does not decode is left out: the pixels
// do not depend on it.
void DescribeMetadata(const std::vector<unsigned char> &bytes, OIIO::ImageSpec *description) {
  const WebPData data{bytes.data(), bytes.size()};
  const std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer *)> demux(WebPDemux(&data), &WebPDemuxDelete);
  if (demux == nullptr) return;
  const std::uint32_t flags = WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS);
  const auto chunk = [&](const char *fourcc, std::uint32_t flag, auto &&take) {
    WebPChunkIterator it;
    if ((flags & flag) == 0 || WebPDemuxGetChunk(demux.get(), fourcc, 1, &it) == 0) return;
    take(it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  };
  chunk("EXIF", EXIF_FLAG, [&](const std::uint8_t *at, std::size_t size) {
    // Some writers keep JPEG's "Exif\0\0" ahead of the TIFF header.
    if (size >= 6 && std::memcmp(at, "Exif\0\0", 6) == 0) {
      at += 6;
      size -= 6;
    }
    OIIO::decode_exif(OIIO::cspan<std::uint8_t>(at, static_cast<std::ptrdiff_t>(size)), *description);
  });
  chunk("XMP ", XMP_FLAG, [&](const std::uint8_t *at, std::size_t size) {
    OIIO::decode_xmp(OIIO::string_view(reinterpret_cast<const char *>(at), size), *description);
  });
  chunk("ICCP", ICCP_FLAG, [&](const std::uint8_t *at, std::size_t size) {
    if (size == 0 || size > std::size_t{1} << 24) return;
    description->attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(size)), at);
  });
}

}  // namespace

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
  DescribeMetadata(bytes, &decoded->description);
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
