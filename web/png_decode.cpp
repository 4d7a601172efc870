// PNG files decoded in the page's WebAssembly module by stb_image (Debian's
// libstb-dev), which reads the samples as stored: no gamma, no colour
// profile, 16-bit samples kept at 16 bits, palettes expanded to RGB (and
// alpha when the palette has it), low bit depths scaled to 8 bits.
#include <cstdint>
#include <cstring>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_IMPLEMENTATION
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
#include <stb_image.h>
#pragma clang diagnostic pop

#define PELVOR_EXPORT extern "C" __attribute__((used, visibility("default")))

// info: width, height, channels (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA), bits
// (8 or 16). Returns 0, or -1 when the data is not a PNG stb_image reads.
PELVOR_EXPORT int32_t pelvor_png_info(const uint8_t *data, uint32_t size, int32_t *info) {
  if (size > INT32_MAX) return -1;
  int width = 0, height = 0, channels = 0;
  const int n = static_cast<int>(size);
  if (!stbi_info_from_memory(data, n, &width, &height, &channels)) return -1;
  info[0] = width;
  info[1] = height;
  info[2] = channels;
  info[3] = stbi_is_16_bit_from_memory(data, n) ? 16 : 8;
  return 0;
}

// The samples, interleaved, in a block the caller frees with pelvor_free;
// info as for pelvor_png_info. Null on failure (pelvor_decode_error says
// why).
PELVOR_EXPORT void *pelvor_png_decode(const uint8_t *data, uint32_t size, int32_t *info) {
  if (pelvor_png_info(data, size, info) != 0) return nullptr;
  int width = 0, height = 0, channels = 0;
  const int n = static_cast<int>(size);
  void *pixels = info[3] == 16 ? static_cast<void *>(stbi_load_16_from_memory(data, n, &width, &height, &channels, 0))
                               : static_cast<void *>(stbi_load_from_memory(data, n, &width, &height, &channels, 0));
  if (pixels == nullptr) return nullptr;
  info[0] = width;
  info[1] = height;
  info[2] = channels;
  return pixels;
}

PELVOR_EXPORT const char *pelvor_decode_error() {
  const char *reason = stbi_failure_reason();
  return reason != nullptr ? reason : "unknown";
}
