// Which reader a file needs, from its first bytes and from what OpenImageIO
// makes of it. Each rule below answers a reader of OpenImageIO 2.4 that
// gives a wrong picture, none, or never finishes, for files that other
// decoders read.
#include "tools/render/codecs/readers/own_readers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace pelvor::rendertool {

namespace {

// The first bytes of a file; fewer when it is shorter.
std::vector<unsigned char> Head(const char *path, std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return {};
  bytes.resize(std::fread(bytes.data(), 1, count, f));
  std::fclose(f);
  return bytes;
}

bool StartsWith(const std::vector<unsigned char> &b, const char *magic) {
  const std::size_t n = std::strlen(magic);
  return b.size() >= n && std::memcmp(b.data(), magic, n) == 0;
}

// Whether a PSD says it holds no merged (flattened) image: the version
// resource (0x0421) carries a "has real merged data" byte after its
// 4-byte version. Without it the file's image data is blank and only an
// editor that composites the layers shows the picture.
bool PsdWithoutMergedImage(const char *path) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool without = false;
  unsigned char word[4];
  // Header (26 bytes), then the colour mode data's length and data.
  if (std::fseek(f, 26, SEEK_SET) == 0 && std::fread(word, 1, 4, f) == 4 &&
      std::fseek(f, static_cast<long>(Be32(word)), SEEK_CUR) == 0 && std::fread(word, 1, 4, f) == 4) {
    // Image resources: blocks of "8BIM", id (2), a padded Pascal name, a
    // length (4) and data padded to an even length.
    std::uint32_t left = Be32(word);
    while (left >= 12) {
      unsigned char head[7];
      if (std::fread(head, 1, 7, f) != 7 || std::memcmp(head, "8BIM", 4) != 0) break;
      const unsigned id = unsigned{head[4]} << 8 | head[5];
      const std::uint32_t nameBytes = (1u + head[6] + 1u) & ~1u;  // length byte and name, padded to even
      if (nameBytes > 1 && std::fseek(f, static_cast<long>(nameBytes - 1), SEEK_CUR) != 0) break;
      if (std::fread(word, 1, 4, f) != 4) break;
      const std::uint32_t size = Be32(word);
      const std::uint64_t block = 6ull + nameBytes + 4 + ((std::uint64_t{size} + 1) & ~std::uint64_t{1});
      if (block > left) break;
      if (id == 0x0421 && size >= 5) {
        unsigned char version[5];
        without = std::fread(version, 1, 5, f) == 5 && version[4] == 0;
        break;
      }
      if (std::fseek(f, static_cast<long>((size + 1) & ~1u), SEEK_CUR) != 0) break;
      left -= static_cast<std::uint32_t>(block);
    }
  }
  std::fclose(f);
  return without;
}

// Why OpenImageIO cannot read an uncompressed DDS file right, from its
// pixel format (the 32 bytes from offset 76: size, flags, four-character
// code, bits per pixel, red, green, blue and alpha masks), or empty. Its
// reader takes each channel's bits from the pixel's bytes by the channel's
// mask: a channel it reads with an empty mask makes it loop for ever, and
// one whose mask lies outside the pixel's bits comes out 0 (black).
std::string DdsMaskProblem(const std::vector<unsigned char> &head) {
  constexpr std::uint32_t AlphaPixels = 0x1, AlphaOnly = 0x2, FourCc = 0x4, Luminance = 0x20000;
  const std::uint32_t flags = Le32(head, 80);
  const std::uint32_t bits = Le32(head, 88);
  if ((flags & FourCc) != 0) return {};
  struct Channel {
    const char *name;
    std::size_t at;  // of its mask
  };
  std::vector<Channel> read;
  if ((flags & Luminance) != 0) {
    read = {{"luminance", 92}};
  } else if ((flags & AlphaOnly) != 0) {
    read = {{"alpha", 104}};
  } else {
    read = {{"red", 92}, {"green", 96}, {"blue", 100}};
  }
  if ((flags & AlphaPixels) != 0) read.push_back({"alpha", 104});
  for (const Channel &c : read) {
    const std::uint32_t mask = Le32(head, c.at);
    if (mask == 0) return std::string("the DDS file gives its ") + c.name + " channel no bits (its mask is 0)";
    // Other sizes the image library refuses itself.
    if ((bits == 8 || bits == 16 || bits == 24) && (mask >> bits) != 0) {
      char text[160];
      std::snprintf(text, sizeof text, "the DDS file's %s mask 0x%08x lies outside its %u-bit pixels", c.name,
                    static_cast<unsigned>(mask), static_cast<unsigned>(bits));
      return text;
    }
  }
  return {};
}

}  // namespace

