// The module of oiio_codec.h.
#include "tools/render/codecs/oiio_codec.h"

#include "tools/render/codecs/readers/own_readers.h"
#include "tools/render/codecs/tiff_file.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace pelvor::rendertool {

namespace {

// Samples allocated at once when the file is small for its declared size;
// beyond it the buffer grows as rows arrive.
constexpr std::uint64_t UpFrontBytes = std::uint64_t{64} << 20;
// Bytes read per call while the buffer grows.
constexpr std::uint64_t ChunkBytes = std::uint64_t{4} << 20;

// ImageSpec to bytes and back, exactly: the description read in the decode
// worker is the one the writer gets. Integers and sample types as the
// machine holds them (both sides are the same build), strings with their
// length, attribute values as stored (strings one by one). Pointer-valued
// attributes mean nothing in another process and are left out.
class SpecWriter {
 public:
  void i32(std::int32_t v) { raw(&v, sizeof v); }
  void u64(std::uint64_t v) { raw(&v, sizeof v); }
  void text(OIIO::string_view t) {
    i32(static_cast<std::int32_t>(t.size()));
    raw(t.data(), t.size());
  }
  void type(OIIO::TypeDesc t) {
    const unsigned char b[4] = {t.basetype, t.aggregate, t.vecsemantics, 0};
    raw(b, 4);
    i32(t.arraylen);
  }
  void raw(const void *p, std::size_t n) { out.append(static_cast<const char *>(p), n); }
  std::string out;
};

class SpecReader {
 public:
  explicit SpecReader(const std::string &b) : bytes_(b) {}
  bool ok() const { return ok_; }
  std::int32_t i32() {
    std::int32_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  std::string text() {
    const std::int32_t n = i32();
    if (n < 0 || static_cast<std::size_t>(n) > left()) return fail(), std::string();
    std::string t = bytes_.substr(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return t;
  }
  OIIO::TypeDesc type() {
    unsigned char b[4] = {0, 0, 0, 0};
    raw(b, 4);
    const std::int32_t arraylen = i32();
    if (b[0] >= OIIO::TypeDesc::LASTBASE || b[1] < 1 || b[1] > 16 || arraylen < -1) fail();
    if (!ok_) return OIIO::TypeDesc::UNKNOWN;
    return OIIO::TypeDesc(OIIO::TypeDesc::BASETYPE(b[0]), OIIO::TypeDesc::AGGREGATE(b[1]),
                          OIIO::TypeDesc::VECSEMANTICS(b[2]), arraylen);
  }
  const char *take(std::size_t n) {
    if (n > left()) return fail(), nullptr;
    const char *p = bytes_.data() + at_;
    at_ += n;
    return p;
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  void fail() { ok_ = false; }
  void raw(void *p, std::size_t n) {
    if (const char *from = take(n)) std::memcpy(p, from, n);
  }
  const std::string &bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

std::string EncodeSpec(const OIIO::ImageSpec &s) {
  SpecWriter w;
  for (int v : {s.x, s.y, s.z, s.width, s.height, s.depth, s.full_x, s.full_y, s.full_z, s.full_width,
                s.full_height, s.full_depth, s.tile_width, s.tile_height, s.tile_depth, s.nchannels,
                s.alpha_channel, s.z_channel, s.deep ? 1 : 0}) {
    w.i32(v);
  }
  w.type(s.format);
  w.i32(static_cast<std::int32_t>(s.channelformats.size()));
  for (const OIIO::TypeDesc &t : s.channelformats) w.type(t);
  w.i32(static_cast<std::int32_t>(s.channelnames.size()));
  for (const std::string &n : s.channelnames) w.text(n);
  std::vector<const OIIO::ParamValue *> kept;
  for (const OIIO::ParamValue &p : s.extra_attribs) {
    if (p.type().basetype != OIIO::TypeDesc::PTR && p.type().basetype != OIIO::TypeDesc::UNKNOWN) kept.push_back(&p);
  }
  w.i32(static_cast<std::int32_t>(kept.size()));
  for (const OIIO::ParamValue *p : kept) {
    w.text(p->name().string());
    w.type(p->type());
    w.i32(p->nvalues());
    w.i32(static_cast<std::int32_t>(p->interp()));
    if (p->type().basetype == OIIO::TypeDesc::STRING) {
      const std::size_t n = static_cast<std::size_t>(p->nvalues()) * p->type().numelements() * p->type().aggregate;
      const auto *strings = static_cast<const OIIO::ustring *>(p->data());
      for (std::size_t i = 0; i < n; ++i) w.text(strings[i].string());
    } else {
      w.u64(static_cast<std::uint64_t>(p->datasize()));
      w.raw(p->data(), static_cast<std::size_t>(p->datasize()));
    }
  }
  return std::move(w.out);
}

// false (*description unchanged) when the bytes do not decode.
bool DecodeSpec(const std::string &bytes, OIIO::ImageSpec *description) {
  SpecReader r(bytes);
  OIIO::ImageSpec s;
  int *const fields[] = {&s.x, &s.y, &s.z, &s.width, &s.height, &s.depth, &s.full_x, &s.full_y, &s.full_z,
                         &s.full_width, &s.full_height, &s.full_depth, &s.tile_width, &s.tile_height,
                         &s.tile_depth, &s.nchannels, &s.alpha_channel, &s.z_channel};
  for (int *f : fields) *f = r.i32();
  s.deep = r.i32() != 0;
  s.format = r.type();
  const auto count = [&] {
    const std::int32_t n = r.i32();
    return n >= 0 && static_cast<std::size_t>(n) <= r.left() ? n : 0;
  };
  for (std::int32_t i = count(); i > 0 && r.ok(); --i) s.channelformats.push_back(r.type());
  s.channelnames.clear();
  for (std::int32_t i = count(); i > 0 && r.ok(); --i) s.channelnames.push_back(r.text());
  for (std::int32_t i = count(); i > 0 && r.ok(); --i) {
    const std::string name = r.text();
    const OIIO::TypeDesc type = r.type();
    const std::int32_t nvalues = r.i32();
    const std::int32_t interp = r.i32();
    if (!r.ok() || nvalues < 0 || interp < 0 || interp > 3) return false;
    const auto pvInterp = static_cast<OIIO::ParamValue::Interp>(interp);
    if (type.basetype == OIIO::TypeDesc::STRING) {
      const std::size_t n = static_cast<std::size_t>(nvalues) * type.numelements() * type.aggregate;
      if (n > r.left()) return false;
      std::vector<OIIO::ustring> strings;
      for (std::size_t k = 0; k < n && r.ok(); ++k) strings.emplace_back(r.text());
      if (!r.ok()) return false;
      s.extra_attribs.emplace_back(name, type, nvalues, pvInterp, strings.data());
    } else {
      const std::uint64_t size = r.u64();
      if (!r.ok() || size != static_cast<std::uint64_t>(nvalues) * type.size()) return false;
      const char *data = r.take(static_cast<std::size_t>(size));
      if (data == nullptr) return false;
      s.extra_attribs.emplace_back(name, type, nvalues, pvInterp, data);
    }
  }
  if (!r.ok() || r.left() != 0) return false;
  *description = std::move(s);
  return true;
}

OIIO::TypeDesc SampleType(SampleDepth depth) {
  switch (depth) {
    case SampleDepth::Eight: return OIIO::TypeDesc::UINT8;
    case SampleDepth::Sixteen: return OIIO::TypeDesc::UINT16;
    case SampleDepth::Float: return OIIO::TypeDesc::FLOAT;
  }
  return OIIO::TypeDesc::UINT8;
}

OIIO::TypeDesc FileType(FileSampleType type) {
  switch (type) {
    case FileSampleType::UInt8: return OIIO::TypeDesc::UINT8;
    case FileSampleType::UInt16: return OIIO::TypeDesc::UINT16;
    case FileSampleType::Half: return OIIO::TypeDesc::HALF;
    case FileSampleType::Float: return OIIO::TypeDesc::FLOAT;
  }
  return OIIO::TypeDesc::UINT8;
}

// OpenImageIO's text for the last failure, never empty, without its advice
// to raise one of its own limits (ours is --max-pixels).
std::string Cause(std::string text) {
  if (text.empty()) text = OIIO::geterror();
  for (std::size_t at = text.find("If you're sure this is a valid file, raise the OIIO"); at != std::string::npos;
       at = text.find("If you're sure this is a valid file, raise the OIIO")) {
    std::size_t end = text.find('\n', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Its limits are set from ours (Read), so they are said in our terms.
  if (text.find("\"limits:imagesize_MB\"") != std::string::npos) {
    text = "the uncompressed image is larger than --max-pixels allows";
  } else if (text.find("\"limits:channels\"") != std::string::npos) {
    text = "more than 64 channels";
  }
  if (text.empty()) text = "unknown error";
  return text;
}

// Which channels are colour and alpha. Alpha is the channel the file calls
// alpha (the format's alpha flag, which OpenImageIO sets from the file's
// own marking or a channel named A or Alpha), never a channel by its place:
// the Z of a Y,Z file stays an extra channel. One or two channels with no
// third are grey (the first); otherwise the colour channels are the first
// three that are not alpha.
void ChooseChannels(const OIIO::ImageSpec &imgSpec, Image &image) {
  const int n = imgSpec.nchannels;
  image.alpha = imgSpec.alpha_channel >= 0 && imgSpec.alpha_channel < n && n > 1 ? imgSpec.alpha_channel : -1;
  if (n <= 2) {
    image.red = image.green = image.blue = image.alpha == 0 && n == 2 ? 1 : 0;
    return;
  }
  int colour[3] = {0, 1, 2};
  int found = 0;
  for (int c = 0; c < n && found < 3; ++c) {
    if (c != image.alpha) colour[found++] = c;
  }
  image.red = colour[0];
  image.green = colour[1];
  image.blue = colour[2];
}

// A copy of image with its alpha channel taken out.
Image WithoutAlpha(const Image &image) {
  Image out = image;
  const int a = image.alpha;
  out.channels = image.channels - 1;
  out.alpha = -1;
  const auto shift = [a](int c) { return c > a ? c - 1 : c; };
  out.red = shift(image.red);
  out.green = shift(image.green);
  out.blue = shift(image.blue);
  out.allocate();
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const auto copy = [&](const auto &from, auto &to) {
    for (std::size_t p = 0; p < pixels; ++p) {
      int k = 0;
      for (int c = 0; c < image.channels; ++c) {
        if (c != a) to[p * out.channels + k++] = from[p * image.channels + c];
      }
    }
  };
  switch (image.depth) {
    case SampleDepth::Eight: copy(image.samples8, out.samples8); break;
    case SampleDepth::Sixteen: copy(image.samples16, out.samples16); break;
    case SampleDepth::Float: copy(image.samplesFloat, out.samplesFloat); break;
  }
  if (a < static_cast<int>(out.channelNames.size())) {
    out.channelNames.erase(out.channelNames.begin() + a);
  }
  return out;
}

// OpenImageIO's resolution unit ("in" or "inch", "cm", "none"; a reader
// may give the TIFF number) as libtiff's number; none for another.
std::optional<std::uint16_t> ResolutionUnitOf(const OIIO::ImageSpec &imgSpec) {
  const OIIO::ParamValue *unit = imgSpec.find_attribute("ResolutionUnit");
  if (unit == nullptr) return std::nullopt;
  if (unit->type() == OIIO::TypeString) {
    const std::string name = OIIO::Strutil::lower(unit->get_string());
    if (name == "in" || name == "inch") return std::uint16_t{2};
    if (name == "cm") return std::uint16_t{3};
    if (name == "none") return std::uint16_t{1};
    return std::nullopt;
  }
  const int number = unit->get_int(0);
  if (number >= 1 && number <= 3) return static_cast<std::uint16_t>(number);
  return std::nullopt;
}

// The description written to the file: the one read with the image (when
// it came through OpenImageIO) with the image's layout and sample type,
// samples marked as not premultiplied, and the reader's own
// compression kept only when the format stays the same.
OIIO::ImageSpec OutputDescription(const Image &image, const std::string &outFormat, const char *software,
                                  const char *compression) {
  const auto *info = image.fileInfo && std::string(image.fileInfo->kind()) == "oiio"
                         ? static_cast<const OiioFileInfo *>(image.fileInfo.get())
                         : nullptr;
  OIIO::ImageSpec imgSpec;
  if (info != nullptr && !DecodeSpec(info->encoded, &imgSpec)) info = nullptr;
  // A unit given by its number (as Exif gives it) is named, as OpenImageIO's
  // writers take it.
  if (const OIIO::ParamValue *unit = imgSpec.find_attribute("ResolutionUnit");
      unit != nullptr && unit->type() != OIIO::TypeString) {
    const std::optional<std::uint16_t> number = ResolutionUnitOf(imgSpec);
    imgSpec.erase_attribute("ResolutionUnit");
    if (number) imgSpec.attribute("ResolutionUnit", *number == 2 ? "in" : *number == 3 ? "cm" : "none");
  }
  imgSpec.width = image.width;
  imgSpec.height = image.height;
  if (info == nullptr) {
    imgSpec.full_width = image.width;
    imgSpec.full_height = image.height;
  }
  imgSpec.nchannels = image.channels;
  imgSpec.channelnames = image.channelNames;
  imgSpec.channelnames.resize(static_cast<std::size_t>(image.channels));
  imgSpec.alpha_channel = image.alpha;
  if (imgSpec.z_channel >= image.channels) imgSpec.z_channel = -1;
  imgSpec.channelformats.clear();
  imgSpec.set_format(FileType(image.writeType));
  imgSpec.tile_width = imgSpec.tile_height = imgSpec.tile_depth = 0;
  // Premultiplied samples (below for a TIFF libtiff read): OpenImageIO
  // labels them so where the format can and unpremultiplies them where it
  // holds straight alpha only.
  imgSpec.attribute("oiio:UnassociatedAlpha", info != nullptr && info->associatedAlpha ? 0 : 1);
  imgSpec.erase_attribute("oiio:BitsPerSample");
  imgSpec.attribute("Software", software);
  if (outFormat != image.fileFormat) imgSpec.erase_attribute("compression");
  if (compression != nullptr && compression[0] != '\0' && outFormat == "tiff") {
    imgSpec.attribute("compression", compression);
  }
  // What a TIFF read by libtiff said about itself.
  if (image.fileInfo && std::string(image.fileInfo->kind()) == "tiff") {
    const auto &tiff = static_cast<const TiffInfo &>(*image.fileInfo);
    // Premultiplied samples: OpenImageIO labels them so where the format
    // can (TIFF, EXR) and unpremultiplies them where it holds straight
    // alpha only (PNG, ...).
    if (tiff.associatedAlpha) imgSpec.attribute("oiio:UnassociatedAlpha", 0);
    if (tiff.orientation) imgSpec.attribute("Orientation", static_cast<int>(*tiff.orientation));
    if (tiff.xResolution) imgSpec.attribute("XResolution", *tiff.xResolution);
    if (tiff.yResolution) imgSpec.attribute("YResolution", *tiff.yResolution);
    if (tiff.resolutionUnit) {
      const int unit = *tiff.resolutionUnit;
      imgSpec.attribute("ResolutionUnit", unit == 2 ? "in" : unit == 3 ? "cm" : "none");
    }
    if (!tiff.iccProfile.empty()) {
      imgSpec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(tiff.iccProfile.size())),
                        tiff.iccProfile.data());
    }
    for (const auto &[tag, text] : tiff.texts) {
      for (const auto &[known, name] : TextTagNames) {
        if (known == tag) imgSpec.attribute(name, text);
      }
    }
  }
  // A colour profile stays only where it describes the output's colours
  // (a grey input's profile does not fit its RGB output).
  if (const OIIO::ParamValue *icc = imgSpec.find_attribute("ICCProfile")) {
    const auto *bytes = static_cast<const std::uint8_t *>(icc->data());
    const std::vector<std::uint8_t> profile(bytes, bytes + icc->datasize());
    const bool rgbOut = !image.grey();
    if (rgbOut != IccProfileIsRgb(profile)) imgSpec.erase_attribute("ICCProfile");
  }
  return imgSpec;
}

// Bytes OpenEXR reads for a value of a fixed-size type, whatever size the
// file declares for it; 0 for a type read otherwise.
std::size_t ExrFixedValueSize(const std::string &type) {
  static const std::pair<const char *, std::size_t> fixed[] = {
      {"box2i", 16},  {"box2f", 16},    {"chromaticities", 32}, {"compression", 1}, {"double", 8},
      {"envmap", 1},  {"float", 4},     {"int", 4},             {"keycode", 28},    {"lineOrder", 1},
      {"m33f", 36},   {"m33d", 72},     {"m44f", 64},           {"m44d", 128},      {"rational", 8},
      {"timecode", 8}, {"v2i", 8},      {"v2f", 8},             {"v2d", 16},        {"v3i", 12},
      {"v3f", 12},    {"v3d", 24},      {"deepImageState", 1},  {"tiledesc", 9}};
  for (const auto &[name, size] : fixed) {
    if (type == name) return size;
  }
  return 0;
}

// OpenEXR allocates header values at the sizes the file declares before
// reading them; a small file declaring gigabytes must be turned away first.
// Walks the headers as OpenEXR reads them (name, type, size, value; an empty
// name ends a header, an empty header ends a multi-part file): a fixed-size
// type's value takes its own size whatever the file declares, a channel
// list runs to its empty name, a preview holds width * height * 4 bytes,
// and any other value is as long as declared. Each value read at a size the
// file gives must lie inside the file. Empty when fine, else the cause.
std::string ExrHeaderProblem(const char *path) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return {};
  std::vector<unsigned char> bytes;
  unsigned char buffer[65536];
  std::size_t n = 0;
  std::uint64_t fileSize = 0;
  // Headers come first; 1 MiB of them is far beyond any real file.
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < (std::size_t{1} << 20)) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  if (std::fseek(f, 0, SEEK_END) == 0) fileSize = static_cast<std::uint64_t>(std::max(0L, std::ftell(f)));
  std::fclose(f);
  if (bytes.size() < 8 || bytes[0] != 0x76 || bytes[1] != 0x2f || bytes[2] != 0x31 || bytes[3] != 0x01) return {};
  const bool multiPart = (bytes[5] & 0x10) != 0;
  std::size_t at = 8;
  const auto name = [&]() -> std::optional<std::string> {
    const auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at, bytes.size())), bytes.end(), 0);
    if (end == bytes.end()) return std::nullopt;
    std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(at), end);
    at = static_cast<std::size_t>(end - bytes.begin()) + 1;
    return text;
  };
  for (int header = 0; header < 1 << 16; ++header) {
    bool first = true;
    for (;;) {
      const auto attribute = name();
      if (!attribute) return {};  // cut short: the library says so
      if (attribute->empty()) break;
      first = false;
      const auto type = name();
      if (!type || at + 4 > bytes.size()) return {};
      const auto word = [&](std::size_t i) {
        return std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 | std::uint32_t{bytes[i + 2]} << 16 |
               std::uint32_t{bytes[i + 3]} << 24;
      };
      std::uint64_t size = word(at);
      at += 4;
      if (const std::size_t fixed = ExrFixedValueSize(*type); fixed != 0) {
        at += fixed;
        continue;
      }
      if (*type == "chlist") {
        // Entries of a name and 16 bytes, up to an empty name.
        for (;;) {
          const auto channel = name();
          if (!channel) return {};
          if (channel->empty()) break;
          at += 16;
        }
        continue;
      }
      if (*type == "preview") {
        if (at + 8 > bytes.size()) return {};
        // Width * height fits 64 bits; times 4 only once it is known small.
        const std::uint64_t pixels = std::uint64_t{word(at)} * word(at + 4);
        at += 8;
        if (pixels > fileSize / 4) {
          return "header field " + *attribute + " declares " + std::to_string(pixels) +
                 " preview pixels, more than the file holds";
        }
        size = pixels * 4;
      }
      if (size > fileSize || at > fileSize - size) {
        return "header field " + *attribute + " declares " + std::to_string(size) +
               " bytes, more than the file holds";
      }
      at += static_cast<std::size_t>(size);
    }
    if (!multiPart || first) return {};
  }
  return {};
}

