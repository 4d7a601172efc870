// The merged (flattened) image of a PSD, read here for the kinds whose
// merged image is plain: greyscale or RGB, 8, 16 or 32 (float) bits a
// sample, raw or PackBits run-length coded, with the merged transparency
// as its one extra channel when the file marks it so. The layers are
// skipped by their lengths, whatever their compression.
//
// Layout: a 26-byte header ("8BPS", version 1, six reserved bytes,
// channels, height, width, depth, colour mode, all big-endian), then three
// sections each led by its 32-bit length (colour mode data, image
// resources, layers and masks), then the image data: a 16-bit compression
// and every channel whole, one after another. Run-length coded data starts
// with a 16-bit byte count for every row of every channel.
//
// The merged transparency: a negative layer count says that the first
// extra channel is the merged image's alpha. Where that alpha is partial,
// the colour stored is the picture blended with white; the blending is
// undone, so colour comes out straight beside its alpha.
#include "tools/render/codecs/readers/own_readers.h"
#include "tools/render/codecs/tiff_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace pelvor::rendertool {

namespace {

constexpr std::uint16_t ModeGrey = 1;
constexpr std::uint16_t ModeRgb = 3;

struct PsdLayout {
  std::uint16_t channels = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint16_t depth = 0;
  std::uint16_t mode = 0;
  bool mergedAlpha = false;      // the layer count is negative
  std::uint64_t imageData = 0;   // offset of the image data's compression word
  std::uint16_t compression = 0;
  std::uint64_t fileSize = 0;
};

std::uint16_t Be16(const unsigned char *p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Reads count bytes at offset at; false when the file ends before. No
// bytes are always there (to may then be null).
bool ReadAt(std::FILE *f, std::uint64_t at, unsigned char *to, std::size_t count) {
  if (count == 0) return true;
  return at <= static_cast<std::uint64_t>(INT64_MAX) && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 &&
         std::fread(to, 1, count, f) == count;
}

// The header and the sections before the image data, each length checked
// against the file. False with the cause.
bool ReadLayout(std::FILE *f, PsdLayout *layout, std::string *error) {
  if (fseeko(f, 0, SEEK_END) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  const off_t end = ftello(f);
  layout->fileSize = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  unsigned char head[26];
  if (!ReadAt(f, 0, head, sizeof head) || std::memcmp(head, "8BPS", 4) != 0) {
    *error = "not a PSD file, or its header is cut short";
    return false;
  }
  if (Be16(head + 4) != 1) {
    *error = "PSD version " + std::to_string(Be16(head + 4)) + " is not read here";
    return false;
  }
  layout->channels = Be16(head + 12);
  layout->height = Be32(head + 14);
  layout->width = Be32(head + 18);
  layout->depth = Be16(head + 22);
  layout->mode = Be16(head + 24);
  // Colour mode data, image resources, then layers and masks.
  std::uint64_t at = 26;
  const char *const sections[] = {"colour mode data", "image resources", "layer and mask information"};
  for (int i = 0; i < 3; ++i) {
    const std::string section = sections[i];
    unsigned char word[4];
    if (!ReadAt(f, at, word, 4)) {
      *error = "the PSD file is cut short before its " + section;
      return false;
    }
    const std::uint64_t length = Be32(word);
    at += 4;
    if (length > layout->fileSize - std::min(at, layout->fileSize)) {
      *error = "the PSD file's " + section + " declares " + std::to_string(length) +
               " bytes, more than the file holds";
      return false;
    }
    // The layer information's own length, then its layer count: negative
    // when the first extra channel is the merged transparency.
    if (i == 2 && length >= 6) {
      unsigned char info[6];
      if (!ReadAt(f, at, info, 6)) {
        *error = "the PSD file is cut short in its layer information";
        return false;
      }
      if (Be32(info) >= 2 && Be32(info) <= length - 4) {
        layout->mergedAlpha = static_cast<std::int16_t>(Be16(info + 4)) < 0;
      }
    }
    at += length;
  }
  unsigned char compression[2];
  if (!ReadAt(f, at, compression, 2)) {
    *error = "the PSD file is cut short before its image data";
    return false;
  }
  layout->imageData = at;
  layout->compression = Be16(compression);
  return true;
}

// The channels the merged image is read with, or 0 when this reader does
// not take the file's kind.
int ChannelsRead(const PsdLayout &layout) {
  const int colour = layout.mode == ModeGrey ? 1 : layout.mode == ModeRgb ? 3 : 0;
  const bool depthRead = layout.depth == 8 || layout.depth == 16 || layout.depth == 32;
  const int wanted = colour + (layout.mergedAlpha ? 1 : 0);
  if (colour == 0 || !depthRead || layout.compression > 1 || layout.channels != wanted) return 0;
  return wanted;
}

// One PackBits row of count bytes into exactly row.size() bytes.
bool UnpackRow(const unsigned char *from, std::size_t count, std::vector<unsigned char> &row) {
  std::size_t in = 0;
  std::size_t out = 0;
  const std::size_t size = row.size();
  while (in < count) {
    const int n = static_cast<signed char>(from[in++]);
    if (n >= 0) {
      const auto literal = static_cast<std::size_t>(n) + 1;
      if (literal > count - in || literal > size - out) return false;
      std::memcpy(row.data() + out, from + in, literal);
      in += literal;
      out += literal;
    } else if (n != -128) {
      const auto repeat = static_cast<std::size_t>(1 - n);
      if (in >= count || repeat > size - out) return false;
      std::memset(row.data() + out, from[in++], repeat);
      out += repeat;
    }
  }
  return out == size;
}

// Undoes the blending with white of one pixel's colour samples (colour of
// them, then the alpha), where the alpha is partial:
// colour = (stored - (1 - alpha)) / alpha. Integer samples are worked as
// fractions of full scale, clamped and rounded; float samples in float
// (where a value out of range becomes infinite, not undefined).
template <typename T>
void Unblend(unsigned char *pixel, int colour) {
  T samples[4];
  std::memcpy(samples, pixel, sizeof(T) * static_cast<std::size_t>(colour + 1));
  if constexpr (std::is_same_v<T, float>) {
    const float alpha = samples[colour];
    if (!(alpha > 0.0f && alpha < 1.0f)) return;
    for (int c = 0; c < colour; ++c) samples[c] = (samples[c] - (1.0f - alpha)) / alpha;
  } else {
    const double full = std::is_same_v<T, std::uint8_t> ? 255.0 : 65535.0;
    const double alpha = samples[colour] / full;
    if (!(alpha > 0.0 && alpha < 1.0)) return;
    for (int c = 0; c < colour; ++c) {
      const double value = (samples[c] / full - (1.0 - alpha)) / alpha;
      samples[c] = static_cast<T>(std::clamp(value, 0.0, 1.0) * full + 0.5);
    }
  }
  std::memcpy(pixel, samples, sizeof(T) * static_cast<std::size_t>(colour + 1));
}

}  // namespace

bool IsPsdMergedImageRead(const char *path) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  PsdLayout layout;
  std::string ignored;
  const bool read = ReadLayout(f, &layout, &ignored) && ChannelsRead(layout) > 0;
  std::fclose(f);
  return read;
}

bool ReadPsdMerged(const char *path, std::uint64_t maxPixels, OwnDecode *decoded, std::string *error) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const auto fail = [&](const std::string &cause) {
    *error = cause;
    std::fclose(f);
    return false;
  };
  PsdLayout layout;
  if (!ReadLayout(f, &layout, error)) return fail(*error);
  const int channels = ChannelsRead(layout);
  if (channels == 0) return fail("this kind of PSD is not read here");
  if (const std::string problem = SizeProblem(layout.width, layout.height, maxPixels); !problem.empty()) {
    return fail(problem);
  }
  const std::uint64_t sampleBytes = layout.depth / 8;
  const std::uint64_t rowBytes = std::uint64_t{layout.width} * sampleBytes;
  const std::uint64_t rows = std::uint64_t{layout.height} * static_cast<std::uint64_t>(channels);
  // Where the image data ends: raw rows follow the compression word; coded
  // rows follow their byte counts, which are read first.
  std::uint64_t at = layout.imageData + 2;
  std::vector<std::uint16_t> counts;
  std::uint64_t dataEnd = at + rows * rowBytes;
  if (layout.compression == 1) {
    const std::uint64_t countBytes = rows * 2;
    if (countBytes > layout.fileSize - std::min(at, layout.fileSize)) {
      return fail("the PSD file is cut short: its row byte counts end at byte " + std::to_string(at + countBytes) +
                  ", the file has " + std::to_string(layout.fileSize));
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(countBytes));
    if (!ReadAt(f, at, bytes.data(), bytes.size())) return fail("read error");
    counts.resize(static_cast<std::size_t>(rows));
    dataEnd = at + countBytes;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      counts[i] = Be16(bytes.data() + 2 * i);
      dataEnd += counts[i];
    }
    at += countBytes;
  }
  if (dataEnd > layout.fileSize) {
    return fail("the PSD file is cut short: its image data ends at byte " + std::to_string(dataEnd) +
                ", the file has " + std::to_string(layout.fileSize));
  }
  const OIIO::TypeDesc format = layout.depth == 8    ? OIIO::TypeDesc::UINT8
                                : layout.depth == 16 ? OIIO::TypeDesc::UINT16
                                                     : OIIO::TypeDesc::FLOAT;
  OIIO::ImageSpec &description = decoded->description;
  description = OIIO::ImageSpec(static_cast<int>(layout.width), static_cast<int>(layout.height), channels, format);
  const int colour = layout.mode == ModeGrey ? 1 : 3;
  description.channelnames = colour == 1 ? std::vector<std::string>{"Y"} : std::vector<std::string>{"R", "G", "B"};
  description.alpha_channel = layout.mergedAlpha ? colour : -1;
  if (layout.mergedAlpha) description.channelnames.emplace_back("A");
  description.attribute("oiio:BitsPerSample", static_cast<int>(layout.depth));
  decoded->formatName = "psd";
  decoded->pixels.assign(description.image_bytes(), 0);
  // Each channel's rows, big-endian, into their places among the
  // interleaved samples in the machine's order.
  std::vector<unsigned char> row(static_cast<std::size_t>(rowBytes));
  std::vector<unsigned char> coded;
  const std::size_t pixelBytes = static_cast<std::size_t>(sampleBytes) * static_cast<std::size_t>(channels);
  for (int c = 0; c < channels; ++c) {
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      const std::size_t index = static_cast<std::size_t>(c) * layout.height + y;
      if (layout.compression == 0) {
        if (!ReadAt(f, at, row.data(), row.size())) return fail("read error");
        at += rowBytes;
      } else {
        coded.resize(counts[index]);
        if (!ReadAt(f, at, coded.data(), coded.size())) return fail("read error");
        at += counts[index];
        if (!UnpackRow(coded.data(), coded.size(), row)) {
          return fail("the PSD file's run-length data is damaged: row " + std::to_string(y) + " of channel " +
                      std::to_string(c) + " does not unpack to " + std::to_string(rowBytes) + " bytes");
        }
      }
      unsigned char *to = decoded->pixels.data() + static_cast<std::size_t>(y) * layout.width * pixelBytes +
                          static_cast<std::size_t>(c) * sampleBytes;
      for (std::size_t x = 0; x < layout.width; ++x, to += pixelBytes) {
        const unsigned char *s = row.data() + x * sampleBytes;
        if (sampleBytes == 1) {
          to[0] = s[0];
        } else if (sampleBytes == 2) {
          const std::uint16_t v = Be16(s);
          std::memcpy(to, &v, 2);
        } else {
          const std::uint32_t v = Be32(s);
          std::memcpy(to, &v, 4);
        }
      }
    }
  }
  std::fclose(f);
  // Colour where the alpha is partial, unblended from white:
  // colour = (stored - (1 - alpha)) / alpha.
  if (layout.mergedAlpha) {
    const std::size_t pixels = static_cast<std::size_t>(layout.width) * layout.height;
    for (std::size_t p = 0; p < pixels; ++p) {
      unsigned char *pixel = decoded->pixels.data() + p * pixelBytes;
      if (layout.depth == 8) Unblend<std::uint8_t>(pixel, colour);
      if (layout.depth == 16) Unblend<std::uint16_t>(pixel, colour);
      if (layout.depth == 32) Unblend<float>(pixel, colour);
    }
  }
  return true;
}

}  // namespace pelvor::rendertool
