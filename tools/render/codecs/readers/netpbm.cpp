// Netpbm files (PBM, PGM, PPM, plain and raw, and PAM) through libnetpbm,
// the format's own library. Samples keep their value over maxval: maxval
// 255 and 65535 as stored, other maxvals scaled to 8 bits (up to 255) or
// 16 bits, rounded. A PBM's 0 is black.
#include "tools/render/codecs/readers/own_readers.h"
#include "tools/render/codecs/tiff_file.h"

#include <netpbm/pam.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace pelvor::rendertool {

namespace {

// libnetpbm reports a failure through this function and then jumps back to
// the setjmp of the phase running (it never returns to its caller).
char lastError[300];
void KeepError(const char *message) {
  std::snprintf(lastError, sizeof lastError, "%s", message);
}
void DropMessage(const char *) {}

// The two phases run libnetpbm under a jump buffer. Their frames hold only
// plain values, so a jump out of the library skips no destructor.
bool ReadHeader(std::FILE *f, struct pam *pam) {
  std::jmp_buf jump;
  std::jmp_buf *outer = nullptr;
  pm_setjmpbufsave(&jump, &outer);
  if (setjmp(jump) != 0) {
    pm_setjmpbuf(outer);
    return false;
  }
  pnm_readpaminit(f, pam, PAM_STRUCT_SIZE(opacity_plane));
  pm_setjmpbuf(outer);
  return true;
}

// Rows into out (width * depth samples a row, at 1 or 2 bytes a sample).
bool ReadRows(const struct pam *pam, unsigned char *out, bool sixteen) {
  std::jmp_buf jump;
  std::jmp_buf *outer = nullptr;
  tuple *volatile row = nullptr;
  pm_setjmpbufsave(&jump, &outer);
  if (setjmp(jump) != 0) {
    pm_setjmpbuf(outer);
    if (row != nullptr) pnm_freepamrow(row);
    return false;
  }
  row = pnm_allocpamrow(pam);
  const sample maxval = pam->maxval;
  const sample full = sixteen ? 65535 : 255;
  const std::size_t rowSamples = static_cast<std::size_t>(pam->width) * pam->depth;
  for (int y = 0; y < pam->height; ++y) {
    pnm_readpamrow(pam, row);
    for (int x = 0; x < pam->width; ++x) {
      for (unsigned c = 0; c < pam->depth; ++c) {
        const sample v = row[x][c];
        // v <= maxval < 65536, so v * 65535 fits an unsigned long.
        const sample value = maxval == full ? v : (v * full + maxval / 2) / maxval;
        const std::size_t at = static_cast<std::size_t>(y) * rowSamples + static_cast<std::size_t>(x) * pam->depth + c;
        if (sixteen) {
          const auto s = static_cast<std::uint16_t>(value);
          std::memcpy(out + at * 2, &s, 2);
        } else {
          out[at] = static_cast<unsigned char>(value);
        }
      }
    }
  }
  pnm_freepamrow(row);
  pm_setjmpbuf(outer);
  return true;
}

}  // namespace

bool ReadNetpbm(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error) {
  static const bool started = [] {
    pm_init("pelvor-render", 0);
    pm_setusererrormsgfn(&KeepError);
    pm_setusermessagefn(&DropMessage);
    return true;
  }();
  (void)started;
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  lastError[0] = '\0';
  struct pam pam {};
  bool ok = ReadHeader(f, &pam);
  if (ok) {
    if (const std::string problem = SizeProblem(unsigned(pam.width), unsigned(pam.height), maxPixels);
        !problem.empty()) {
      *error = problem;
      std::fclose(f);
      return false;
    }
    // Visual tuple types only (GRAYSCALE, RGB, their _ALPHA kinds,
    // BLACKANDWHITE); PBM, PGM and PPM are all visual.
    if (!pam.visual || (pam.color_depth != 1 && pam.color_depth != 3) || pam.depth > 4) {
      *error = std::string("PAM tuple type \"") + pam.tuple_type + "\" is not an image";
      std::fclose(f);
      return false;
    }
    const bool sixteen = pam.maxval > 255;
    decoded->description = OIIO::ImageSpec(pam.width, pam.height, static_cast<int>(pam.depth),
                                    sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    decoded->description.channelnames = pam.color_depth == 1 ? std::vector<std::string>{"Y"}
                                                      : std::vector<std::string>{"R", "G", "B"};
    decoded->description.alpha_channel = -1;
    if (pam.have_opacity && pam.depth > pam.color_depth) {
      decoded->description.channelnames.push_back("A");
      decoded->description.alpha_channel = static_cast<int>(pam.color_depth);
    }
    decoded->description.channelnames.resize(pam.depth, "");
    decoded->description.attribute("oiio:BitsPerSample", sixteen ? 16 : 8);
    decoded->formatName = "pnm";
    decoded->pixels.resize(decoded->description.image_bytes());
    ok = ReadRows(&pam, decoded->pixels.data(), sixteen);
  }
  std::fclose(f);
  if (!ok) *error = lastError[0] != '\0' ? lastError : "not a Netpbm file";
  return ok;
}

}  // namespace pelvor::rendertool
