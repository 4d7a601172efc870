/*
 * Reads and writes TIFF images through libtiff, using I/O callbacks over a descriptor the caller
 * owns; the first libtiff message is kept in an Io instead of printed. TiffReader::openFd checks
 * the header, the strip or tile table and the sample layout. It then either returns nullptr with a
 * reason, leaving the file to a general reader, or throws ToolError. readRows then hands out rows
 * strictly in order, converting the depth when a forced depth differs. TiffWriter is built from a
 * layout, takes bands through writeRows in row order and needs finish() once every row is in; it
 * gathers rows into strips. ReadTiff and WriteTiff run each side in one call.
 */
#include "tools/render/codecs/tiff_file.h"

#include "tools/render/codecs/oiio_codec.h"

#include "tools/render/common/tool_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <ranges>
#include <utility>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

// The largest single allocation libtiff may make for one file.
// zlib Deflate, the TIFF compression code that libtiff names after the
// format's publisher; code 32946 is the older private form of the same.
constexpr std::uint16_t CompressionDeflate = 8;

// 512 << 20 is 536,870,912 bytes; OpenTiff passes it to every handle it opens.
constexpr tmsize_t MaxLibtiffAllocation = tmsize_t{512} << 20;
// Bytes of one output strip (before compression).
constexpr std::uint64_t StripBytes = std::uint64_t{1} << 20;
// Classic TIFF holds offsets up to 4 GiB; a larger output is BigTIFF.
constexpr std::uint64_t ClassicLimit = (std::uint64_t{1} << 32) - (std::uint64_t{64} << 20);

// Pins the first six entries of TextTagNames to these tags, so reordering that table fails to
// compile.
static_assert(TextTagNames[0].first == TIFFTAG_IMAGEDESCRIPTION && TextTagNames[1].first == TIFFTAG_MAKE &&
              TextTagNames[2].first == TIFFTAG_MODEL && TextTagNames[3].first == TIFFTAG_DATETIME &&
              TextTagNames[4].first == TIFFTAG_ARTIST && TextTagNames[5].first == TIFFTAG_COPYRIGHT);
// SetMetadata accepts a unit by the range RESUNIT_NONE..RESUNIT_CENTIMETER, which covers exactly
// these three codes only while they are 1, 2 and 3.
static_assert(RESUNIT_NONE == 1 && RESUNIT_INCH == 2 && RESUNIT_CENTIMETER == 3);

// ------------------------------------------------------------------ file I/O

// libtiff's view of a file descriptor: reads and writes at a position of
// our own (pread/pwrite, so several handles may share one descriptor), every
// write checked and any failure remembered, and libtiff's own complaints
// kept here instead of printed.
struct Io {
  // Not owned: CloseProc leaves it open, and several Io objects may share it.
  int fd = -1;
  // Each handle's own offset, used by pread/pwrite and set by SeekProc; the descriptor's file
  // offset is not moved by these callbacks.
  std::uint64_t pos = 0;
  bool writeFailed = false;
  // Holds the errno of the first failed write only; later failures keep it.
  int writeErrno = 0;
  // The first message ErrorProc receives, cut to fit 512 bytes; later messages are dropped.
  std::string firstError;
};

// Reads in pieces of at most 1 GiB and retries on EINTR. At end of file it stops and returns the
// count read so far, so libtiff sees a short count rather than an error. Only a failing pread
// other than EINTR returns -1.
tmsize_t ReadProc(thandle_t handle, void *buffer, tmsize_t size) {
  auto *io = static_cast<Io *>(handle);
  if (size < 0) return -1;
  auto *p = static_cast<std::uint8_t *>(buffer);
  std::uint64_t left = static_cast<std::uint64_t>(size);
  tmsize_t done = 0;
  while (left > 0) {
    // A position beyond off_t cannot be passed to pread, so the read ends with what it has.
    if (io->pos > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
    const ssize_t got = pread(io->fd, p, chunk, static_cast<off_t>(io->pos));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    p += got;
    io->pos += static_cast<std::uint64_t>(got);
    left -= static_cast<std::uint64_t>(got);
    done += got;
  }
  return done;
}

// Either writes all size bytes and returns size, or marks the Io failed and returns -1. Callers
// test writeFailed as well as libtiff's result.
tmsize_t WriteProc(thandle_t handle, void *buffer, tmsize_t size) {
  auto *io = static_cast<Io *>(handle);
  if (size < 0) return -1;
  const auto *p = static_cast<const std::uint8_t *>(buffer);
  std::uint64_t left = static_cast<std::uint64_t>(size);
  while (left > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
    const ssize_t put = pwrite(io->fd, p, chunk, static_cast<off_t>(io->pos));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing and says nothing is a full device.
      if (!io->writeFailed) io->writeErrno = put < 0 ? errno : ENOSPC;
      // The flag stays set, so every later check of writeFailed sees the failure.
      io->writeFailed = true;
      return -1;
    }
    p += put;
    io->pos += static_cast<std::uint64_t>(put);
    left -= static_cast<std::uint64_t>(put);
  }
  return size;
}

// Computes the target from SET, CUR or END and refuses anything below zero or past off_t, leaving
// pos unchanged on refusal. Example: SEEK_END with offset (toff_t)-16 on a 100-byte file gives
// delta -16, back 16, target 84.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto *io = static_cast<Io *>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) {
    base = io->pos;
  } else if (whence == SEEK_END) {
    struct stat st {};
    if (fstat(io->fd, &st) != 0) return static_cast<toff_t>(-1);
    base = static_cast<std::uint64_t>(st.st_size);
  } else if (whence != SEEK_SET) {
    return static_cast<toff_t>(-1);
  }
  // Offsets arrive unsigned; SEEK_CUR and SEEK_END may go back.
  const auto delta = static_cast<std::int64_t>(offset);
  // SEEK_SET takes the offset as an absolute unsigned position; it is still limited by the off_t
  // check below.
  std::uint64_t to = 0;
  if (whence == SEEK_SET) {
    to = offset;
  } else if (delta < 0) {
    // Negating through unsigned arithmetic also handles INT64_MIN without signed overflow.
    const std::uint64_t back = 0 - static_cast<std::uint64_t>(delta);
    if (back > base) return static_cast<toff_t>(-1);
    to = base - back;
  } else {
    // Refuses a forward move that would wrap past 2^64 - 1.
    if (static_cast<std::uint64_t>(delta) > std::numeric_limits<std::uint64_t>::max() - base) {
      return static_cast<toff_t>(-1);
    }
    to = base + static_cast<std::uint64_t>(delta);
  }
  // Keeps every stored position within what pread and pwrite accept as an off_t.
  if (to > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return static_cast<toff_t>(-1);
  io->pos = to;
  return to;
}

int CloseProc(thandle_t) { return 0; }  // the descriptor belongs to the caller

