/*
 * Reads and writes uncompressed, strip-based, chunky classic TIFF with 8- or 16-bit grey or RGB
 * samples and an optional alpha. BaselineTiffReader::open parses the header and first directory,
 * checks every tag it relies on and every strip's bounds, and fills layout_ and Strips; readRows
 * then copies row bands straight out of the strips. BaselineTiffWriter writes an 8-byte header
 * when built, writeRows appends raw rows back to back, and finish appends the directory and its
 * long values, then patches the directory offset at byte 4. Descriptive tags travel from reader to
 * writer in TiffInfo, kept little-endian.
 */
#include "tools/render/baseline_tiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t MaxPixels = std::int64_t{1} << 27;  // as for every reader
// 2^20 = 1,048,576 per side; the product is capped separately by MaxPixels, 2^27 = 134,217,728.
constexpr std::uint32_t MaxSide = 1u << 20;
constexpr std::uint32_t MaxEntries = 4096;               // per directory
// 16 MiB; a longer copied tag is dropped, not truncated.
constexpr std::uint64_t MaxCopiedTag = 16u << 20;         // bytes of one copied tag
constexpr std::uint64_t MaxFileSize = 0xFFFFFFF0ull;      // classic TIFF offsets are 32-bit

// Tags.
enum : std::uint16_t {
  // Standard TIFF tag numbers; the writer relies on std::map ordering them ascending in the
  // directory.
  TagImageWidth = 256,
  TagImageLength = 257,
  TagBitsPerSample = 258,
  TagCompression = 259,
  TagPhotometric = 262,
  TagFillOrder = 266,
  TagStripOffsets = 273,
  TagSamplesPerPixel = 277,
  TagRowsPerStrip = 278,
  TagStripByteCounts = 279,
  TagPlanarConfig = 284,
  TagSoftware = 305,
  TagTileWidth = 322,
  TagTileOffsets = 324,
  TagExtraSamples = 338,
  TagSampleFormat = 339,
};

// Tags copied from reader to writer as they are.
constexpr std::array<std::uint16_t, 11> CopiedTags = {270, 271,  272,  274,   282,  283,
                                                      296, 306,  315,  33432, 34675};

// Field types: bytes per element, and the size of the units to swap.
std::uint32_t TypeSize(std::uint16_t type) {
  // An unknown type gives 0, which makes Reader::raw reject the entry and keeps the tag from being
  // copied.
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE ASCII SBYTE UNDEFINED
    case 3: case 8: return 2;                  // SHORT SSHORT
    case 4: case 9: return 4;                  // LONG SLONG
    case 5: case 10: return 8;                 // RATIONAL SRATIONAL (two LONGs)
    default: return 0;
  }
}
std::uint32_t SwapUnit(std::uint16_t type) {
  const std::uint32_t size = TypeSize(type);
  // Rationals swap as two 4-byte halves, since each is two LONGs, not one 8-byte number.
  return size == 8 ? 4 : size;
}

// A copied tag, its bytes in little-endian order.
struct CopiedTag {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // count elements of TypeSize(type) bytes each, already in little-endian order.
  std::vector<std::uint8_t> bytes;
};

// kind() "tiff" is what CanWriteBaselineTiff checks before finish static_casts fileInfo to this
// type.
class TiffInfo : public FileInfo {
 public:
  const char *kind() const override { return "tiff"; }
  std::map<std::uint16_t, CopiedTag> tags;
};

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  // Kept in file byte order; Reader::u32 decodes it as an offset when the value is longer than 4
  // bytes.
  std::uint8_t valueField[4] = {};  // the value itself, or the offset of it
};