// libpng allocates a chunk at the length the file declares for it before
// reading it. Walks the chunks (length, type, data, CRC) up to the image
// data and checks that each lies inside the file. Empty when fine.
std::string PngChunkProblem(const char *path) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return {};
  unsigned char head[8];
  std::string problem;
  if (std::fread(head, 1, 8, f) == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0 &&
      std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    std::uint64_t at = 8;
    const std::uint64_t fileSize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    for (int chunk = 0; chunk < 4096 && at + 8 <= fileSize; ++chunk) {
      unsigned char c[8];
      if (std::fseek(f, static_cast<long>(at), SEEK_SET) != 0 || std::fread(c, 1, 8, f) != 8) break;
      const std::uint64_t length = std::uint64_t{c[0]} << 24 | std::uint64_t{c[1]} << 16 |
                                   std::uint64_t{c[2]} << 8 | std::uint64_t{c[3]};
      if (length + 12 > fileSize - at) {
        problem = "chunk " + std::string(reinterpret_cast<const char *>(c + 4), 4) + " declares " +
                  std::to_string(length) + " bytes, more than the file holds";
        break;
      }
      if (std::memcmp(c + 4, "IDAT", 4) == 0 || std::memcmp(c + 4, "IEND", 4) == 0) break;
      at += length + 12;
    }
  }
  std::fclose(f);
  return problem;
}