// A failed fstat reports size 0.
toff_t SizeProc(thandle_t handle) {
  struct stat st {};
  if (fstat(static_cast<Io *>(handle)->fd, &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
}

// Returning 0 says no mapping is available, so every read goes through ReadProc.
int MapProc(thandle_t, void **, toff_t *) { return 0; }
void UnmapProc(thandle_t, void *, toff_t) {}

// Keeps only the first message, formatted with the caller's arguments; the module name is not
// included. Returning 1 tells libtiff the message was handled.
int ErrorProc(TIFF *, void *user, const char *module, const char *format, va_list args) {
  auto *io = static_cast<Io *>(user);
  if (io != nullptr && io->firstError.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    io->firstError = text;
    (void)module;
  }
  return 1;  // handled: nothing printed
}

// Warnings are discarded entirely.
int WarningProc(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// Nothing libtiff says goes to the terminal by itself, also from any handle
// opened without our handlers.
void SilenceLibtiff() {
  // Clears libtiff's process-wide handlers once, even when several threads call this first at the
  // same time.
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// io must outlive the returned handle, because libtiff keeps its address both as client data for
// the callbacks and as handler data. Returns nullptr on failure, with any libtiff cause left in
// io.firstError. The options are freed right after the open, once TIFFClientOpenExt has taken what
// it needs.
TIFF *OpenTiff(Io &io, const std::string &name, const char *mode) {
  SilenceLibtiff();
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, MaxLibtiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, &ErrorProc, &io);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &WarningProc, &io);
  TIFF *tif = TIFFClientOpenExt(name.c_str(), mode, &io, &ReadProc, &WriteProc, &SeekProc, &CloseProc,
                                &SizeProc, &MapProc, &UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

// libtiff's own message wins over the caller's generic text.
std::string LibtiffCause(const Io &io, const char *fallback) {
  return io.firstError.empty() ? std::string(fallback) : io.firstError;
}

// ------------------------------------------------------------------ samples

std::uint64_t BytesOf(SampleDepth depth) {
  switch (depth) {
    case SampleDepth::Eight: return 1;
    case SampleDepth::Sixteen: return 2;
    case SampleDepth::Float: return 4;
  }
  // Reached only for a value outside the three enumerators.
  return 1;
}

// Conversions between depths, the same as the general reader's: integers
// scale to 0..1 floats, floats clamp to 0..1 and round; 8 to 16 bits
// multiplies by 257, 16 to 8 rounds.
template <class From, class To>
To Convert(From v);
// Multiplying by 257 maps 0..255 onto 0..65535 exactly: 255 × 257 = 65535, and 0x12 becomes
// 0x1212.
template <>
std::uint16_t Convert(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); }
// Rounds to nearest: 128 gives (32640 + 32767) / 65535 = 0, and 129 gives (32895 + 32767) / 65535
// = 1. The largest intermediate, 65535 × 255 + 32767, fits 32 bits.
template <>
std::uint8_t Convert(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }
template <>
float Convert(std::uint8_t v) { return static_cast<float>(v) * (1.0f / 255.0f); }
template <>
float Convert(std::uint16_t v) { return static_cast<float>(v) * (1.0f / 65535.0f); }
template <>
std::uint8_t Convert(float v) {
  // Adding 0.5 before truncation rounds to nearest: 0.5 × 255 = 127.5, which becomes 128.
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN becomes 0
  return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}
template <>
std::uint16_t Convert(float v) {
  // Clamps the same way as the 8-bit case; 0.5 gives 32767.5 + 0.5, which becomes 32768.
  const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return static_cast<std::uint16_t>(c * 65535.0f + 0.5f);
}

template <class From, class To>
void ConvertRow(const void *from, void *to, std::size_t n) {
  const auto *f = static_cast<const From *>(from);
  auto *t = static_cast<To *>(to);
  for (std::size_t i = 0; i < n; ++i) t[i] = Convert<From, To>(f[i]);
}

// n counts samples, not bytes. For equal depths the bytes are copied as they are. Otherwise from
// and to differ, so exactly one of the six pairs below matches.
void ConvertSamples(SampleDepth from, SampleDepth to, const void *src, void *dst, std::size_t n) {
  if (from == to) {
    std::memcpy(dst, src, n * BytesOf(from));
    return;
  }
  using D = SampleDepth;
  if (from == D::Eight && to == D::Sixteen) ConvertRow<std::uint8_t, std::uint16_t>(src, dst, n);
  if (from == D::Eight && to == D::Float) ConvertRow<std::uint8_t, float>(src, dst, n);
  if (from == D::Sixteen && to == D::Eight) ConvertRow<std::uint16_t, std::uint8_t>(src, dst, n);
  if (from == D::Sixteen && to == D::Float) ConvertRow<std::uint16_t, float>(src, dst, n);
  if (from == D::Float && to == D::Eight) ConvertRow<float, std::uint8_t>(src, dst, n);
  if (from == D::Float && to == D::Sixteen) ConvertRow<float, std::uint16_t>(src, dst, n);
}

// How many samples the image's buffer for its depth really holds.
std::size_t SamplesHeld(const Image &image) {
  // Used before raw pointer access, to make sure a band's buffer really holds band.sampleCount()
  // samples.
  switch (image.depth) {
    case SampleDepth::Eight: return image.samples8.size();
    case SampleDepth::Sixteen: return image.samples16.size();
    case SampleDepth::Float: return image.samplesFloat.size();
  }
  return 0;
}

// a * b, or none when it does not fit 64 bits.
std::optional<std::uint64_t> Mul(std::uint64_t a, std::uint64_t b) {
  // Example: a = 2^32 and b = 2^32 gives b > max / a = 2^32 - 1, so none. A zero a always fits.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
  return a * b;
}

// How many bytes one byte of the compressed stream can become at most:
// PackBits 128 from 2; LZW at most 4096 from a code of 9 bits or more;
// Deflate 1032 to 1 (taken as 1100).
std::uint64_t BestRatio(std::uint16_t compression) {
  // The check lambda in openFd multiplies a strip's stored byte count by this value to bound what
  // it can decode to. Codes without an entry, including no compression, count as 1 to 1.
  switch (compression) {
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_LZW: return 4096;
    case CompressionDeflate:
    case COMPRESSION_DEFLATE: return 1100;
    default: return 1;
  }
}

// The compressions TiffReader decodes itself; a file with any other one is left to the general
// reader.
bool SupportedCompression(std::uint16_t c) {
  return c == COMPRESSION_NONE || c == COMPRESSION_LZW || c == CompressionDeflate ||
         c == COMPRESSION_DEFLATE || c == COMPRESSION_PACKBITS;
}

// Text for the reason passed to leave(); an unnamed code reads, for example, "compression 34712".
std::string CompressionName(std::uint16_t c) {
  switch (c) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return "fax compression";
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: return "JPEG compression";
    case COMPRESSION_JBIG: return "JBIG compression";
    case COMPRESSION_LZMA: return "LZMA compression";
    case COMPRESSION_ZSTD: return "Zstandard compression";
    case COMPRESSION_WEBP: return "WebP compression";
    default: return "compression " + std::to_string(c);
  }
}

}  // namespace

bool IsTiffName(const fs::path &path) {
  // The comparison ignores case: "a.TIF" matches, while "a.tif.gz" does not, since its extension
  // is ".gz".
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".tif" || ext == ".tiff";
}

// Only these exact lowercase words parse; "LZW" or an empty string gives nullopt.
std::optional<TiffCompression> ParseTiffCompression(const std::string &text) {
  if (text == "none") return TiffCompression::None;
  if (text == "lzw") return TiffCompression::Lzw;
  if (text == "deflate") return TiffCompression::Deflate;
  if (text == "packbits") return TiffCompression::PackBits;
  return std::nullopt;
}

// ------------------------------------------------------------------ reading

struct TiffReader::State {
  std::string name;
  // One handle, or one per plane for separate planes in strips (each plane
  // is then read from top to bottom on its own).
  std::vector<std::unique_ptr<Io>> ios;
  // Parallel to ios: handles[p] uses ios[p] and reads plane p when planes are separate.
  std::vector<TIFF *> handles;
  SampleDepth fileDepth = SampleDepth::Eight;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Samples per pixel as the file stores them, and also the channel count of the layout.
  std::uint16_t spp = 1;
  // True only for separate planes with more than one sample; a single-sample file is read as
  // contiguous.
  bool separate = false;
  bool tiled = false;
  std::uint32_t tileWidth = 0;
  std::uint32_t tileHeight = 0;
  // The only row readRows accepts next; rows move strictly forward.
  std::uint32_t nextRow = 0;
  // Scratch row at the file's depth, converted into the band when the depths differ.
  std::vector<std::uint8_t> row;       // one row, interleaved, file depth
  std::vector<std::uint8_t> plane;     // one row or tile of one plane
  std::vector<std::uint8_t> tileRows;  // a row of tiles, interleaved, file depth
  // Top row of the tile band held in tileRows, or -1 before the first load.
  std::int64_t tileRowTop = -1;
  // Uncompressed contiguous strips are read straight from the file into
  // the band, no copy between.
  bool rawStrips = false;
  // Set when the file's byte order differs from the machine's; raw strips are then swapped in
  // place after reading.
  bool swapped = false;
  // Capped at the image height, so a single strip never claims more rows than exist.
  std::uint64_t rowsPerStrip = 0;
  // One offset per strip of the single plane, used only on the raw path.
  std::vector<std::uint64_t> stripOffsets;

  // Handles are freed here, before the members are destroyed, so no handle outlives the Io its
  // callbacks point at. The descriptor itself is closed by TiffReader.
  ~State() {
    for (TIFF *t : handles) {
      if (t != nullptr) TIFFCleanup(t);
    }
  }

  [[noreturn]] void fail(const Io &io, const char *fallback) const {
    throw ToolError(name, "cannot read: " + LibtiffCause(io, fallback));
  }

  std::uint64_t sampleBytes() const { return BytesOf(fileDepth); }
  // Example: width 1000, 4 samples, 16-bit gives 8000 bytes.
  std::uint64_t rowBytes() const { return std::uint64_t{width} * spp * sampleBytes(); }

  // Interleaves one plane's samples (n pixels) into an interleaved row.
  void interleave(const std::uint8_t *from, std::uint8_t *to, std::uint16_t p, std::uint64_t n) const {
    const std::uint64_t b = sampleBytes();
    // Sample i of plane p lands at position i * spp + p; with spp 3 and p 1, samples go to 1, 4, 7
    // and so on.
    for (std::uint64_t i = 0; i < n; ++i) std::memcpy(to + (i * spp + p) * b, from + i * b, b);
  }

  // rows rows from row y on, as the file holds them, into to.
  void readRawRows(std::uint32_t y, std::uint32_t rows, std::uint8_t *to) {
    // Reads rows as bytes straight from each strip's offset, since uncompressed contiguous rows
    // lie back to back. Example with rowsPerStrip 16, y 20 and 30 rows: strip 1 from its row 4
    // gives 12 rows, strip 2 gives 16, and strip 3 gives 2. openFd already required each strip to
    // hold its rows' bytes inside the file, so a short read here throws.
    const std::uint64_t rowSize = rowBytes();
    while (rows > 0) {
      const std::uint64_t strip = y / rowsPerStrip;
      const std::uint64_t inStrip = y - strip * rowsPerStrip;
      const std::uint64_t n = std::min<std::uint64_t>(rows, rowsPerStrip - inStrip);
      std::uint64_t offset = stripOffsets[strip] + inStrip * rowSize;
      std::uint64_t left = n * rowSize;
      std::uint8_t *p = to;
      while (left > 0) {
        const ssize_t got = pread(ios[0]->fd, p, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)),
                                  static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          throw ToolError(name, std::string("cannot read: strip ") + std::to_string(strip) + " is cut short" +
                                    (got < 0 ? std::string(": ") + std::strerror(errno) : std::string()));
        }
        p += got;
        offset += static_cast<std::uint64_t>(got);
        left -= static_cast<std::uint64_t>(got);
      }
      // 8-bit samples have no byte order; 16-bit and float samples are swapped after each strip's
      // read.
      if (swapped && fileDepth == SampleDepth::Sixteen) {
        TIFFSwabArrayOfShort(reinterpret_cast<std::uint16_t *>(to), static_cast<tmsize_t>(n * rowSize / 2));
      } else if (swapped && fileDepth == SampleDepth::Float) {
        TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t *>(to), static_cast<tmsize_t>(n * rowSize / 4));
      }
      to += n * rowSize;
      y += static_cast<std::uint32_t>(n);
      rows -= static_cast<std::uint32_t>(n);
    }
  }

  // Fills tileRows with the band of tiles starting at row top, interleaved across the full image
  // width at rowBytes() per row. The rightmost tile is clipped to cols, and the last band to the
  // rows left in the image. With separate planes each tile of each plane is read in turn and
  // interleaved sample by sample.
  void loadTileRow(std::uint32_t top) {
    const std::uint64_t tileRowBytes = std::uint64_t{tileWidth} * spp * sampleBytes();
    const std::uint64_t rows = std::min<std::uint64_t>(tileHeight, height - top);
    const std::uint64_t b = sampleBytes();
    for (std::uint32_t x = 0; x < width; x += tileWidth) {
      const std::uint64_t cols = std::min<std::uint64_t>(tileWidth, width - x);
      for (std::uint16_t p = 0; p < (separate ? spp : 1); ++p) {
        if (TIFFReadTile(handles[0], plane.data(), x, top, 0, p) < 0) fail(*ios[0], "damaged tile");
        for (std::uint64_t r = 0; r < rows; ++r) {
          // Row r of the band, starting at pixel column x.
          std::uint8_t *to = tileRows.data() + r * rowBytes() + std::uint64_t{x} * spp * b;
          if (separate) {
            interleave(plane.data() + r * tileWidth * b, to, p, cols);
          } else {
            std::memcpy(to, plane.data() + r * tileRowBytes, cols * spp * b);
          }
        }
      }
    }
    tileRowTop = top;
  }

  // Row y, interleaved at the file's depth, into to.
  void readRow(std::uint32_t y, std::uint8_t *to) {
    // A band of tiles is decoded once and reused for each of its rows; with tileHeight 64, row 130
    // uses the band at top 128.
    if (tiled) {
      const std::uint32_t top = y - y % tileHeight;
      if (tileRowTop != static_cast<std::int64_t>(top)) loadTileRow(top);
      std::memcpy(to, tileRows.data() + (y - top) * rowBytes(), rowBytes());
    } else if (!separate) {
      if (TIFFReadScanline(handles[0], to, y, 0) < 0) fail(*ios[0], "damaged strip");
    } else {
      // Each plane reads from its own handle, so each handle's scanline position only moves
      // forward.
      for (std::uint16_t p = 0; p < spp; ++p) {
        if (TIFFReadScanline(handles[p], plane.data(), y, p) < 0) fail(*ios[p], "damaged strip");
        interleave(plane.data(), to, p, width);
      }
    }
  }
};