// Exactly n bytes at offset of a file of the given size, or false.
bool ReadAt(int fd, std::uint64_t size, std::uint64_t offset, void *to, std::uint64_t n) {
  // Checks n against size - offset rather than offset + n, so a huge offset cannot overflow the
  // test.
  if (offset > size || n > size - offset) return false;
  auto *p = static_cast<std::uint8_t *>(to);
  while (n > 0) {
    // At most 1 GiB per call; short reads just continue the loop, EINTR is retried, and end of
    // file (0) or an error fails.
    const ssize_t got = pread(fd, p, static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 30)),
                              static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// All n bytes to fd, or false.
bool WriteAll(int fd, const void *data, std::size_t n) {
  const auto *p = static_cast<const std::uint8_t *>(data);
  while (n > 0) {
    // Same loop as ReadAt: partial writes continue, EINTR retries, 0 or an error fails.
    const ssize_t put = write(fd, p, std::min<std::size_t>(n, std::size_t{1} << 30));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Reads the directory's values in the file's byte order.
class Reader {
 public:
  Reader(int fd, std::uint64_t size, bool bigEndian) : fd_(fd), size_(size), big_(bigEndian) {}

  std::uint16_t u16(const std::uint8_t *p) const {
    // big_ picks the byte order; p must point at two readable bytes, as u32 needs four.
    return big_ ? static_cast<std::uint16_t>(p[0] << 8 | p[1])
                : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
  }
  std::uint32_t u32(const std::uint8_t *p) const {
    return big_ ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
  }

  // The entry's raw bytes, in file order; none when out of the file.
  std::optional<std::vector<std::uint8_t>> raw(const Entry &e, std::uint64_t limit) const {
    const std::uint32_t size = TypeSize(e.type);
    if (size == 0) return std::nullopt;
    // At most 2^32 times 8, so the 64-bit product cannot overflow; limit caps the allocation
    // before any read.
    const std::uint64_t n = std::uint64_t{e.count} * size;
    if (n > limit) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
    // Values of 4 bytes or fewer sit in the entry itself, left-justified; longer ones are read
    // from the offset in valueField.
    if (n <= 4) {
      std::memcpy(bytes.data(), e.valueField, static_cast<std::size_t>(n));
    } else if (!ReadAt(fd_, size_, u32(e.valueField), bytes.data(), n)) {
      return std::nullopt;
    }
    return bytes;
  }

  // The entry as unsigned integers (BYTE, SHORT or LONG), or none.
  std::optional<std::vector<std::uint32_t>> numbers(const Entry &e) const {
    if (e.type != 1 && e.type != 3 && e.type != 4) return std::nullopt;
    // 2^26 bytes, 64 MiB, at most for a number list.
    const auto bytes = raw(e, std::uint64_t{1} << 26);
    if (!bytes) return std::nullopt;
    // e.g. a SHORT count 3 uses bytes 0-1, 2-3 and 4-5 of the raw buffer.
    std::vector<std::uint32_t> out(e.count);
    for (std::uint32_t i = 0; i < e.count; ++i) {
      const std::uint8_t *p = bytes->data() + std::size_t{i} * TypeSize(e.type);
      out[i] = e.type == 1 ? *p : e.type == 3 ? u16(p) : u32(p);
    }
    return out;
  }

  // Bytes turned into little-endian order, by the type's units.
  void toLittle(std::uint16_t type, std::vector<std::uint8_t> &bytes) const {
    const std::uint32_t unit = SwapUnit(type);
    // Little-endian files and 1-byte types are already in order.
    if (!big_ || unit <= 1) return;
    for (std::size_t i = 0; i + unit <= bytes.size(); i += unit) {
      std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                   bytes.begin() + static_cast<std::ptrdiff_t>(i + unit));
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
  bool big_;
};

// An empty vector counts as all equal; callers check the size first.
bool AllEqual(const std::vector<std::uint32_t> &v, std::uint32_t value) {
  return std::all_of(v.begin(), v.end(), [&](std::uint32_t x) { return x == value; });
}

// ---------------------------------------------------------------- writing

void PutU16(std::vector<std::uint8_t> &b, std::uint16_t v) {
  // Appends little-endian, unlike the pe PutU32, which overwrites at an offset.
  b.push_back(static_cast<std::uint8_t>(v & 0xff));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t> &b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct OutTag {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> bytes;  // little-endian
};

OutTag Shorts(const std::vector<std::uint16_t> &values) {
  OutTag t{3, static_cast<std::uint32_t>(values.size()), {}};
  for (std::uint16_t v : values) PutU16(t.bytes, v);
  return t;
}
OutTag Longs(const std::vector<std::uint32_t> &values) {
  OutTag t{4, static_cast<std::uint32_t>(values.size()), {}};
  for (std::uint32_t v : values) PutU32(t.bytes, v);
  return t;
}
OutTag Ascii(const std::string &text) {
  // The count includes the terminating NUL, e.g. "abc" gives count 4.
  OutTag t{2, static_cast<std::uint32_t>(text.size() + 1), {}};
  t.bytes.assign(text.begin(), text.end());
  t.bytes.push_back(0);
  return t;
}

// Any depth other than Eight counts as 2 bytes.
std::uint64_t BytesPerSample(const Image &image) { return image.depth == SampleDepth::Eight ? 1 : 2; }

}  // namespace

bool IsTiffName(const fs::path &path) {
  // Only the last extension counts, matched without case: "a.TIF" passes, "a.tif.gz" does not.
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".tif" || ext == ".tiff";
}

// fileSize bounds every pread; offsets holds one start per strip, each checked by open to hold its
// rows.
struct BaselineTiffReader::Strips {
  std::uint64_t fileSize = 0;
  std::uint64_t rowBytes = 0;
  std::uint64_t rowsPerStrip = 0;
  std::vector<std::uint32_t> offsets;
};

BaselineTiffReader::~BaselineTiffReader() {
  // Every early return in open frees the reader and so closes its descriptor here.
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<BaselineTiffReader> BaselineTiffReader::open(const fs::path &path,
                                                             std::optional<SampleDepth> forced) {
  std::unique_ptr<BaselineTiffReader> reader(new BaselineTiffReader());
  reader->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader->fd_ < 0) return nullptr;
  struct stat st {};
  // Only regular files are accepted.
  if (fstat(reader->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const int fd = reader->fd_;

  std::uint8_t header[8];
  if (!ReadAt(fd, size, 0, header, 8)) return nullptr;
  bool big = false;
  if (header[0] == 'I' && header[1] == 'I') {
    big = false;
  } else if (header[0] == 'M' && header[1] == 'M') {
    big = true;
  } else {
    return nullptr;
  }
  const Reader r(fd, size, big);
  // The magic word is read in the byte order just chosen.
  if (r.u16(header + 2) != 42) return nullptr;  // 43 is BigTIFF: not here
  const std::uint64_t ifd = r.u32(header + 4);
  std::uint8_t countBytes[2];
  // A directory below offset 8 would overlap the header.
  if (ifd < 8 || !ReadAt(fd, size, ifd, countBytes, 2)) return nullptr;
  const std::uint32_t count = r.u16(countBytes);
  if (count == 0 || count > MaxEntries) return nullptr;
  // 12 bytes per entry, at most 4096 entries, so at most 49,152 bytes.
  std::vector<std::uint8_t> table(std::size_t{count} * 12);
  if (!ReadAt(fd, size, ifd + 2, table.data(), table.size())) return nullptr;

  std::map<std::uint16_t, Entry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t *p = table.data() + std::size_t{i} * 12;
    Entry e;
    e.tag = r.u16(p);
    e.type = r.u16(p + 2);
    e.count = r.u32(p + 4);
    std::memcpy(e.valueField, p + 8, 4);
    // A repeated tag keeps its last entry.
    entries[e.tag] = e;
  }
  const auto numbers = [&](std::uint16_t tag) -> std::optional<std::vector<std::uint32_t>> {
    const auto it = entries.find(tag);
    if (it == entries.end()) return std::nullopt;
    return r.numbers(it->second);
  };
  // An absent tag gives fallback; a present one that is not exactly one BYTE, SHORT or LONG fails
  // open. The fallbacks push absent tags toward rejection: width or height 0 fail the range check,
  // photometric 99 matches neither grey nor RGB.
  const auto single = [&](std::uint16_t tag, std::uint32_t fallback) -> std::optional<std::uint32_t> {
    if (entries.count(tag) == 0) return fallback;
    const auto v = numbers(tag);
    if (!v || v->size() != 1) return std::nullopt;
    return (*v)[0];
  };
  // Tiled images are refused.
  if (entries.count(TagTileWidth) != 0 || entries.count(TagTileOffsets) != 0) return nullptr;

  const auto width = single(TagImageWidth, 0);
  const auto height = single(TagImageLength, 0);
  const auto spp = single(TagSamplesPerPixel, 1);
  const auto compression = single(TagCompression, 1);
  const auto photometric = single(TagPhotometric, 99);
  const auto planar = single(TagPlanarConfig, 1);
  const auto fillOrder = single(TagFillOrder, 1);
  const auto rowsPerStrip = single(TagRowsPerStrip, 0xFFFFFFFFu);
  if (!width || !height || !spp || !compression || !photometric || !planar || !fillOrder ||
      !rowsPerStrip) {
    return nullptr;
  }
  // The product is taken in 64 bits, since 2^20 by 2^20 would overflow 32.
  if (*width < 1 || *height < 1 || *width > MaxSide || *height > MaxSide ||
      std::int64_t{*width} * *height > MaxPixels) {
    return nullptr;
  }
  // rowsPerStrip 0 would later divide by zero; an absent one (0xFFFFFFFF) becomes one strip
  // holding every row.
  if (*compression != 1 || *planar != 1 || *fillOrder != 1 || *rowsPerStrip == 0) return nullptr;
  const std::uint32_t n = *spp;
  // Grey needs photometric 1 (BlackIsZero), with one or two samples; RGB needs photometric 2 with
  // three or four.
  const bool grey = *photometric == 1 && (n == 1 || n == 2);
  const bool rgb = *photometric == 2 && (n == 3 || n == 4);
  if (!grey && !rgb) return nullptr;

  const auto bits = numbers(TagBitsPerSample);
  // Exactly one width per sample, all 8 or all 16.
  if (!bits || bits->size() != n || !(AllEqual(*bits, 8) || AllEqual(*bits, 16))) return nullptr;
  if (entries.count(TagSampleFormat) != 0) {
    const auto format = numbers(TagSampleFormat);
    // SampleFormat, when present, must be unsigned integer (1) for every sample.
    if (!format || format->size() != n || !AllEqual(*format, 1)) return nullptr;
  }
  const bool hasAlpha = n == 2 || n == 4;
  if (hasAlpha) {
    // The extra sample must say it is alpha, associated (1) or not (2).
    const auto extra = numbers(TagExtraSamples);
    if (!extra || extra->size() != 1 || ((*extra)[0] != 1 && (*extra)[0] != 2)) return nullptr;
  } else if (entries.count(TagExtraSamples) != 0) {
    return nullptr;
  }
  const SampleDepth depth = (*bits)[0] == 8 ? SampleDepth::Eight : SampleDepth::Sixteen;
  // A forced depth that differs from the file's fails instead of converting.
  if (forced && *forced != depth) return nullptr;

  // Every strip must lie wholly inside the file.
  auto strips = std::make_unique<Strips>();
  strips->fileSize = size;
  // e.g. width 1000, RGBA, 16-bit: 1000 * 4 * 2 = 8000 bytes.
  strips->rowBytes = std::uint64_t{*width} * n * ((*bits)[0] / 8);
  strips->rowsPerStrip = std::min<std::uint64_t>(*rowsPerStrip, *height);
  // Rounded up: height 1000 with 300 rows per strip gives 4 strips, the last of 100 rows.
  const std::uint64_t stripCount = (*height + strips->rowsPerStrip - 1) / strips->rowsPerStrip;
  const auto offsets = numbers(TagStripOffsets);
  const auto byteCounts = numbers(TagStripByteCounts);
  if (!offsets || !byteCounts || offsets->size() != stripCount || byteCounts->size() != stripCount) {
    return nullptr;
  }
  for (std::uint64_t s = 0; s < stripCount; ++s) {
    const std::uint64_t rows = std::min<std::uint64_t>(strips->rowsPerStrip, *height - s * strips->rowsPerStrip);
    const std::uint64_t need = rows * strips->rowBytes;
    // A byte count may exceed what the rows need, and the excess is ignored; offset > size is
    // tested first so size - offset cannot wrap.
    if ((*byteCounts)[s] < need || (*offsets)[s] > size || need > size - (*offsets)[s]) return nullptr;
  }
  strips->offsets = *offsets;

  Image &image = reader->layout_;
  image.width = static_cast<std::int32_t>(*width);
  image.height = static_cast<std::int32_t>(*height);
  image.channels = static_cast<int>(n);
  image.depth = depth;
  // CanWriteBaselineTiff later requires writeType to still equal this default.
  image.writeType = DefaultFileType(depth);
  image.fileFormat = "tiff";
  if (grey) {
    // Grey images name channel 0 as red, green and blue.
    image.red = image.green = image.blue = 0;
    image.alpha = hasAlpha ? 1 : -1;
    image.channelNames = hasAlpha ? std::vector<std::string>{"Y", "A"} : std::vector<std::string>{"Y"};
  } else {
    image.red = 0;
    image.green = 1;
    image.blue = 2;
    image.alpha = hasAlpha ? 3 : -1;
    image.channelNames = {"R", "G", "B"};
    if (hasAlpha) image.channelNames.push_back("A");
  }
  auto info = std::make_shared<TiffInfo>();
  for (std::uint16_t tag : CopiedTags) {
    const auto it = entries.find(tag);
    if (it == entries.end() || TypeSize(it->second.type) == 0) continue;
    // A copied tag that is too long or lies outside the file is skipped silently.
    auto raw = r.raw(it->second, MaxCopiedTag);
    if (!raw) continue;
    // Swapped now so the writer can emit the bytes unchanged into its little-endian file.
    r.toLittle(it->second.type, *raw);
    info->tags[tag] = CopiedTag{it->second.type, it->second.count, std::move(*raw)};
  }
  image.fileInfo = std::move(info);
  reader->bigEndian_ = big;
  reader->strips_ = std::move(strips);
  return reader;
}

// Fills band with band.height rows from firstRow; band must share layout_'s width, channels and
// depth, since only its height is checked.
bool BaselineTiffReader::readRows(std::int32_t firstRow, Image &band, std::string *error) const {
  const Strips &st = *strips_;
  auto *bytes = static_cast<std::uint8_t *>(band.data());
  std::uint64_t row = static_cast<std::uint64_t>(firstRow);
  const std::uint64_t end = row + static_cast<std::uint64_t>(band.height);
  if (end > static_cast<std::uint64_t>(layout_.height)) {
    *error = "rows past the end of the image";
    return false;
  }
  while (row < end) {
    // The rows of one strip are contiguous in the file.
    const std::uint64_t strip = row / st.rowsPerStrip;
    const std::uint64_t inStrip = row - strip * st.rowsPerStrip;
    const std::uint64_t rows = std::min(end - row, st.rowsPerStrip - inStrip);
    // Cleared so a failed bounds check, which sets no errno, reports "short file".
    errno = 0;
    if (!ReadAt(fd_, st.fileSize, st.offsets[strip] + inStrip * st.rowBytes, bytes, rows * st.rowBytes)) {
      *error = std::string("read failed: ") + (errno != 0 ? std::strerror(errno) : "short file");
      return false;
    }
    bytes += rows * st.rowBytes;
    row += rows;
  }
  // 16-bit samples are swapped in place only when file and host byte order differ.
  if (layout_.depth == SampleDepth::Sixteen && bigEndian_ != (std::endian::native == std::endian::big)) {
    for (std::uint16_t &v : band.samples16) v = static_cast<std::uint16_t>(v << 8 | v >> 8);
  }
  return true;
}

std::optional<Image> ReadBaselineTiff(const fs::path &path, std::optional<SampleDepth> forced) {
  const auto reader = BaselineTiffReader::open(path, forced);
  if (!reader) return std::nullopt;
  // The whole image is read as one band; the error text is dropped.
  Image image = reader->layout();
  image.allocateForReading();  // the read fills every row
  std::string error;
  if (!reader->readRows(0, image, &error)) return std::nullopt;
  return image;
}

bool CanWriteBaselineTiff(const Image &image) {
  if (image.depth == SampleDepth::Float) return false;
  if (image.writeType != DefaultFileType(image.depth)) return false;
  // Channels must sit in file order: R, G, B, then alpha as channel 3 if present.
  const bool rgbOrder = image.red == 0 && image.green == 1 && image.blue == 2 &&
                        (image.channels == 3 ? image.alpha == -1
                                             : image.channels == 4 && image.alpha == 3);
  const bool greyOrder = image.grey() && image.red == 0 &&
                         (image.channels == 1 ? image.alpha == -1
                                              : image.channels == 2 && image.alpha == 1);
  if (!rgbOrder && !greyOrder) return false;
  // Another reader's fileInfo is refused because finish static_casts it to TiffInfo.
  if (image.fileInfo && std::string(image.fileInfo->kind()) != "tiff") return false;
  const std::uint64_t bytes = std::uint64_t(image.width) * std::uint64_t(image.height) *
                              std::uint64_t(image.channels) * BytesPerSample(image);
  // Leaves 64 MiB below MaxFileSize for the directory and values; finish checks the final size
  // again.
  return bytes < MaxFileSize - (64u << 20);
}

BaselineTiffWriter::BaselineTiffWriter(int fd, const Image &layout, std::string software)
    : layout_(layout), software_(std::move(software)) {
  // Only the shape is kept, not the samples. The writer never closes fd, so the caller owns it.
  layout_.samples8.clear();
  layout_.samples16.clear();
  layout_.samplesFloat.clear();
  // With openError_ set, ok() makes every later writeRows and finish fail with this text.
  if (!CanWriteBaselineTiff(layout_)) {
    openError_ = "not a baseline TIFF image";
    return;
  }
  fd_ = fd;
  // Header; the directory's offset is filled in by finish().
  const std::uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  if (!WriteAll(fd_, header, 8)) openError_ = std::strerror(errno);
}

BaselineTiffWriter::~BaselineTiffWriter() = default;

// error must not be null; it is written unconditionally, as in ok().
bool BaselineTiffWriter::fail(std::string *error, const std::string &cause) {
  *error = cause;
  return false;
}

bool BaselineTiffWriter::ok(std::string *error) const {
  if (openError_.empty()) return true;
  *error = openError_;
  return false;
}

// Bands must come top to bottom and be laid out like layout_; their rows are appended as they are.
bool BaselineTiffWriter::writeRows(const Image &band, std::string *error) {
  if (!ok(error)) return false;
  if (band.channels != layout_.channels || band.width != layout_.width || band.depth != layout_.depth ||
      rowsWritten_ + static_cast<std::uint64_t>(band.height) > static_cast<std::uint64_t>(layout_.height)) {
    return fail(error, "band does not fit the image");
  }
  const std::uint64_t size = band.sampleCount() * BytesPerSample(band);
  const void *from = band.data();
  // The file is little-endian, so on a big-endian host 16-bit samples are swapped in swapped_,
  // leaving band untouched.
  if (band.depth == SampleDepth::Sixteen && std::endian::native == std::endian::big) {
    swapped_.assign(band.samples16.begin(), band.samples16.end());
    for (std::uint16_t &v : swapped_) v = static_cast<std::uint16_t>(v << 8 | v >> 8);
    from = swapped_.data();
  }
  if (!WriteAll(fd_, from, static_cast<std::size_t>(size))) return fail(error, std::strerror(errno));
  rowsWritten_ += static_cast<std::uint64_t>(band.height);
  // at_ advances with each write and later becomes the directory's file offset.
  at_ += size;
  return true;
}

bool BaselineTiffWriter::finish(std::string *error) {
  if (!ok(error)) return false;
  if (rowsWritten_ != static_cast<std::uint64_t>(layout_.height)) return fail(error, "rows missing");
  const Image &image = layout_;
  const auto n = static_cast<std::uint32_t>(image.channels);
  const std::uint64_t bps = BytesPerSample(image);
  const std::uint64_t rowBytes = std::uint64_t(image.width) * n * bps;
  // About 1 MiB per strip, at least one row: rowBytes 8000 gives 1,048,576 / 8000 = 131 rows.
  const std::uint64_t rps = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / rowBytes);
  const std::uint64_t strips = (std::uint64_t(image.height) + rps - 1) / rps;
  // The rows went out back to back from offset 8: strips are slices of them.
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> counts;
  for (std::uint64_t s = 0; s < strips; ++s) {
    const std::uint64_t rows = std::min<std::uint64_t>(rps, std::uint64_t(image.height) - s * rps);
    // Each strip starts where its first row was written, counting from the 8-byte header.
    offsets.push_back(static_cast<std::uint32_t>(8 + s * rps * rowBytes));
    counts.push_back(static_cast<std::uint32_t>(rows * rowBytes));
  }
  // TIFF requires the directory to start on a word boundary.
  if (at_ % 2 != 0) {
    const std::uint8_t pad = 0;
    if (!WriteAll(fd_, &pad, 1)) return fail(error, std::strerror(errno));
    ++at_;
  }

  std::map<std::uint16_t, OutTag> tags;
  // Copied tags go in first; fixed tags written under the same number afterwards replace them.
  if (image.fileInfo) {
    for (const auto &[tag, copied] : static_cast<const TiffInfo &>(*image.fileInfo).tags) {
      tags[tag] = OutTag{copied.type, copied.count, copied.bytes};
    }
  }
  tags[TagImageWidth] = Longs({static_cast<std::uint32_t>(image.width)});
  tags[TagImageLength] = Longs({static_cast<std::uint32_t>(image.height)});
  tags[TagBitsPerSample] = Shorts(std::vector<std::uint16_t>(n, static_cast<std::uint16_t>(bps * 8)));
  tags[TagCompression] = Shorts({1});
  tags[TagPhotometric] = Shorts({static_cast<std::uint16_t>(image.grey() ? 1 : 2)});
  tags[TagStripOffsets] = Longs(offsets);
  tags[TagSamplesPerPixel] = Shorts({static_cast<std::uint16_t>(n)});
  tags[TagRowsPerStrip] = Longs({static_cast<std::uint32_t>(rps)});
  tags[TagStripByteCounts] = Longs(counts);
  tags[TagPlanarConfig] = Shorts({1});
  tags[TagSoftware] = Ascii(software_);
  // The written value is always 2, whatever the source's ExtraSamples said.
  if (image.alpha >= 0) tags[TagExtraSamples] = Shorts({2});  // unassociated: samples as they are
  tags[TagSampleFormat] = Shorts(std::vector<std::uint16_t>(n, 1));

  // The directory, then the values too long to stand in it.
  const std::uint64_t ifd = at_;
  // After the 2-byte count, 12 bytes per entry and the 4-byte next-directory offset: 16 tags at
  // offset 1000 put values at 1198.
  const std::uint64_t valuesAt = ifd + 2 + 12 * tags.size() + 4;
  std::vector<std::uint8_t> dir;
  std::vector<std::uint8_t> values;
  PutU16(dir, static_cast<std::uint16_t>(tags.size()));
  for (const auto &[tag, t] : tags) {
    PutU16(dir, tag);
    PutU16(dir, t.type);
    PutU32(dir, t.count);
    // Values of 4 bytes or fewer are stored inline, left-justified and zero-padded.
    if (t.bytes.size() <= 4) {
      std::uint8_t field[4] = {0, 0, 0, 0};
      std::copy(t.bytes.begin(), t.bytes.end(), field);
      dir.insert(dir.end(), field, field + 4);
    } else {
      PutU32(dir, static_cast<std::uint32_t>(valuesAt + values.size()));
      values.insert(values.end(), t.bytes.begin(), t.bytes.end());
      // Each out-of-line value starts on an even offset.
      if (values.size() % 2 != 0) values.push_back(0);
    }
  }
  PutU32(dir, 0);  // no further directory
  // Checked before anything is written, so an oversized file gets no directory.
  if (valuesAt + values.size() > MaxFileSize) return fail(error, "too large for a classic TIFF");
  if (!WriteAll(fd_, dir.data(), dir.size()) || !WriteAll(fd_, values.data(), values.size())) {
    return fail(error, std::strerror(errno));
  }
  std::vector<std::uint8_t> ifdOffset;
  PutU32(ifdOffset, static_cast<std::uint32_t>(ifd));
  // pwrite patches the header placeholder without moving the file position.
  if (pwrite(fd_, ifdOffset.data(), 4, 4) != 4) return fail(error, std::strerror(errno));
  fd_ = -1;
  return true;
}

bool WriteBaselineTiff(int fd, const Image &image, const std::string &software, std::string *error) {
  // The whole image goes out as one band; a constructor failure surfaces through writeRows.
  BaselineTiffWriter writer(fd, image, software);
  return writer.writeRows(image, error) && writer.finish(error);
}

}  // namespace pelvor::rendertool