// Whether every line of a reader's notes on a file it read whole is one that
// costs no pixels: libjpeg skipping stray bytes between two markers.
bool OnlyHarmlessNotes(const std::string &notes) {
  std::size_t at = 0;
  bool any = false;
  while (at < notes.size()) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string::npos) end = notes.size();
    const std::string line = notes.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line.find("extraneous bytes before marker") == std::string::npos) return false;
    any = true;
  }
  return any;
}

// What a TIFF output records of a file's attributes: resolution when it
// is a positive number, a profile within MaxIccProfileBytes, text fields
// up to a NUL (a TIFF's text ends there).
void TakeMetadata(const OIIO::ImageSpec &imgSpec, TiffMetadata &m) {
  const auto resolution = [&](const char *name) -> std::optional<float> {
    if (imgSpec.find_attribute(name) == nullptr) return std::nullopt;
    const float r = imgSpec.get_float_attribute(name, 0.0f);
    if (!std::isfinite(r) || r <= 0) return std::nullopt;
    return r;
  };
  m.xResolution = resolution("XResolution");
  m.yResolution = resolution("YResolution");
  m.resolutionUnit = ResolutionUnitOf(imgSpec);
  if (const OIIO::ParamValue *icc = imgSpec.find_attribute("ICCProfile");
      icc != nullptr && icc->type().basetype == OIIO::TypeDesc::UINT8 && icc->datasize() > 0 &&
      static_cast<std::size_t>(icc->datasize()) <= MaxIccProfileBytes) {
    const auto *bytes = static_cast<const std::uint8_t *>(icc->data());
    m.iccProfile.assign(bytes, bytes + static_cast<std::size_t>(icc->datasize()));
  }
  for (const auto &[tag, name] : TextTagNames) {
    const OIIO::ParamValue *text = imgSpec.find_attribute(name);
    if (text == nullptr || text->type() != OIIO::TypeString) continue;
    m.texts.emplace_back(tag, std::string(text->get_string().c_str()));
  }
}