// The handles are freed while the descriptor they read from is still open.
TiffReader::~TiffReader() {
  state_.reset();
  if (ownedFd_ >= 0) close(ownedFd_);
}

// Owns the descriptor it opens: it is closed when openFd throws or returns nullptr, and otherwise
// handed to the reader, which closes it in its destructor.
std::unique_ptr<TiffReader> TiffReader::open(const fs::path &path, std::optional<SampleDepth> forced,
                                             std::uint64_t maxPixels, std::string *leftBecause) {
  const std::string name = path.string();
  // Non-blocking, so that a FIFO cannot hold the run at open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw ToolError(name, std::string("cannot read: ") + std::strerror(errno));
  std::unique_ptr<TiffReader> reader;
  try {
    reader = openFd(fd, name, forced, maxPixels, leftBecause);
  } catch (...) {
    close(fd);
    throw;
  }
  if (!reader) {
    close(fd);
    return nullptr;
  }
  reader->ownedFd_ = fd;
  return reader;
}

// Does not take ownership of fd. Returns nullptr, with *leftBecause set when given, for a valid
// TIFF this reader does not decode. Throws ToolError for a file that is damaged or too large.
// Nothing large is allocated before the size and strip checks have passed.
std::unique_ptr<TiffReader> TiffReader::openFd(int fd, const std::string &name,
                                               std::optional<SampleDepth> forced, std::uint64_t maxPixels,
                                               std::string *leftBecause) {
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot read: " + cause); };
  std::string tooManyRows;  // why a file may not go to the general reader
  // When tooManyRows is set, a file that would be handed on throws instead, with the row count
  // appended to the reason, for example "palette colour with 100000 rows per strip in an image of
  // 10 rows".
  const auto leave = [&](const std::string &why) -> std::unique_ptr<TiffReader> {
    if (!tooManyRows.empty()) throw fail(why + tooManyRows);
    if (leftBecause != nullptr) *leftBecause = why;
    return nullptr;
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) throw fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail("not a regular file");
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);

  std::uint8_t magic[4] = {};
  // 8 bytes is the smallest TIFF header.
  if (fileSize < 8 || pread(fd, magic, 4, 0) != 4) return leave("not a TIFF file");
  // 42 marks classic TIFF and 43 BigTIFF, in either byte order.
  const bool little = magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0;
  const bool big = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43);
  if (!little && !big) return leave("not a TIFF file");

  std::unique_ptr<TiffReader> reader(new TiffReader());
  reader->state_ = std::make_unique<State>();
  State &s = *reader->state_;
  s.name = name;
  s.ios.push_back(std::make_unique<Io>());
  s.ios[0]->fd = fd;
  // "m": no memory mapping, every read goes through ReadProc.
  TIFF *tif = OpenTiff(*s.ios[0], name, "rm");
  // A header libtiff rejects is damaged, not a different format, so it throws rather than being
  // left to the general reader.
  if (tif == nullptr) throw fail(LibtiffCause(*s.ios[0], "not a readable TIFF file"));
  s.handles.push_back(tif);

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    throw fail("no image size");
  }
  std::uint16_t spp = 1;
  std::uint16_t bits = 1;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t predictor = PREDICTOR_NONE;
  // Absent tags take libtiff's defaults; photometric has none, so it is fetched with TIFFGetField
  // to tell whether it is missing.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
  // A predictor is read only where the reader's compressions use one.
  if (compression == COMPRESSION_LZW || compression == COMPRESSION_DEFLATE ||
      compression == CompressionDeflate) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  }
  std::uint16_t extraCount = 0;
  std::uint16_t *extraKinds = nullptr;
  // extraKinds points into libtiff's storage and is read only while tif is open.
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);

  // No reader decodes a compression libtiff does not know.
  if (TIFFIsCODECConfigured(compression) == 0) throw fail("unknown compression " + std::to_string(compression));
  // The general reader allocates whole strips of the rows per strip the
  // file declares, even beyond the image's height: such a file is not
  // handed on.
  std::uint32_t declaredRows = 0;
  // Only a strip layout whose declared rows both exceed the height and would take over 256 MiB is
  // flagged. Example: 1,000,000 rows × a 1000-byte scanline in a 10-row image. This alone does not
  // throw; leave() turns it into an error.
  if (TIFFIsTiled(tif) == 0 && TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &declaredRows) == 1 &&
      declaredRows > height && std::uint64_t{declaredRows} * TIFFScanlineSize64(tif) > (std::uint64_t{256} << 20)) {
    tooManyRows = " with " + std::to_string(declaredRows) + " rows per strip in an image of " +
                  std::to_string(height) + " rows";
  }
  // A strip or tile the file cannot hold is said here, in the file's own
  // terms, before the general reader gets the file (its message for that
  // names no strip: "Unknown error trying to read TIFF as RGBA"). A size
  // beyond the limit is said first, below.
  if (SizeProblem(width, height, maxPixels).empty()) {
    // Entries with a byte count of zero pass here; the check lambda below refuses them for files
    // this reader decodes itself.
    const std::uint32_t striles = TIFFIsTiled(tif) != 0 ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (std::uint32_t strile = 0; strile < striles; ++strile) {
      int err = 0;
      const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strile, &err);
      const std::uint64_t count = err == 0 ? TIFFGetStrileByteCountWithErr(tif, strile, &err) : 0;
      if (err != 0) throw fail(LibtiffCause(*s.ios[0], "damaged strip or tile table"));
      // Testing count against fileSize - offset avoids the overflow offset + count could hit.
      if (count != 0 && (offset > fileSize || count > fileSize - offset)) {
        throw fail(std::string(TIFFIsTiled(tif) != 0 ? "tile " : "strip ") + std::to_string(strile) +
                   " lies past the end of the file (it starts at byte " + std::to_string(offset) + " and holds " +
                   std::to_string(count) + " bytes; the file has " + std::to_string(fileSize) + ")");
      }
    }
  }
  // What the general reader does instead.
  if (!SupportedCompression(compression)) return leave(CompressionName(compression));
  // The checks run in this order, so a file's first reason wins when several apply.
  if (!hasPhotometric) return leave("no photometric interpretation");
  if (photometric == PHOTOMETRIC_PALETTE) return leave("palette colour");
  if (photometric == PHOTOMETRIC_SEPARATED) return leave("CMYK samples");
  if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB) {
    return leave("photometric interpretation " + std::to_string(photometric));
  }
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
  // Grey takes 1 or 2 samples, and RGB takes 3 or 4; the second sample is alpha.
  if (grey ? (spp != 1 && spp != 2) : (spp != 3 && spp != 4)) {
    return leave(std::to_string(spp) + " samples per pixel");
  }
  const bool hasAlpha = spp == 2 || spp == 4;
  // Exactly one extra sample must go with alpha, and none without it.
  if (extraCount != (hasAlpha ? 1 : 0)) return leave(std::to_string(extraCount) + " extra samples");
  const bool associated = hasAlpha && extraKinds != nullptr && extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
  SampleDepth fileDepth = SampleDepth::Eight;
  // Void samples count as unsigned integers.
  const bool unsignedInt = format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID;
  if (bits == 8 && unsignedInt) {
    fileDepth = SampleDepth::Eight;
  } else if (bits == 16 && unsignedInt) {
    fileDepth = SampleDepth::Sixteen;
  } else if (bits == 32 && format == SAMPLEFORMAT_IEEEFP) {
    fileDepth = SampleDepth::Float;
  } else {
    // Example: 32-bit signed integers give "32-bit signed samples".
    return leave(std::to_string(bits) + "-bit " +
                 (format == SAMPLEFORMAT_IEEEFP ? "float" : format == SAMPLEFORMAT_INT ? "signed" : "") +
                 " samples");
  }
  // Unlike the cases above this throws, since no reader can rely on an invalid planar code.
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) throw fail("bad planar configuration");

  // Size, then whether the file can hold it: nothing large is allocated
  // before both hold.
  if (const std::string problem = SizeProblem(width, height, maxPixels); !problem.empty()) throw fail(problem);
  s.width = width;
  s.height = height;
  s.spp = spp;
  s.fileDepth = fileDepth;
  // One sample in separate planes is laid out the same as contiguous, so it takes the contiguous
  // path.
  s.separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
  s.tiled = TIFFIsTiled(tif) != 0;
  const std::uint64_t ratio = BestRatio(compression);
  // Strip data cannot start inside the 8-byte classic or 16-byte BigTIFF header.
  const std::uint64_t headerBytes = TIFFIsBigTIFF(tif) != 0 ? 16 : 8;
  // Refuses a strip or tile whose stored bytes cannot decode to the bytes its rows need. Example
  // with LZW (ratio 4096): 100 stored bytes for 10,000,000 decoded give at most 409,600, which is
  // below 9,999,936, so it throws. Uncompressed data has ratio 1 and no slack, so it must store
  // every byte.
  const auto check = [&](std::uint32_t strile, std::uint64_t decoded) {
    int err = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strile, &err);
    const std::uint64_t count = err == 0 ? TIFFGetStrileByteCountWithErr(tif, strile, &err) : 0;
    if (err != 0) throw fail(LibtiffCause(*s.ios[0], "damaged strip or tile table"));
    const std::string what = std::string(s.tiled ? "tile " : "strip ") + std::to_string(strile);
    // One past the end of the file was refused above, with every strile.
    // Nothing lies in the header, and every strip holds something.
    if (count == 0 || offset < headerBytes) throw fail(what + " is missing");
    const auto most = Mul(count, ratio);
    const std::uint64_t slack = ratio > 1 ? 64 : 0;  // a compressed stream's own overhead
    // When count × ratio overflows, no bound applies and the entry passes.
    if (most && decoded > slack && *most < decoded - slack) {
      throw fail(what + " holds " + std::to_string(count) + " bytes, too few for the " +
                 std::to_string(decoded) + " it declares");
    }
  };
  if (s.tiled) {
    std::uint32_t tw = 0;
    std::uint32_t th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    // A zero or oversized tile side is refused before any tile size is computed from it.
    if (tw == 0 || th == 0 || tw > MaxImageSide || th > MaxImageSide) {
      throw fail("unsupported tile size " + std::to_string(tw) + "x" + std::to_string(th));
    }
    s.tileWidth = tw;
    s.tileHeight = th;
    // Tiles across and down round up; a 1000-wide image with 256-wide tiles has 4 across.
    const std::uint64_t across = (std::uint64_t{width} + tw - 1) / tw;
    const std::uint64_t down = (std::uint64_t{height} + th - 1) / th;
    const std::uint64_t planes = s.separate ? spp : 1;
    // One tile of one plane when planes are separate, otherwise all samples of the tile; this
    // sizes the decode buffer.
    const std::uint64_t tileBytes = std::uint64_t{tw} * th * (s.separate ? 1 : spp) * BytesOf(fileDepth);
    // A row of tiles is one band: at most a few times the limit of a strip.
    const auto bandBytes = Mul(across * tw * spp * BytesOf(fileDepth), th);
    // The band spans whole tiles, padding included, and is capped at 256 MiB. Example: width
    // 100000 with 256-wide tiles gives 391 across, 100096 × 4 samples × 4 bytes × 256 rows =
    // 409,993,216 bytes, which is too large.
    if (!bandBytes || *bandBytes > (std::uint64_t{256} << 20)) throw fail("tiles too large");
    // The count must match the layout exactly, so TIFFReadTile's indices agree with the ones
    // checked below.
    if (TIFFNumberOfTiles(tif) != across * down * planes) throw fail("damaged tile table");
    for (std::uint32_t t = 0; t < across * down * planes; ++t) check(t, tileBytes);
    s.plane.resize(static_cast<std::size_t>(tileBytes));
    s.tileRows.resize(static_cast<std::size_t>(*bandBytes));
  } else {
    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    if (rps == 0) throw fail("no rows per strip");
    // Example: height 100 with a declared 2^32 - 1 rows gives 100 rows and a single strip.
    const std::uint64_t rowsPerStrip = std::min<std::uint64_t>(rps, height);
    const std::uint64_t perPlane = (std::uint64_t{height} + rowsPerStrip - 1) / rowsPerStrip;
    const std::uint64_t planes = s.separate ? spp : 1;
    const std::uint64_t planeRow = std::uint64_t{width} * (s.separate ? 1 : spp) * BytesOf(fileDepth);
    if (TIFFNumberOfStrips(tif) != perPlane * planes) throw fail("damaged strip table");
    for (std::uint64_t p = 0; p < planes; ++p) {
      for (std::uint64_t i = 0; i < perPlane; ++i) {
        // The last strip holds what is left; height 100 at 30 rows per strip gives 30, 30, 30 and
        // 10.
        const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, height - i * rowsPerStrip);
        check(static_cast<std::uint32_t>(p * perPlane + i), rows * planeRow);
      }
    }
    std::uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    // Only here are a strip's bytes the rows themselves, at rowBytes() per row, which readRawRows
    // relies on to compute offsets.
    if (compression == COMPRESSION_NONE && !s.separate && fillOrder == FILLORDER_MSB2LSB) {
      s.rawStrips = true;
      s.swapped = TIFFIsByteSwapped(tif) != 0;
      s.rowsPerStrip = rowsPerStrip;
      s.stripOffsets.resize(static_cast<std::size_t>(perPlane));
      for (std::uint64_t i = 0; i < perPlane; ++i) {
        s.stripOffsets[i] = TIFFGetStrileOffset(tif, static_cast<std::uint32_t>(i));
      }
    }
    s.plane.resize(static_cast<std::size_t>(planeRow));
    // Each further plane reads from a handle of its own.
    for (std::uint16_t p = 1; s.separate && p < spp; ++p) {
      // Each further handle gets its own Io, so positions and error text stay per handle while the
      // descriptor is shared.
      s.ios.push_back(std::make_unique<Io>());
      s.ios.back()->fd = fd;
      TIFF *more = OpenTiff(*s.ios.back(), name, "rm");
      if (more == nullptr) throw fail(LibtiffCause(*s.ios.back(), "not a readable TIFF file"));
      s.handles.push_back(more);
    }
  }
  // Needed for depth conversion and separate-plane reads even when the band itself is read
  // directly.
  s.row.resize(static_cast<std::size_t>(s.rowBytes()));

  Image &image = reader->layout_;
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.channels = spp;
  // A forced depth changes only the layout; readRows converts each row from the file's depth.
  image.depth = forced.value_or(fileDepth);
  image.writeType = DefaultFileType(image.depth);
  image.fileFormat = "tiff";
  if (grey) {
    // All three colour indices point at the single grey channel.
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

  // Carries the file's compression, predictor, alpha kind and metadata, which TiffWriter reads in
  // Keep mode.
  auto info = std::make_shared<TiffInfo>();
  info->compression = compression;
  info->predictor = predictor;
  info->bigTiff = TIFFIsBigTIFF(tif) != 0;
  info->associatedAlpha = associated;
  std::uint16_t u16 = 0;
  float f = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &u16) == 1) info->orientation = u16;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f) == 1) info->xResolution = f;
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f) == 1) info->yResolution = f;
  if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &u16) == 1) info->resolutionUnit = u16;
  std::uint32_t iccSize = 0;
  void *icc = nullptr;
  // Copied, since libtiff's storage goes away with the handle.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1 && icc != nullptr && iccSize > 0) {
    const auto *bytes = static_cast<const std::uint8_t *>(icc);
    info->iccProfile.assign(bytes, bytes + iccSize);
  }
  for (const std::uint32_t tag : TextTagNames | std::views::keys) {
    char *text = nullptr;
    if (TIFFGetField(tif, tag, &text) == 1 && text != nullptr) info->texts.emplace_back(tag, text);
  }
  image.fileInfo = std::move(info);
  // Only the first directory is read; this tells the caller whether another one follows.
  reader->morePages_ = TIFFLastDirectory(tif) == 0;
  return reader;
}