std::uint32_t Be32(const unsigned char *p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

std::uint32_t Le32(const std::vector<unsigned char> &bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}

BmpHeaderKind KindOfBmpHeader(std::uint32_t size) {
  if (size == 40 || size == 52 || size == 56 || size == 108 || size == 124) return BmpHeaderKind::Windows;
  // OS/2's second header is 64 bytes long, or shorter and ending between
  // two of its fields (the fields left out are zero); its first 40 bytes
  // are laid out as Windows' header.
  if (size >= 16 && size <= 64 && (size % 4 == 0 || size == 42 || size == 46)) return BmpHeaderKind::Os2Version2;
  return BmpHeaderKind::Unknown;
}

std::string BmpHeaderSizeRefusal(std::uint32_t size) {
  return "the BMP header is " + std::to_string(size) + " bytes long, a size that no BMP version has";
}

bool ReadFileBytes(const char *path, std::uint64_t limit, std::vector<unsigned char> *bytes, std::string *error) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  unsigned char buffer[65536];
  std::size_t n = 0;
  while (bytes->size() <= limit && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) *error = "read error";
  return !failed;
}

ReaderRoute RouteFor(const char *path) {
  const std::vector<unsigned char> head = Head(path, 128);
  ReaderRoute route;
  // Netpbm (P1..P7; PF and Pf, the float maps, stay with OpenImageIO):
  // its reader takes 16-bit samples a step low and fails on a plain PBM
  // whose digits are not spaced.
  if (head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') route.reader = &ReadNetpbm;
  // WebP: its reader premultiplies colour by alpha whatever it is asked.
  if (head.size() >= 12 && StartsWith(head, "RIFF") && std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
    route.reader = &ReadWebp;
  }
  // BMP: run-length coded files are refused, colour masks ignored, the
  // fourth byte of a 32-bit BI_RGB file taken as alpha, and a header of a
  // size other than Windows' leaves fields unread (the size it then gives
  // comes from memory it never filled). Other BI_RGB files with a Windows
  // header, and those with the first OS/2 header (12 bytes), stay with
  // OpenImageIO. Compression: 1 RLE8, 2 RLE4, 3 BITFIELDS, 6 ALPHABITFIELDS.
  if (head.size() >= 18 && StartsWith(head, "BM") && Le32(head, 14) != 12) {
    const std::uint32_t headerSize = Le32(head, 14);
    const BmpHeaderKind kind = KindOfBmpHeader(headerSize);
    if (kind == BmpHeaderKind::Unknown) {
      route.refusal = BmpHeaderSizeRefusal(headerSize);
    } else if (kind == BmpHeaderKind::Os2Version2) {
      route.reader = &ReadBmpPixbuf;
    } else if (head.size() >= 34) {
      const std::uint32_t compression = Le32(head, 30);
      const unsigned bitsPerPixel = unsigned{head[28]} | unsigned{head[29]} << 8;
      if (compression == 1 || compression == 2 || compression == 3 || compression == 6 ||
          (compression == 0 && bitsPerPixel == 32)) {
        route.reader = &ReadBmpPixbuf;
      }
    }
  }
  // OpenEXR luminance/chroma: its reader refuses the subsampled chroma
  // channels. The caller has checked the header's sizes first (OpenEXR
  // allocates each value at the size the file declares).
  if (head.size() >= 4 && head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 && head[3] == 0x01 &&
      IsExrLuminanceChroma(path)) {
    route.reader = &ReadExrRgba;
  }
  // JPEG 2000 (a JP2 signature box, or a bare codestream's SOC and SIZ
  // markers) and HEIF/AVIF (an ISO media file of those brands).
  static const unsigned char Jp2[] = {0, 0, 0, 0x0c, 'j', 'P', ' ', ' ', 0x0d, 0x0a, 0x87, 0x0a};
  static const unsigned char J2k[] = {0xff, 0x4f, 0xff, 0x51};
  if ((head.size() >= sizeof Jp2 && std::memcmp(head.data(), Jp2, sizeof Jp2) == 0) ||
      (head.size() >= sizeof J2k && std::memcmp(head.data(), J2k, sizeof J2k) == 0)) {
    route.decodesWhileOpening = true;
  }
  if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
    for (const char *brand : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"}) {
      if (std::memcmp(head.data() + 8, brand, 4) == 0) route.decodesWhileOpening = true;
    }
  }
  // DDS without compression: the channel masks must each pick bits of the
  // pixel (DdsMaskProblem).
  if (head.size() >= 108 && StartsWith(head, "DDS ")) {
    if (std::string problem = DdsMaskProblem(head); !problem.empty()) route.refusal = std::move(problem);
  }
  // FITS: rows come out of place.
  if (StartsWith(head, "SIMPLE  =")) route.refusal = "FITS files are not read: the image library misplaces their rows";
  // PSD: OpenImageIO's reader fails on files whose layers are ZIP coded,
  // though it needs only the merged image, and then other formats'
  // readers are tried on the file. Every PSD of the kinds read here goes
  // here, whatever its layers hold, so that files of one kind come out
  // alike.
  if (StartsWith(head, "8BPS") && IsPsdMergedImageRead(path)) route.reader = &ReadPsdMerged;
  if (StartsWith(head, "8BPS") && PsdWithoutMergedImage(path)) {
    route.refusal = "the PSD file holds no merged image (it was saved without maximised compatibility); "
                    "only its layers hold the picture";
  }
  return route;
}