// The image a file's description makes, before its samples: size,
// channels, the depth it is worked at (the file's, unless forced), the type
// it is written back with, and the description kept for the writer.
void DescribeImage(const OIIO::ImageSpec &imgSpec, const std::string &format, int forcedDepth, Image &im) {
  im = Image();
  im.width = imgSpec.width;
  im.height = imgSpec.height;
  im.channels = imgSpec.nchannels;
  const bool forced = forcedDepth >= 0;
  if (forced) {
    im.depth = static_cast<SampleDepth>(forcedDepth);
  } else if (imgSpec.format == OIIO::TypeDesc::UINT8) {
    im.depth = SampleDepth::Eight;
  } else if (imgSpec.format == OIIO::TypeDesc::UINT16) {
    im.depth = SampleDepth::Sixteen;
  } else {
    im.depth = SampleDepth::Float;
  }
  im.writeType = !forced && imgSpec.format == OIIO::TypeDesc::HALF ? FileSampleType::Half
                                                                  : DefaultFileType(im.depth);
  im.fileFormat = format;
  im.channelNames = imgSpec.channelnames;
  im.channelNames.resize(static_cast<std::size_t>(im.channels));
  ChooseChannels(imgSpec, im);
  auto described = std::make_shared<OiioFileInfo>(EncodeSpec(imgSpec));
  const int orientation = imgSpec.get_int_attribute("Orientation", 0);
  described->orientation = orientation >= 1 && orientation <= 8 ? orientation : 0;
  described->compression = imgSpec.get_string_attribute("compression");
  TakeMetadata(imgSpec, *described);
  // Straight alpha is asked for; a TIFF reader that does not say it gave
  // it has left samples premultiplied because the file stores them so.
  described->associatedAlpha = format == "tiff" && im.alpha >= 0 &&
                               imgSpec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 1;
  im.fileInfo = std::move(described);
}