// The band must start at nextRow, lie inside the image and match the layout's width, channel count
// and depth, with a buffer of at least sampleCount() samples. Example: readRows(0, 64 rows), then
// readRows(64, ...) works, but a second readRows(0, ...) throws.
void TiffReader::readRows(std::int32_t firstRow, Image &band) {
  State &s = *state_;
  if (firstRow < 0 || static_cast<std::uint32_t>(firstRow) != s.nextRow || band.height < 0 ||
      static_cast<std::uint64_t>(firstRow) + static_cast<std::uint64_t>(band.height) > s.height ||
      band.width != layout_.width || band.channels != layout_.channels || band.depth != layout_.depth ||
      SamplesHeld(band) < band.sampleCount()) {
    throw ToolError(s.name, "cannot read: rows asked out of order");
  }
  const std::size_t rowSamples = static_cast<std::size_t>(s.width) * s.spp;
  auto *out = static_cast<std::uint8_t *>(band.data());
  const std::size_t outRowBytes = rowSamples * BytesOf(band.depth);
  const bool direct = band.depth == s.fileDepth;
  // Same depth and raw strips: the band's buffer takes the file bytes directly.
  if (direct && s.rawStrips) {
    s.readRawRows(s.nextRow, static_cast<std::uint32_t>(band.height), out);
    s.nextRow += static_cast<std::uint32_t>(band.height);
    return;
  }
  for (std::int32_t r = 0; r < band.height; ++r) {
    std::uint8_t *to = out + static_cast<std::size_t>(r) * outRowBytes;
    if (direct) {
      s.readRow(s.nextRow, to);
    } else {
      // Different depth: the row is read at the file's depth into the scratch row, then converted
      // into the band.
      s.readRow(s.nextRow, s.row.data());
      ConvertSamples(s.fileDepth, band.depth, s.row.data(), to, rowSamples);
    }
    ++s.nextRow;
  }
}