std::string FormatNamedByFirstBytes(const char *path) {
  const std::vector<unsigned char> head = Head(path, 16);
  const auto at = [&](std::size_t offset, const char *magic) {
    const std::size_t n = std::strlen(magic);
    return head.size() >= offset + n && std::memcmp(head.data() + offset, magic, n) == 0;
  };
  if (at(0, "8BPS")) return "psd";
  if (at(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return "jpeg";
  if (at(0, "GIF87a") || at(0, "GIF89a")) return "gif";
  if (at(0, "RIFF") && at(8, "WEBP")) return "webp";
  if (at(0, "DDS ")) return "dds";
  if (at(0, "SDPX") || at(0, "XPDS")) return "dpx";
  if (at(0, "#?RADIANCE") || at(0, "#?RGBE")) return "hdr";
  if (head.size() >= 4 && head[0] == 0x76 && head[1] == 0x2f && head[2] == 0x31 && head[3] == 0x01) {
    return "openexr";
  }
  // TIFF: byte order, then 42 (classic) or 43 (BigTIFF) in that order.
  if (head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
    return "tiff";
  }
  return {};
}

std::string DescriptionRefusal(const OIIO::ImageSpec &description, const std::string &format) {
  const std::vector<std::string> &names = description.channelnames;
  // A palette TIFF with an extra sample (alpha) comes out with the sample
  // in place of green.
  if (format == "tiff" && description.get_int_attribute("tiff:PhotometricInterpretation", -1) == 3 &&
      names.size() > 1 && names[1] != "G") {
    return "palette TIFFs with extra samples (alpha) are not read: the image library misplaces the samples";
  }
  // Straight alpha was asked for; these readers premultiply unless they
  // honour that, and say so when they do, for files that store straight
  // alpha only. (A TIFF may store premultiplied samples: those are kept
  // and labelled so. The PSD reader gives straight alpha without saying
  // so.)
  const bool asksStraight = format == "png" || format == "targa";
  if (description.alpha_channel >= 0 && asksStraight &&
      description.get_int_attribute("oiio:UnassociatedAlpha", 0) != 1) {
    return "the image library gave colour premultiplied by alpha, not as the file stores it";
  }
  return {};
}

}  // namespace pelvor::rendertool