// The image one of our own readers decoded, converted to the depth worked
// at as OpenImageIO converts what it reads.
bool FromOwnDecode(const OwnDecode &decoded, int forcedDepth, std::uint64_t maxPixels, Image &im,
                   std::string *error) {
  const OIIO::ImageSpec &description = decoded.description;
  if (const std::string problem = SizeProblem(static_cast<std::uint32_t>(description.width),
                                              static_cast<std::uint32_t>(description.height), maxPixels);
      !problem.empty()) {
    *error = problem;
    return false;
  }
  if (description.nchannels < 1) {
    *error = "no channels";
    return false;
  }
  DescribeImage(description, decoded.formatName, forcedDepth, im);
  im.allocateForReading();
  if (decoded.pixels.size() != description.image_bytes() ||
      !OIIO::convert_image(description.nchannels, description.width, description.height, 1, decoded.pixels.data(),
                           description.format, OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride, im.data(),
                           SampleType(im.depth), OIIO::AutoStride, OIIO::AutoStride, OIIO::AutoStride)) {
    *error = "the decoded samples do not fit the image";
    return false;
  }
  return true;
}

// Reads rows into im, growing its samples as rows arrive when the file is
// small for the size it declares.
bool ReadRows(OIIO::ImageInput &in, Image &im, std::uint64_t fileSize, std::string *error) {
  const std::uint64_t rowSamples = std::uint64_t(im.width) * std::uint64_t(im.channels);
  const std::uint64_t bytesPer = im.depth == SampleDepth::Eight ? 1 : im.depth == SampleDepth::Sixteen ? 2 : 4;
  const std::uint64_t total = rowSamples * bytesPer * std::uint64_t(im.height);
  const OIIO::TypeDesc type = SampleType(im.depth);
  if (total <= UpFrontBytes || total / 64 <= fileSize) {
    im.allocateForReading();  // read_image fills every sample
    if (!in.read_image(0, 0, 0, im.channels, type, im.data())) {
      *error = Cause(in.geterror());
      return false;
    }
    return true;
  }
  const std::int32_t rows = static_cast<std::int32_t>(
      std::clamp<std::uint64_t>(ChunkBytes / (rowSamples * bytesPer), 1, static_cast<std::uint64_t>(im.height)));
  const std::int32_t height = im.height;
  for (std::int32_t top = 0; top < height; top += rows) {
    const std::int32_t end = std::min(height, top + rows);
    const auto grow = [&](auto &samples) {
      const std::size_t need = static_cast<std::size_t>(rowSamples * static_cast<std::uint64_t>(end));
      if (samples.capacity() < need) samples.reserve(std::max(need, samples.capacity() * 2));
      samples.resize(need);
      return static_cast<void *>(samples.data() + rowSamples * static_cast<std::uint64_t>(top));
    };
    void *at = im.depth == SampleDepth::Eight     ? grow(im.samples8)
               : im.depth == SampleDepth::Sixteen ? grow(im.samples16)
                                                  : grow(im.samplesFloat);
    if (!in.read_scanlines(0, 0, top, end, 0, 0, im.channels, type, at)) {
      *error = Cause(in.geterror());
      return false;
    }
  }
  return true;
}