std::optional<Image> ReadTiff(const fs::path &path, std::optional<SampleDepth> forced, std::uint64_t maxPixels,
                              std::string *leftBecause, bool *morePages) {
  const auto reader = TiffReader::open(path, forced, maxPixels, leftBecause);
  // nullopt means the file was left to the general reader, with the reason in *leftBecause when
  // given.
  if (!reader) return std::nullopt;
  if (morePages != nullptr) *morePages = reader->morePages();
  Image image = reader->layout();
  image.allocateForReading();  // the read fills every row
  // The whole image goes in as one band starting at row 0.
  reader->readRows(0, image);
  return image;
}

// ------------------------------------------------------------------ writing

bool CanWriteTiff(const Image &image) {
  // The writer stores samples in the band's own order, so only the default file type for the depth
  // and channels at fixed R,G,B[,A] or Y[,A] indices are accepted.
  if (image.writeType != DefaultFileType(image.depth)) return false;
  const bool rgbOrder = image.red == 0 && image.green == 1 && image.blue == 2 &&
                        (image.channels == 3 ? image.alpha == -1 : image.channels == 4 && image.alpha == 3);
  const bool greyOrder = image.grey() && image.red == 0 &&
                         (image.channels == 1 ? image.alpha == -1 : image.channels == 2 && image.alpha == 1);
  return rgbOrder || greyOrder;
}

namespace {

// Records metadata in the directory being written: what a TIFF cannot
// hold (a resolution that is not a positive rational of 32-bit parts, an
// unknown unit, a text field of another tag) is left out, and a profile
// goes only where it describes the output's colours. False when libtiff
// refuses a field.
bool SetMetadata(TIFF *t, const TiffMetadata &m, bool grey) {
  // An absent value, NaN, infinity, zero, a negative value or a value of 2^32 or more is left out.
  const auto resolution = [](const std::optional<float> &r) {
    return r && std::isfinite(*r) && *r > 0 && *r < 4294967296.0f;
  };
  bool ok = true;
  // Once ok is false, the && chains below skip every later field.
  if (resolution(m.xResolution)) ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, *m.xResolution) == 1;
  if (resolution(m.yResolution)) ok = ok && TIFFSetField(t, TIFFTAG_YRESOLUTION, *m.yResolution) == 1;
  if (m.resolutionUnit && *m.resolutionUnit >= RESUNIT_NONE && *m.resolutionUnit <= RESUNIT_CENTIMETER) {
    ok = ok && TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, *m.resolutionUnit) == 1;
  }
  // A grey output never gets a profile; an RGB one gets it only when IccProfileIsRgb accepts it.
  if (!grey && IccProfileIsRgb(m.iccProfile)) {
    ok = ok && TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(m.iccProfile.size()),
                            m.iccProfile.data()) == 1;
  }
  for (const auto &[tag, text] : m.texts) {
    // Text of a tag outside TextTagNames is skipped without making ok false.
    const bool known = std::ranges::any_of(TextTagNames, [&](const auto &entry) { return entry.first == tag; });
    if (known) ok = ok && TIFFSetField(t, tag, text.c_str()) == 1;
  }
  return ok;
}

}  // namespace