bool Read(const char *path, int forcedDepth, std::uint64_t maxPixels, Image *image, bool *morePages,
          void (*declared)(void *context, std::uint64_t pixels), void *context, std::string *error) {
  const auto fail = [&](const std::string &cause) {
    *error = cause;
    return false;
  };
  try {
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    if (const std::string problem = ExrHeaderProblem(path); !problem.empty()) return fail(problem);
    if (const std::string problem = PngChunkProblem(path); !problem.empty()) return fail(problem);
    // The library's own limits, in line with the pixel limit: at most 64
    // channels, and no more bytes than the limit's pixels as float RGBA.
    OIIO::attribute("limits:channels", 64);
    OIIO::attribute("limits:imagesize_MB",
                    static_cast<int>(std::min<std::uint64_t>(maxPixels * 16 / (1 << 20) + 1, 1 << 30)));
    // Kinds of file that OpenImageIO reads wrongly: another reader, or a
    // refusal that says why.
    const ReaderRoute route = RouteFor(path);
    if (!route.refusal.empty()) return fail(route.refusal);
    if (route.reader != nullptr) {
      declared(context, UnknownPixels);
      OwnDecode decoded;
      if (!route.reader(path, maxPixels, &decoded, error)) return false;
      *morePages = false;
      return FromOwnDecode(decoded, forcedDepth, maxPixels, *image, error);
    }
    // Such a reader's time is the whole decode's: the limit applies from here.
    if (route.decodesWhileOpening) declared(context, UnknownPixels);
    // A file whose first bytes name its format is read by that format's
    // reader alone, and its failure is the error: the library, when a
    // reader fails to open a file, tries every other format's reader on
    // it, and some of those abort on files not theirs. Other files are
    // opened as the library chooses (the reader for the extension, then
    // any that takes the file).
    // (A library built without that format's reader opens the file as
    // for any other.)
    std::unique_ptr<OIIO::ImageInput> in;
    if (const std::string format = FormatNamedByFirstBytes(path); !format.empty()) {
      in = OIIO::ImageInput::create(format);
      if (!in) OIIO::geterror();  // no such reader: not an error yet
    }
    // The library's text names the file again, quoted; the message names
    // it before the cause already.
    const auto openFailure = [&](std::string text) {
      const std::string quoted = std::string("\"") + path + "\"";
      for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
        text.replace(at, quoted.size(), "the file");
      }
      return fail(Cause(text));
    };
    if (in) {
      OIIO::ImageSpec opened;
      if (!in->open(path, opened, config)) return openFailure(in->geterror());
    } else {
      in = OIIO::ImageInput::open(path, &config);
      if (!in) return openFailure(OIIO::geterror());
    }
    // The description of subimage 0, copied out.
    OIIO::ImageSpec imgSpec;
    if (!in->seek_subimage(0, 0, imgSpec)) return fail(Cause(in->geterror()));
    if (imgSpec.deep) return fail("deep images are not supported");
    if (imgSpec.depth > 1) return fail("volume images are not supported");
    if (const std::string refusal = DescriptionRefusal(imgSpec, in->format_name()); !refusal.empty()) {
      return fail(refusal);
    }
    if (imgSpec.nchannels < 1) return fail("no channels");
    // Sizes print as the unsigned numbers a file holds.
    const std::string problem = SizeProblem(static_cast<std::uint32_t>(imgSpec.width),
                                            static_cast<std::uint32_t>(imgSpec.height), maxPixels);
    if (!problem.empty()) return fail(problem);
    declared(context, std::uint64_t(imgSpec.width) * std::uint64_t(imgSpec.height));
    Image &im = *image;
    // A two-channel BC5 DDS holds red and green only: it is read as RGB
    // with blue 0 (opaque), not as grey and alpha.
    if (std::strcmp(in->format_name(), "dds") == 0 && imgSpec.nchannels == 2 &&
        imgSpec.get_string_attribute("compression") == "BC5") {
      OIIO::ImageSpec redGreenBlue = imgSpec;
      redGreenBlue.nchannels = 3;
      redGreenBlue.channelnames = {"R", "G", "B"};
      redGreenBlue.alpha_channel = -1;
      DescribeImage(redGreenBlue, in->format_name(), forcedDepth, im);
      im.allocate();  // blue stays 0
      const OIIO::TypeDesc type = SampleType(im.depth);
      if (!in->read_image(0, 0, 0, 2, type, im.data(), static_cast<OIIO::stride_t>(3 * type.size()))) {
        return fail(Cause(in->geterror()));
      }
    } else {
      DescribeImage(imgSpec, in->format_name(), forcedDepth, im);
      std::error_code ec;
      const std::uintmax_t fileSize = std::filesystem::file_size(path, ec);
      if (!ReadRows(*in, im, ec ? 0 : fileSize, error)) return false;
    }
    // Some readers note damage (a truncated stream) without failing the
    // read; notes that cost no pixels are passed on as warnings instead.
    if (in->has_error()) {
      const std::string notes = in->geterror();
      if (!OnlyHarmlessNotes(notes)) return fail(Cause(notes));
      std::fprintf(stderr, "%s\n", notes.c_str());
    }
    OIIO::ImageSpec next;
    *morePages = in->seek_subimage(1, 0, next);
    in->geterror();  // no further subimage is not an error
    if (!in->close()) return fail(Cause(in->geterror()));
    return true;
  } catch (const std::bad_alloc &) {
    return fail("not enough memory for the image");
  } catch (const std::exception &e) {
    return fail(e.what());
  }
}

// The codecs' way out: every byte goes to our descriptor at the codec's
// position, and every write is checked here. After the first failure the
// rest is only counted: a codec is told that each write succeeded, so none
// can take a failed write as a reason to end the process (libjpeg's
// default error handler calls exit()) or to half-finish its own state; the
// failure is ours to report once the codec is done.
class FdOutput final : public OIIO::Filesystem::IOProxy {
 public:
  FdOutput(int fd, const char *name) : IOProxy(name, Write), fd_(fd) {}
  const char *proxytype() const override { return "pelvor-fd"; }
  void close() override { m_mode = Closed; }  // the descriptor belongs to the caller
  bool seek(int64_t offset) override {
    if (offset < 0) return false;
    m_pos = offset;
    return true;
  }
  size_t write(const void *buf, size_t size) override {
    const size_t n = pwrite(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
  }
  size_t pwrite(const void *buf, size_t size, int64_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (offset < 0) {
      if (failure_ == 0) failure_ = EINVAL;
      return size;
    }
    const auto from = static_cast<std::uint64_t>(offset);
    end_ = std::max(end_, from + size);
    const auto *p = static_cast<const unsigned char *>(buf);
    if (insert_.empty() || from + size <= insertAt_) {
      Put(p, size, from);
      return size;
    }
    // The part before the insertion point, the inserted bytes the first
    // time the codec writes past it, then the rest, shifted behind them.
    const std::uint64_t before = from < insertAt_ ? insertAt_ - from : 0;
    Put(p, static_cast<size_t>(before), from);
    if (!inserted_) {
      Put(insert_.data(), insert_.size(), insertAt_);
      inserted_ = true;
    }
    Put(p + before, size - static_cast<size_t>(before), from + before + insert_.size());
    return size;
  }
  size_t read(void *buf, size_t size) override {
    const size_t n = pread(buf, size, m_pos);
    m_pos += static_cast<int64_t>(n);
    return n;
  }
  size_t pread(void *buf, size_t size, int64_t offset) override {
    if (offset < 0) return 0;
    {
      // Reads see the file as the codec wrote it, without the inserted bytes.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!insert_.empty() && static_cast<std::uint64_t>(offset) + size > insertAt_) {
        if (static_cast<std::uint64_t>(offset) < insertAt_) {
          const auto before = static_cast<size_t>(insertAt_ - static_cast<std::uint64_t>(offset));
          const size_t got = ReadAt(buf, before, offset);
          if (got < before) return got;
          return got + ReadAt(static_cast<unsigned char *>(buf) + before, size - before,
                              static_cast<int64_t>(insertAt_ + insert_.size()));
        }
        offset += static_cast<int64_t>(insert_.size());
      }
    }
    return ReadAt(buf, size, offset);
  }
  size_t size() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(end_);
  }
  void flush() const override {}

  // Puts bytes into the file at the codec's offset at, moving what the
  // codec writes from there on behind them (set before the codec writes).
  void InsertAt(std::uint64_t at, std::vector<unsigned char> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    insertAt_ = at;
    insert_ = std::move(bytes);
  }

  // The first write's errno, 0 while every write went through.
  int failure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }
  std::uint64_t bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
  }

 private:
  // Writes all of p at the file offset at, or records the first failure.
  void Put(const unsigned char *p, size_t left, std::uint64_t at) {
    while (failure_ == 0 && left > 0) {
      const ssize_t put = ::pwrite(fd_, p, std::min<size_t>(left, size_t{1} << 30), static_cast<off_t>(at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        failure_ = put < 0 ? errno : EIO;
        break;
      }
      p += put;
      at += static_cast<std::uint64_t>(put);
      left -= static_cast<size_t>(put);
    }
  }
  size_t ReadAt(void *buf, size_t size, int64_t offset) {
    auto *p = static_cast<unsigned char *>(buf);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd_, p + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }

  int fd_;
  mutable std::mutex mutex_;
  int failure_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t insertAt_ = 0;
  std::vector<unsigned char> insert_;
  bool inserted_ = false;
};

// A PNG eXIf chunk holding one Exif field, Orientation (1 to 8), in a
// big-endian TIFF structure: OpenImageIO 2.4's PNG writer records no
// orientation, yet readers (OpenImageIO's own among them) take it from here.
// From 2.5 on the writer makes an eXIf chunk of its own, and a PNG may hold
// only one.
std::vector<unsigned char> PngOrientationChunk(int orientation) {
  const unsigned char data[] = {'M', 'M', 0, 42, 0, 0, 0, 8,           // header, directory at 8
                                0, 1,                                   // one field
                                0x01, 0x12, 0, 3, 0, 0, 0, 1,           // Orientation, SHORT, 1 value
                                0, static_cast<unsigned char>(orientation), 0, 0,
                                0, 0, 0, 0};                            // no further directory
  // Length, type, data, then the CRC of type and data.
  std::vector<unsigned char> chunk(4 + 4 + sizeof data + 4);
  chunk[3] = static_cast<unsigned char>(sizeof data);
  std::memcpy(chunk.data() + 4, "eXIf", 4);
  std::memcpy(chunk.data() + 8, data, sizeof data);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), chunk.data() + 4, static_cast<uInt>(4 + sizeof data));
  for (std::size_t i = 0; i < 4; ++i) {
    chunk[8 + sizeof data + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
  }
  return chunk;
}