struct TiffWriter::State {
  std::string name;
  Io io;
  // Owned until finish() closes it; set to null then, so the destructor does not clean it up
  // again.
  TIFF *tif = nullptr;
  Image layout;
  // Counts every row accepted, including rows still waiting in strip.
  std::uint32_t rowsWritten = 0;
  // Rows gather into a whole strip, written (and, when compressed, encoded)
  // at once; libtiff may change what it is given, and this buffer is ours.
  std::vector<std::uint8_t> strip;
  std::uint64_t rowBytes = 0;
  std::uint32_t rowsPerStrip = 1;
  // Rows in strip that are not yet written; zero at each strip boundary.
  std::uint32_t rowsInStrip = 0;
  // True when the strip's bytes go out unencoded and unswapped through TIFFWriteRawStrip.
  bool raw = false;

  void writeStrip() {
    if (rowsInStrip == 0) return;
    // The strip index comes from the last row accepted; with 16 rows per strip and 40 rows
    // written, (40 - 1) / 16 = 2. The final strip may be shorter, and only its rows' bytes are
    // written.
    const std::uint32_t index = (rowsWritten - 1) / rowsPerStrip;
    const auto size = static_cast<tmsize_t>(rowBytes * rowsInStrip);
    const tmsize_t put = raw ? TIFFWriteRawStrip(tif, index, strip.data(), size)
                             : TIFFWriteEncodedStrip(tif, index, strip.data(), size);
    // writeFailed catches a short write that libtiff's result may not show.
    if (put < 0 || io.writeFailed) fail("cannot write a strip");
    rowsInStrip = 0;
  }

  ~State() {
    if (tif != nullptr) TIFFCleanup(tif);  // no flush: the file is abandoned
  }

  // The cause is the errno text of a failed write first, then libtiff's first message, then the
  // caller's fallback.
  [[noreturn]] void fail(const std::string &fallback) const {
    std::string cause = io.writeFailed ? std::string(std::strerror(io.writeErrno)) : io.firstError;
    if (cause.empty()) cause = fallback;
    throw ToolError(name, "cannot write: " + cause);
  }
};