// An output for target's format that writes through a descriptor.
std::unique_ptr<OIIO::ImageOutput> OutputFor(const char *target, std::string *error) {
  auto out = OIIO::ImageOutput::create(target);
  if (!out) {
    OIIO::geterror();
    *error = "unknown output format (file name extension)";
    return nullptr;
  }
  if (!out->supports("ioproxy")) {
    *error = std::string("pelvor-render does not write ") + out->format_name() + " files";
    return nullptr;
  }
  return out;
}

bool Describe(const char *path, const char *formatOf, int *width, int *height, int *channels,
              std::string *error) {
  try {
    auto in = OIIO::ImageInput::create(formatOf);
    if (!in) {
      *error = Cause(OIIO::geterror());
      return false;
    }
    OIIO::ImageSpec imgSpec;
    if (!in->open(path, imgSpec)) {
      *error = Cause(in->geterror());
      return false;
    }
    *width = imgSpec.width;
    *height = imgSpec.height;
    *channels = imgSpec.nchannels;
    in->close();
    return true;
  } catch (const std::exception &e) {
    *error = e.what();
    return false;
  }
}

bool CanWrite(const char *target, std::string *error) {
  try {
    return OutputFor(target, error) != nullptr;
  } catch (const std::exception &e) {
    *error = e.what();
    return false;
  }
}

bool Write(int fd, const char *target, const Image *image, const char *software, const char *compression,
           std::string *error) {
  const auto fail = [&](const std::string &cause) {
    *error = cause;
    return false;
  };
  try {
    // The proxy outlives the output, whose destructor may still write.
    FdOutput proxy(fd, target);
    auto out = OutputFor(target, error);
    if (!out) return false;
    if (!out->set_ioproxy(&proxy)) return fail(Cause(out->geterror()));
    const Image *toWrite = image;
    Image colourOnly;
    if (image->alpha >= 0 && !out->supports("alpha")) {
      colourOnly = WithoutAlpha(*image);
      toWrite = &colourOnly;
    }
    const std::string format = out->format_name();
    if (toWrite->channels > 4 && !out->supports("nchannels")) {
      return fail(format + " files hold at most 4 channels, the image has " +
                  std::to_string(toWrite->channels));
    }
    OIIO::ImageSpec imgSpec = OutputDescription(*toWrite, format, software, compression);
    // OpenImageIO 2.4's TIFF writer, writing through a proxy, points the
    // file's header at its EXIF directory instead of the image's: such
    // files go without the EXIF block.
    if (format == "tiff") imgSpec.attribute("tiff:write_exif", 0);
    // A PNG's orientation goes in after its header chunk (8 bytes of
    // signature, 25 of IHDR), before any image data as PNG requires.
    const int orientation = imgSpec.get_int_attribute("Orientation", 1);
    if (orientation >= 2 && orientation <= 8) {
      if (format == "png") {
        if (OIIO::openimageio_version() < 20500) proxy.InsertAt(33, PngOrientationChunk(orientation));
      } else if (!out->supports("exif") && format != "dpx") {
        // Said once a run: a sequence has the same orientation throughout.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
          std::fprintf(stderr,
                       "pelvor-render: warning: %s: %s files cannot record the input's orientation (%d);"
                       " the pixels are written as stored\n",
                       target, format.c_str(), orientation);
        }
      }
    }
    // Given both ways: some codecs take it only from the description.
    void *proxyAddress = &proxy;
    imgSpec.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxyAddress);
    // The failed write's own cause goes first: the codec's text, if any,
    // is only what followed from it.
    const auto writeFailure = [&]() -> bool {
      if (proxy.failure() == 0) return false;
      *error = std::strerror(proxy.failure());
      return true;
    };
    if (!out->open(target, imgSpec)) {
      if (writeFailure()) return false;
      return fail(Cause(out->geterror()));
    }
    if (!out->write_image(SampleType(toWrite->depth), toWrite->data())) {
      const std::string cause = Cause(out->geterror());
      out->close();
      if (writeFailure()) return false;
      return fail(cause);
    }
    const bool closed = out->close();
    if (writeFailure()) return false;
    if (!closed) return fail(Cause(out->geterror()));
    if (proxy.bytes() == 0) return fail("the codec wrote nothing");
    return true;
  } catch (const std::exception &e) {
    return fail(e.what());
  }
}

bool DrawText(Image *image, int x, int y, const char *text, int size, const char *font, float grey,
              std::string *error) {
  try {
    if (image->depth != SampleDepth::Eight || image->samples8.empty()) {
      *error = "text goes on 8-bit images only";
      return false;
    }
    // The image's own samples, drawn into in place.
    const OIIO::ImageSpec layout(image->width, image->height, image->channels, OIIO::TypeDesc::UINT8);
    OIIO::ImageBuf buf(layout, image->samples8.data());
    const std::vector<float> colour(static_cast<std::size_t>(image->channels), grey);
    if (!OIIO::ImageBufAlgo::render_text(buf, x, y, text, size, font, colour)) {
      *error = Cause(buf.geterror());
      return false;
    }
    return true;
  } catch (const std::exception &e) {
    *error = e.what();
    return false;
  }
}

const char *LibraryVersion() { return OIIO_VERSION_STRING; }

constexpr OiioCodecTable Table = {sizeof(OiioCodecTable), &Read, &Write, &LibraryVersion, &CanWrite,
                                   &DrawText, &Describe};

}  // namespace

}  // namespace pelvor::rendertool

extern "C" __attribute__((visibility("default"))) const pelvor::rendertool::OiioCodecTable *
PelvorRenderOiioCodec() {
  return &pelvor::rendertool::Table;
}