TiffWriter::TiffWriter(int fd, std::string name, const Image &layout, TiffCompression compression,
                       const std::string &software, std::uint32_t rowsPerStrip)
    : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.name = std::move(name);
  s.io.fd = fd;
  // Only the shape is kept; the sample buffers are emptied right after the copy.
  s.layout = layout;
  s.layout.samples8.clear();
  s.layout.samples16.clear();
  s.layout.samplesFloat.clear();
  // Thrown before any handle exists, so the message is always the fallback.
  if (!CanWriteTiff(layout)) s.fail("not an image a TIFF is written from");
  // A TiffInfo comes from TiffReader. Since kind() is a single string, info and described below
  // are never both set.
  const auto *info = layout.fileInfo && std::string(layout.fileInfo->kind()) == "tiff"
                         ? static_cast<const TiffInfo *>(layout.fileInfo.get())
                         : nullptr;
  const std::uint64_t bytesPerSample = BytesOf(layout.depth);
  const std::uint64_t rowBytes = std::uint64_t(layout.width) * std::uint64_t(layout.channels) * bytesPerSample;
  // BigTIFF is kept from a BigTIFF input, or chosen when the uncompressed sample bytes exceed
  // ClassicLimit, which is 4 GiB minus 64 MiB. Example: 40000 × 30000 × 4 channels × 1 byte =
  // 4.8e9, which exceeds 4,227,858,432 and gives "w8".
  const bool big = (info != nullptr && info->bigTiff) || rowBytes * std::uint64_t(layout.height) > ClassicLimit;
  s.tif = OpenTiff(s.io, s.name, big ? "w8" : "w");
  if (s.tif == nullptr) s.fail("cannot start the file");

  // A file OpenImageIO read names its compression, orientation and the
  // rest of its metadata.
  const auto *described = layout.fileInfo && std::string(layout.fileInfo->kind()) == "oiio"
                              ? static_cast<const OiioFileInfo *>(layout.fileInfo.get())
                              : nullptr;
  std::uint16_t method = COMPRESSION_NONE;
  std::uint16_t predictor = PREDICTOR_NONE;
  // Floats take the floating-point predictor, and integers take horizontal differencing.
  const std::uint16_t differencing = layout.depth == SampleDepth::Float ? PREDICTOR_FLOATINGPOINT
                                                                       : PREDICTOR_HORIZONTAL;
  switch (compression) {
    case TiffCompression::Keep:
      if (info != nullptr) {
        method = info->compression;
        predictor = info->predictor;
        if (predictor != PREDICTOR_NONE) predictor = differencing;  // the same kind for the depth written
      } else if (described != nullptr && layout.fileFormat == "tiff") {
        // A TIFF of a kind libtiff's side leaves alone: lossless methods
        // stay; any other (fax, JPEG, ...) cannot hold the samples written
        // and becomes Deflate, the nearest lossless one.
        const std::string &c = described->compression;
        if (c == "lzw") {
          method = COMPRESSION_LZW;
        } else if (c == "packbits") {
          method = COMPRESSION_PACKBITS;
        } else if (!c.empty() && c != "none") {
          method = CompressionDeflate;
        }
        // Only LZW and Deflate get a predictor; PackBits and no compression do not.
        if (method == COMPRESSION_LZW || method == CompressionDeflate) predictor = differencing;
      }
      break;
    case TiffCompression::None: break;
    case TiffCompression::Lzw: method = COMPRESSION_LZW; predictor = differencing; break;
    case TiffCompression::Deflate: method = CompressionDeflate; predictor = differencing; break;
    case TiffCompression::PackBits: method = COMPRESSION_PACKBITS; break;
  }
  const bool grey = layout.grey();
  const auto channels = static_cast<std::uint16_t>(layout.channels);
  TIFF *t = s.tif;
  // The && chain stops at the first field libtiff refuses.
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(layout.width)) == 1 &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(layout.height)) == 1 &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels) == 1 &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bytesPerSample * 8)) == 1 &&
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                         layout.depth == SampleDepth::Float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) == 1 &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) == 1 &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, method) == 1 &&
            TIFFSetField(t, TIFFTAG_SOFTWARE, software.c_str()) == 1;
  if (ok && predictor != PREDICTOR_NONE) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, predictor) == 1;
  if (ok && layout.alpha >= 0) {
    // The samples are as they were read: associated (premultiplied) only
    // when the input said they were.
    const bool associated = (info != nullptr && info->associatedAlpha) ||
                            (described != nullptr && described->associatedAlpha);
    const std::uint16_t kind = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    // Exactly one extra sample, matching the one alpha channel CanWriteTiff allows.
    ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t{1}, &kind) == 1;
  }
  // With no strip height given, about 1 MiB per strip: a 12,000-byte row gives 1,048,576 / 12,000
  // = 87 rows, and a row over 1 MiB gives 1 row. The result is then capped at the image height.
  const std::uint64_t rps = rowsPerStrip > 0 ? rowsPerStrip
                                             : std::max<std::uint64_t>(1, StripBytes / std::max<std::uint64_t>(rowBytes, 1));
  s.rowsPerStrip = static_cast<std::uint32_t>(std::min<std::uint64_t>(rps, static_cast<std::uint64_t>(layout.height)));
  if (ok) ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip) == 1;
  // Uncompressed samples in the machine's order are the strip's bytes.
  s.raw = method == COMPRESSION_NONE && TIFFIsByteSwapped(t) == 0;
  if (ok && described != nullptr && described->orientation > 1) {
    ok = TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(described->orientation)) == 1;
  }
  if (ok && info != nullptr) {
    // Only one of info and described is set, so this never overwrites an orientation set just
    // above.
    if (info->orientation) ok = TIFFSetField(t, TIFFTAG_ORIENTATION, *info->orientation) == 1;
    ok = ok && SetMetadata(t, *info, grey);
  }
  if (ok && described != nullptr) ok = SetMetadata(t, *described, grey);
  if (!ok) s.fail("cannot describe the image");
  s.rowBytes = rowBytes;
  // One full strip's worth of rows, reused for every strip.
  s.strip.resize(static_cast<std::size_t>(rowBytes * s.rowsPerStrip));
}

TiffWriter::~TiffWriter() = default;

void TiffWriter::writeRows(const Image &band) {
  State &s = *state_;
  // Bands must arrive in row order, match the layout's width, channel count and depth, and
  // together hold no more rows than the image.
  if (band.channels != s.layout.channels || band.width != s.layout.width || band.depth != s.layout.depth ||
      band.height < 0 ||
      std::uint64_t{s.rowsWritten} + static_cast<std::uint64_t>(band.height) >
          static_cast<std::uint64_t>(s.layout.height) ||
      SamplesHeld(band) < band.sampleCount()) {
    s.fail("band does not fit the image");
  }
  const auto *from = static_cast<const std::uint8_t *>(band.data());
  std::uint32_t left = static_cast<std::uint32_t>(band.height);
  while (left > 0) {
    // Rows left to fill the current strip; with 16 per strip and 10 buffered, a 20-row band first
    // takes 6 and completes the strip.
    const std::uint32_t n = std::min(left, s.rowsPerStrip - s.rowsInStrip);
    // A whole strip (or the last one) in the band goes out from the band itself.
    if (s.raw && s.rowsInStrip == 0 &&
        (n == s.rowsPerStrip || s.rowsWritten + n == static_cast<std::uint32_t>(s.layout.height))) {
      // At a strip boundary rowsWritten is a multiple of rowsPerStrip, so this division is exact.
      const std::uint32_t index = s.rowsWritten / s.rowsPerStrip;
      const auto size = static_cast<tmsize_t>(s.rowBytes * n);
      if (TIFFWriteRawStrip(s.tif, index, const_cast<std::uint8_t *>(from), size) < 0 || s.io.writeFailed) {
        s.fail("cannot write a strip");
      }
      from += s.rowBytes * n;
      left -= n;
      s.rowsWritten += n;
      continue;
    }
    // Rows that do not make a whole strip from the band are copied into strip and written once it
    // fills, or by finish().
    std::memcpy(s.strip.data() + s.rowBytes * s.rowsInStrip, from, static_cast<std::size_t>(s.rowBytes * n));
    from += s.rowBytes * n;
    left -= n;
    s.rowsInStrip += n;
    s.rowsWritten += n;
    if (s.rowsInStrip == s.rowsPerStrip) s.writeStrip();
  }
}

void TiffWriter::finish() {
  State &s = *state_;
  // Writing the directory with rows missing would leave strips empty, so finish() refuses.
  if (s.rowsWritten != static_cast<std::uint32_t>(s.layout.height)) s.fail("rows missing");
  // Writes any partial last strip; it does nothing when no rows are buffered.
  s.writeStrip();
  // The last strip, then the directory.
  if (TIFFFlush(s.tif) != 1 || s.io.writeFailed) s.fail("cannot write the directory");
  TIFF *t = s.tif;
  // Cleared before closing, so a throw below does not make the State destructor clean up a freed
  // handle.
  s.tif = nullptr;
  TIFFClose(t);  // nothing left to write; the descriptor stays open
  // Checked again because closing may still write.
  if (s.io.writeFailed) s.fail("cannot close");
}

void WriteTiff(int fd, const std::string &name, const Image &image, TiffCompression compression,
               const std::string &software) {
  // Uses the constructor's default strip height.
  TiffWriter writer(fd, name, image, compression, software);
  writer.writeRows(image);
  writer.finish();
}

}  // namespace pelvor::rendertool
