// TIFF through libtiff: every layout the reader takes renders bit for bit
// like its uncompressed form, with memory bounded by a few bands; damaged
// and lying files fail with one line and leave nothing; what the writer
// writes OpenImageIO reads back, with the metadata that still fits.
#include "tests/tools/tool_test_support.h"
#include "tools/render/codecs/tiff_file.h"
#include "tools/render/common/tool_error.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/tiffutils.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace pelvor::tooltest {
namespace {

using rendertool::Image;
using rendertool::ReadTiff;
using rendertool::SampleDepth;
using rendertool::TiffCompression;
using rendertool::TiffWriter;
using rendertool::ToolError;

// ------------------------------------------------------------ files by hand

// A minimal TIFF in either byte order: 8 or 16-bit samples, the given rows
// per strip (strip offsets as SHORT when they fit, as a writer may do), and
// any extra entries (tag, type, count, value bytes in the file's order).
// offsetBias is added to every recorded strip offset, to make a file lie.
struct ExtraTag {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::vector<std::uint8_t> bytes;
};

class TiffBytes {
 public:
  explicit TiffBytes(bool big) : big_(big) {}
  void u16(std::vector<std::uint8_t> &b, std::uint32_t v) const {
    if (big_) {
      b.push_back(static_cast<std::uint8_t>(v >> 8));
      b.push_back(static_cast<std::uint8_t>(v));
    } else {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  void u32(std::vector<std::uint8_t> &b, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i) {
      b.push_back(static_cast<std::uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
    }
  }
  bool big() const { return big_; }

 private:
  bool big_;
};

std::string HandMadeTiff(bool big, int width, int height, int spp, int bits, int rowsPerStrip,
                         const std::vector<std::uint16_t> &samples, std::vector<ExtraTag> extra = {},
                         std::uint32_t offsetBias = 0) {
  const TiffBytes t(big);
  std::vector<std::uint8_t> file = {static_cast<std::uint8_t>(big ? 'M' : 'I'),
                                    static_cast<std::uint8_t>(big ? 'M' : 'I')};
  t.u16(file, 42);
  t.u32(file, 0);  // directory offset, patched below
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> counts;
  const int rowSamples = width * spp;
  for (int top = 0; top < height; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, height - top);
    offsets.push_back(static_cast<std::uint32_t>(file.size()) + offsetBias);
    for (int i = top * rowSamples; i < (top + rows) * rowSamples; ++i) {
      if (bits == 8) {
        file.push_back(static_cast<std::uint8_t>(samples[static_cast<std::size_t>(i)]));
      } else {
        t.u16(file, samples[static_cast<std::size_t>(i)]);
      }
    }
    counts.push_back(static_cast<std::uint32_t>(rows * rowSamples * bits / 8));
    if (file.size() % 2) file.push_back(0);
  }
  // Entries with values; long values go after the directory.
  std::vector<ExtraTag> tags;
  const auto shorts = [&](std::uint16_t tag, std::vector<std::uint32_t> v) {
    ExtraTag e{tag, 3, static_cast<std::uint32_t>(v.size()), {}};
    for (std::uint32_t x : v) t.u16(e.bytes, x);
    tags.push_back(e);
  };
  const auto longs = [&](std::uint16_t tag, std::vector<std::uint32_t> v) {
    ExtraTag e{tag, 4, static_cast<std::uint32_t>(v.size()), {}};
    for (std::uint32_t x : v) t.u32(e.bytes, x);
    tags.push_back(e);
  };
  longs(256, {static_cast<std::uint32_t>(width)});
  shorts(257, {static_cast<std::uint32_t>(height)});
  shorts(258, std::vector<std::uint32_t>(static_cast<std::size_t>(spp), static_cast<std::uint32_t>(bits)));
  shorts(259, {1});
  shorts(262, {spp >= 3 ? 2u : 1u});
  if (file.size() < 65536) {
    shorts(273, offsets);
  } else {
    longs(273, offsets);
  }
  shorts(277, {static_cast<std::uint32_t>(spp)});
  longs(278, {static_cast<std::uint32_t>(rowsPerStrip)});
  longs(279, counts);
  if (spp == 2 || spp == 4) shorts(338, {2});
  // An extra entry replaces a built-in one with its tag; type 0 drops it.
  for (ExtraTag &e : extra) {
    tags.erase(std::remove_if(tags.begin(), tags.end(), [&](const ExtraTag &x) { return x.tag == e.tag; }),
               tags.end());
    if (e.type != 0) tags.push_back(e);
  }
  std::sort(tags.begin(), tags.end(), [](const ExtraTag &a, const ExtraTag &b) { return a.tag < b.tag; });

  const std::uint32_t ifd = static_cast<std::uint32_t>(file.size());
  std::vector<std::uint8_t> values;
  const std::uint32_t valuesAt = ifd + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
  std::vector<std::uint8_t> dir;
  t.u16(dir, static_cast<std::uint32_t>(tags.size()));
  for (const ExtraTag &e : tags) {
    t.u16(dir, e.tag);
    t.u16(dir, e.type);
    t.u32(dir, e.count);
    if (e.bytes.size() <= 4) {
      std::vector<std::uint8_t> field = e.bytes;
      field.resize(4, 0);
      dir.insert(dir.end(), field.begin(), field.end());
    } else {
      t.u32(dir, valuesAt + static_cast<std::uint32_t>(values.size()));
      values.insert(values.end(), e.bytes.begin(), e.bytes.end());
      if (values.size() % 2) values.push_back(0);
    }
  }
  t.u32(dir, 0);
  file.insert(file.end(), dir.begin(), dir.end());
  file.insert(file.end(), values.begin(), values.end());
  std::vector<std::uint8_t> at;
  t.u32(at, ifd);
  std::copy(at.begin(), at.end(), file.begin() + 4);
  return std::string(file.begin(), file.end());
}

void Save(const fs::path &file, const std::string &bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<std::uint16_t> Pattern(std::size_t n, int bits) {
  std::vector<std::uint16_t> v(n);
  Random r(n * 31 + static_cast<std::size_t>(bits));
  for (auto &x : v) x = static_cast<std::uint16_t>(r.below(bits == 8 ? 256u : 65536u));
  return v;
}

std::vector<std::uint16_t> Samples16(const Image &image) {
  if (image.depth == SampleDepth::Sixteen) return {image.samples16.begin(), image.samples16.end()};
  return {image.samples8.begin(), image.samples8.end()};
}


// An entry of one value in the file's byte order.
ExtraTag Entry(bool big, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
  const TiffBytes t(big);
  ExtraTag e{tag, type, count, {}};
  if (type == 3) {
    t.u16(e.bytes, value);
  } else if (type == 4) {
    t.u32(e.bytes, value);
  }
  return e;
}

std::optional<Image> Read(const fs::path &file) {
  std::string left;
  return ReadTiff(file, std::nullopt, rendertool::DefaultMaxPixels, &left, nullptr);
}

void Write(const fs::path &file, const Image &image, TiffCompression compression = TiffCompression::Keep) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  rendertool::WriteTiff(fd, file.string(), image, compression, "pelvor-render test");
  ASSERT_EQ(close(fd), 0);
}

// A run of pelvor-render under GNU time, which reports the peak resident
// memory of the renderer alone (a child spawned from this process would
// count this process's memory too, until its exec).
struct MeasuredRun {
  RunResult run;
  long peakKiB = 0;
};

MeasuredRun RunMeasured(const fs::path &scratch, const std::vector<std::string> &args) {
  const fs::path report = scratch / "peak.txt";
  std::vector<std::string> all = {"-f", "%M", "-o", report.string(), PELVOR_RENDER_EXE};
  all.insert(all.end(), args.begin(), args.end());
  MeasuredRun m;
  m.run = RunRender(all, {}, "/usr/bin/time");
  // The figure is the last line ("Command exited with ..." may come first).
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) m.peakKiB = std::atol(line.c_str());
  }
  return m;
}

// A command of the test tools, by the shell; true when it exits 0.
bool Shell(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// ------------------------------------------------------------ files by hand

struct HandRow {
  const char *name;
  bool big;
  int spp;
  int bits;
  int rowsPerStrip;
};

class HandMade : public ::testing::TestWithParam<HandRow> {};
void PrintTo(const HandRow &row, std::ostream *os) { *os << row.name; }

TEST_P(HandMade, ReadsEitherByteOrderAndWritesWhatOpenImageIOReadsBack) {
  const HandRow &row = GetParam();
  ScratchFolder dir;
  const int w = 5;
  const int h = 7;
  const auto samples = Pattern(static_cast<std::size_t>(w * h * row.spp), row.bits);
  const TiffBytes t(row.big);
  ExtraTag resolution{282, 5, 1, {}};
  t.u32(resolution.bytes, 300);
  t.u32(resolution.bytes, 1);
  const std::string text = "hand made";
  ExtraTag description{270, 2, static_cast<std::uint32_t>(text.size() + 1), {}};
  description.bytes.assign(text.begin(), text.end());
  description.bytes.push_back(0);
  Save(dir / "in.tif", HandMadeTiff(row.big, w, h, row.spp, row.bits, row.rowsPerStrip, samples,
                                    {Entry(row.big, 274, 3, 1, 6), resolution, description}));

  const auto image = Read(dir / "in.tif");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->height, h);
  EXPECT_EQ(image->channels, row.spp);
  EXPECT_EQ(image->alpha, row.spp == 2 ? 1 : row.spp == 4 ? 3 : -1);
  EXPECT_EQ(image->grey(), row.spp <= 2);
  EXPECT_EQ(Samples16(*image), samples);

  Write(dir / "out.tif", *image);
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open((dir / "out.tif").string(), &config);
  ASSERT_TRUE(in) << OIIO::geterror();
  OIIO::ImageSpec written;
  ASSERT_TRUE(in->seek_subimage(0, 0, written));
  EXPECT_EQ(written.get_int_attribute("Orientation"), 6);
  EXPECT_EQ(written.get_float_attribute("XResolution"), 300.0f);
  EXPECT_EQ(written.get_string_attribute("ImageDescription"), text);
  EXPECT_EQ(written.get_string_attribute("Software"), "pelvor-render test");
  EXPECT_EQ(written.get_string_attribute("compression"), "none");
  EXPECT_EQ(written.alpha_channel, row.spp == 2 ? 1 : row.spp == 4 ? 3 : -1);
  in->close();
  const FileImage<std::uint16_t> back = ReadFile<std::uint16_t>(dir / "out.tif");
  std::vector<std::uint16_t> want = samples;
  if (row.bits == 8) {
    for (auto &v : want) v = static_cast<std::uint16_t>(v * 257);  // OpenImageIO's 8 to 16 bits
  }
  EXPECT_EQ(back.samples, want);
}

INSTANTIATE_TEST_SUITE_P(Rows, HandMade,
                         ::testing::Values(HandRow{"littleRgb16", false, 3, 16, 3},
                                           HandRow{"bigRgb16", true, 3, 16, 3},
                                           HandRow{"bigRgba8", true, 4, 8, 2},
                                           HandRow{"littleGrey8OneStrip", false, 1, 8, 7},
                                           HandRow{"bigGreyAlpha16", true, 2, 16, 4},
                                           HandRow{"littleRgba16RowPerStrip", false, 4, 16, 1}),
                         [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

// ------------------------------------------------------------ every layout renders alike

struct SourceRow {
  const char *name;
  std::vector<std::string> channels;
  OIIO::TypeDesc::BASETYPE type;
};

struct VariantRow {
  const char *name;
  const char *tiffcp;  // tiffcp's options; empty: oiiotool makes separate planes
  bool floatOnly = false;
};

const SourceRow Sources[] = {
    {"rgb8", {"R", "G", "B"}, OIIO::TypeDesc::UINT8},
    {"rgba16", {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT16},
    {"greyAlpha8", {"Y", "A"}, OIIO::TypeDesc::UINT8},
    {"greyFloat", {"Y"}, OIIO::TypeDesc::FLOAT},
    {"rgbaFloat", {"R", "G", "B", "A"}, OIIO::TypeDesc::FLOAT},
};

const VariantRow Variants[] = {
    {"lzw", "-c lzw -r 5"},
    {"lzwPredictor", "-c lzw:2"},
    {"deflate", "-c zip"},
    {"deflatePredictor", "-c zip:2 -r 3"},
    {"floatPredictor", "-c zip:3", true},
    {"packbits", "-c packbits"},
    {"oneStripDeflate", "-c zip -r 1000"},
    {"tiles", "-t -w 16 -l 16"},
    {"tilesLzw", "-t -w 32 -l 16 -c lzw:2"},
    {"separate", ""},
    {"bigTiff", "-8 -c packbits"},
    {"bigEndian", "-B -r 4"},
    {"bigEndianTilesBigTiff", "-B -8 -t -w 16 -l 32 -c zip"},
};

template <class T>
std::vector<T> SourceSamples(std::size_t n) {
  std::vector<T> v(n);
  Random r(n);
  for (auto &x : v) {
    if constexpr (std::is_same_v<T, float>) {
      x = static_cast<float>(r.below(1u << 20)) / static_cast<float>(1u << 19) - 0.25f;  // some out of 0..1
    } else {
      x = static_cast<T>(r.below(static_cast<std::uint32_t>(std::numeric_limits<T>::max()) + 1));
    }
  }
  return v;
}

template <class T>
void ExpectSameSamples(const fs::path &a, const fs::path &b, const std::string &what) {
  const FileImage<T> x = ReadFile<T>(a);
  const FileImage<T> y = ReadFile<T>(b);
  EXPECT_EQ(x.width, y.width) << what;
  EXPECT_EQ(x.channels, y.channels) << what;
  EXPECT_EQ(x.stored, y.stored) << what;
  EXPECT_TRUE(x.samples == y.samples) << what;
}

// Each variant of each source, made with libtiff's own tiffcp (oiiotool
// for separate planes, which tiffcp makes at 8 bits only), renders exactly
// as the uncompressed source does.
TEST(TiffLayouts, EveryVariantRendersBitForBitLikeTheUncompressedSource) {
  ScratchFolder dir;
  const int w = 61;
  const int h = 47;
  for (const SourceRow &source : Sources) {
    const fs::path src = dir / (std::string(source.name) + ".tif");
    const std::size_t n = static_cast<std::size_t>(w) * h * source.channels.size();
    switch (source.type) {
      case OIIO::TypeDesc::UINT8: WriteFile(src, w, h, source.channels, SourceSamples<std::uint8_t>(n), OIIO::TypeDesc::UINT8, "none"); break;
      case OIIO::TypeDesc::UINT16: WriteFile(src, w, h, source.channels, SourceSamples<std::uint16_t>(n), OIIO::TypeDesc::UINT16, "none"); break;
      default: WriteFile(src, w, h, source.channels, SourceSamples<float>(n), OIIO::TypeDesc::FLOAT, "none"); break;
    }
    const fs::path ref = dir / (std::string("ref-") + source.name + ".tif");
    const std::vector<std::string> levels = {"--cyan", "10:220", "--key", "20:240", "-q", "--compression", "none"};
    std::vector<std::string> args = {src.string(), "-o", ref.string()};
    args.insert(args.end(), levels.begin(), levels.end());
    const RunResult base = RunRender(args);
    ASSERT_EQ(base.exitCode, 0) << base.err;
    for (const VariantRow &v : Variants) {
      const bool isFloat = source.type == OIIO::TypeDesc::FLOAT;
      if (v.floatOnly && !isFloat) continue;
      const std::string what = std::string(source.name) + " " + v.name;
      const fs::path made = dir / (std::string(source.name) + "-" + v.name + ".tif");
      const std::string make = std::string(v.tiffcp).empty()
                                   ? "oiiotool --iconfig oiio:UnassociatedAlpha 1 '" + src.string() + "' --planarconfig separate -o '" + made.string() + "'"
                                   : "tiffcp " + std::string(v.tiffcp) + " '" + src.string() + "' '" + made.string() + "'";
      ASSERT_TRUE(Shell(make)) << make;
      const fs::path out = dir / (std::string("out-") + source.name + "-" + v.name + ".tif");
      args = {made.string(), "-o", out.string()};
      args.insert(args.end(), levels.begin(), levels.end());
      const RunResult run = RunRender(args);
      ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
      EXPECT_EQ(run.err, "") << what;
      switch (source.type) {
        case OIIO::TypeDesc::UINT8: ExpectSameSamples<std::uint8_t>(ref, out, what); break;
        case OIIO::TypeDesc::UINT16: ExpectSameSamples<std::uint16_t>(ref, out, what); break;
        default: ExpectSameSamples<float>(ref, out, what); break;
      }
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// A compressed frame streams: the renderer's peak memory stays a few bands
// above what a tiny frame costs, far below the frame itself. (A file of one
// compressed strip is read a strip at a time, so it is made of many here.)
TEST(TiffLayouts, CompressedFramesStreamWithinAFewBands) {
  if (Sanitized) GTEST_SKIP() << "memory figures mean nothing under the address sanitizer";
  ScratchFolder dir;
  // Tall enough that a few bands (whose size follows the width) stay far
  // below half the frame, whatever the program's own baseline.
  const int w = 3000;
  const int h = 4000;  // 96 MB of 16-bit RGBA
  WriteFile(dir / "src.tif", w, h, {"R", "G", "B", "A"},
            SourceSamples<std::uint16_t>(static_cast<std::size_t>(w) * h * 4), OIIO::TypeDesc::UINT16, "none");
  WriteFile(dir / "tiny.tif", 8, 8, {"R", "G", "B", "A"}, SourceSamples<std::uint16_t>(8 * 8 * 4),
            OIIO::TypeDesc::UINT16, "none");
  const MeasuredRun tiny = RunMeasured(dir.path(), {(dir / "tiny.tif").string(), "-o", (dir / "tiny-out.tif").string(), "-q"});
  ASSERT_EQ(tiny.run.exitCode, 0) << tiny.run.err;
  const long frameKiB = static_cast<long>(w) * h * 8 / 1024;
  struct Row {
    const char *name;
    const char *make;
  };
  const Row rows[] = {{"uncompressed", "cp"},
                      {"lzw", "tiffcp -c lzw:2"},
                      {"deflateTiles", "tiffcp -c zip -t"},
                      {"packbitsSeparate", "oiiotool --compression packbits --planarconfig separate -o"}};
  for (const Row &row : rows) {
    const fs::path made = dir / (std::string(row.name) + ".tif");
    const std::string make = std::string(row.make) == std::string("oiiotool --compression packbits --planarconfig separate -o")
                                 ? "oiiotool --iconfig oiio:UnassociatedAlpha 1 '" + (dir / "src.tif").string() + "' --compression packbits --planarconfig separate -o '" + made.string() + "'"
                                 : std::string(row.make) + " '" + (dir / "src.tif").string() + "' '" + made.string() + "'";
    ASSERT_TRUE(Shell(make)) << make;
    const MeasuredRun run =
        RunMeasured(dir.path(), {made.string(), "-o", (dir / "out.tif").string(), "-q", "--compression", "none"});
    ASSERT_EQ(run.run.exitCode, 0) << row.name << ": " << run.run.err;
    // A band here is 2 MiB of file samples and as much again in the host's
    // worlds; a row of 256-row tiles is 6 MiB.
    EXPECT_LT(run.peakKiB - tiny.peakKiB, frameKiB / 2)
        << row.name << ": peak " << run.peakKiB << " KiB, tiny frame " << tiny.peakKiB << " KiB, frame " << frameKiB
        << " KiB";
  }
}

// A depth asked for that is not the file's converts as the general reader
// converts: the same samples from a TIFF and from a PNG or EXR file render
// to the same output.
TEST(TiffLayouts, ForcedDepthsConvertAsTheGeneralReaderDoes) {
  ScratchFolder dir;
  const int w = 23;
  const int h = 9;
  const std::vector<std::string> rgba = {"R", "G", "B", "A"};
  const std::size_t n = static_cast<std::size_t>(w) * h * 4;
  struct Row {
    const char *name;
    OIIO::TypeDesc::BASETYPE type;
    const char *other;   // the same samples in a format the general reader reads
    const char *depth;   // --depth
    const char *output;  // an output format holding that depth
  };
  const Row rows[] = {{"8to16", OIIO::TypeDesc::UINT8, ".png", "16", ".png"},
                      {"8toFloat", OIIO::TypeDesc::UINT8, ".png", "float", ".exr"},
                      {"16to8", OIIO::TypeDesc::UINT16, ".png", "8", ".png"},
                      {"16toFloat", OIIO::TypeDesc::UINT16, ".png", "float", ".exr"},
                      {"floatTo8", OIIO::TypeDesc::FLOAT, ".exr", "8", ".png"},
                      {"floatTo16", OIIO::TypeDesc::FLOAT, ".exr", "16", ".png"}};
  for (const Row &row : rows) {
    std::vector<fs::path> outputs;
    for (const std::string ext : {".tif", row.other}) {
      const fs::path in = dir / (std::string(row.name) + ext);
      switch (row.type) {
        case OIIO::TypeDesc::UINT8: WriteFile(in, w, h, rgba, SourceSamples<std::uint8_t>(n), OIIO::TypeDesc::UINT8); break;
        case OIIO::TypeDesc::UINT16: WriteFile(in, w, h, rgba, SourceSamples<std::uint16_t>(n), OIIO::TypeDesc::UINT16); break;
        default: WriteFile(in, w, h, rgba, SourceSamples<float>(n), OIIO::TypeDesc::FLOAT); break;
      }
      outputs.push_back(dir / (std::string(row.name) + "-from" + ext.substr(1) + row.output));
      const RunResult run = RunRender({in.string(), "-o", outputs.back().string(), "--depth", row.depth, "-q",
                                       "--key", "20:240"});
      ASSERT_EQ(run.exitCode, 0) << row.name << ": " << run.err;
    }
    if (std::string(row.depth) == "float") {
      ExpectSameSamples<float>(outputs[0], outputs[1], row.name);
    } else {
      ExpectSameSamples<std::uint16_t>(outputs[0], outputs[1], row.name);
    }
  }
}

// ------------------------------------------------------------ damaged and lying files

// Each file fails with one line naming it, exit 1, and leaves nothing in
// the output folder; a file that only carries an empty optional field renders.
TEST(TiffDamage, BadFilesFailWithOneLineAndLeaveNothing) {
  ScratchFolder dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto good = [](std::vector<ExtraTag> extra = {}, std::uint32_t bias = 0, bool big = false) {
    return HandMadeTiff(big, 4, 4, 3, 8, 2, Pattern(48, 8), std::move(extra), bias);
  };
  const std::string plain = good();
  std::string farDirectory = plain;
  farDirectory[5] = '\x7f';
  // A count far beyond the file for the strip offsets, values "past the end".
  ExtraTag manyOffsets{273, 4, 0x40000000u, {0, 0, 0, 0}};
  // About 200 bytes declaring 11585 x 11585 pixels, LZW: nothing large may
  // be allocated before the refusal.
  std::string tinyHuge = HandMadeTiff(false, 2, 2, 3, 8, 2, Pattern(12, 8),
                                      {Entry(false, 256, 4, 1, 11585), Entry(false, 257, 4, 1, 11585),
                                       Entry(false, 259, 3, 1, 5), Entry(false, 278, 4, 1, 11585),
                                       Entry(false, 279, 4, 1, 12)});
  // The general reader's formats lie too: an EXR text field declaring
  // 2 GiB behind an int field whose declared size OpenEXR ignores (it reads
  // 4 bytes), and a PNG declaring 11585 x 11585 with a few rows of data.
  std::string exr("\x76\x2f\x31\x01\x02\0\0\0a\0int\0\x40\0\0\0\x01\0\0\0"
                  "b\0string\0\xf0\xff\xff\x7f",
                  35);
  exr += std::string(64, '\x01');
  WriteFile(dir / "small.png", 16, 16, {"R", "G", "B"}, std::vector<std::uint8_t>(16 * 16 * 3, 7));
  std::string png = ReadBytes(dir / "small.png");
  fs::remove(dir / "small.png");
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t side = 11585;
    for (int b = 0; b < 4; ++b) png[static_cast<std::size_t>(16 + 4 * i + b)] = static_cast<char>(side >> (24 - 8 * b));
  }
  std::uint32_t crc = 0xFFFFFFFFu;  // of the IHDR chunk's type and data
  for (std::size_t k = 12; k < 29; ++k) {
    crc ^= static_cast<std::uint8_t>(png[k]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int b = 0; b < 4; ++b) png[static_cast<std::size_t>(29 + b)] = static_cast<char>(crc >> (24 - 8 * b));
  // A PNG text chunk declaring 1.8 GB in a file of a few dozen bytes.
  const std::string longChunk = png.substr(0, 33) + std::string("\x6f\0\0\0tEXtabc", 11);
  struct Row {
    const char *name;  // with an extension: the file's name; else NAME.tif
    std::string bytes;
    bool renders;
    const char *mentions;  // part of the one line, besides the file's name
  };
  const Row rows[] = {
      {"empty", "", false, "cannot read"},
      {"headerOnly", plain.substr(0, 8), false, "cannot read"},
      {"truncated", plain.substr(0, plain.size() - 40), false, "cannot read"},
      {"cutInStrips", plain.substr(0, 20), false, "cannot read"},
      {"directoryPastEnd", farDirectory, false, "cannot read"},
      {"stripsPastEnd", good({}, 4000), false, "past the end"},
      {"stripOffsetsCountPastEnd", good({manyOffsets}), false, "cannot read"},
      {"stripOffsetsCountZero", good({ExtraTag{273, 4, 0, {}}}), false, "cannot read"},
      {"stripInTheHeader", good({}, 0xFFFFFFF0u), false, "cannot read"},
      {"bitsPerSampleCountZero", good({ExtraTag{258, 3, 0, {}}}), false, "cannot read"},
      {"descriptionCountZero", good({ExtraTag{270, 2, 0, {}}}), true, ""},
      {"tinyDeclaringHuge", tinyHuge, false, "too few"},
      {"widthAllOnes", good({Entry(false, 256, 4, 1, 0xFFFFFFFFu), Entry(false, 257, 4, 1, 1)}), false,
       "4294967295x1"},
      {"overflowingSize", good({Entry(false, 256, 4, 1, 0x10000u), Entry(false, 257, 4, 1, 0x10000u)}), false,
       "65536x65536"},
      {"overLimit", good({Entry(false, 256, 4, 1, 20000), Entry(false, 257, 4, 1, 20000)}), false,
       "--max-pixels"},
      {"zeroWidth", good({Entry(false, 256, 4, 1, 0)}), false, "cannot read"},
      {"zeroRowsPerStrip", good({Entry(false, 278, 4, 1, 0)}), false, "cannot read"},
      {"bigEndianStripsPastEnd", good({}, 4000, true), false, "past the end"},
      {"unknownCompression", good({Entry(false, 259, 3, 1, 42)}), false, "unknown compression 42"},
      {"leftWithHugeStrips", good({Entry(false, 259, 3, 1, 7), Entry(false, 278, 4, 1, 0x7FFFFFFF)}), false,
       "2147483647 rows per strip"},
      {"attributeLargerThanFile.exr", exr, false, "more than the file holds"},
      {"declaringHuge.png", png, false, "cannot read"},
      {"chunkLargerThanFile.png", longChunk, false, "more than the file holds"},
  };
  for (const Row &row : rows) {
    const std::string file = row.name;
    const fs::path in = dir / (file.find('.') == std::string::npos ? file + ".tif" : file);
    Save(in, row.bytes);
    for (const char *ext : {".tif", ".png"}) {
      const fs::path target = out / (fs::path(row.name).stem().string() + ext);
      const MeasuredRun measured = RunMeasured(dir.path(), {in.string(), "-o", target.string(), "-q"});
      const RunResult &run = measured.run;
      const std::string what = std::string(row.name) + " to " + ext;
      if (row.renders) {
        EXPECT_EQ(run.exitCode, 0) << what << ": " << run.err;
        EXPECT_TRUE(fs::exists(target)) << what;
        fs::remove(target);
        continue;
      }
      EXPECT_EQ(run.exitCode, 1) << what;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << ": " << run.err;
      EXPECT_NE(run.err.find(in.string()), std::string::npos) << what << ": " << run.err;
      EXPECT_NE(run.err.find(row.mentions), std::string::npos) << what << ": " << run.err;
      EXPECT_TRUE(FileNames(out).empty()) << what;
      // The refusal comes before anything large is allocated (loading
      // OpenImageIO alone takes about 135 MiB).
      if (!Sanitized) {
        EXPECT_LT(measured.peakKiB, 256 * 1024) << what;
      }
    }
  }
}

// ------------------------------------------------------------ writing

// Bands of uneven height make one file; a writer missing rows refuses to
// finish; a write that fails (a full device) fails the writer, naming the
// output it was given.
TEST(TiffWriting, BandsMakeOneFileAndFailedWritesFail) {
  ScratchFolder dir;
  Image layout = rendertool::MakeRgbaImage(6, 10, SampleDepth::Sixteen);
  layout.samples16.clear();
  const int fd = open((dir / "bands.tif").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<std::uint16_t> all;
  {
    TiffWriter writer(fd, "bands.tif", layout, TiffCompression::Lzw, "test");
    int top = 0;
    for (int rows : {4, 1, 5}) {
      Image band = layout;
      band.height = rows;
      band.allocate();
      for (std::size_t i = 0; i < band.samples16.size(); ++i) {
        band.samples16[i] = static_cast<std::uint16_t>((top * 24 + static_cast<int>(i)) * 97);
      }
      all.insert(all.end(), band.samples16.begin(), band.samples16.end());
      writer.writeRows(band);
      top += rows;
    }
    writer.finish();
  }
  ASSERT_EQ(close(fd), 0);
  EXPECT_EQ(ReadFile<std::uint16_t>(dir / "bands.tif").samples, all);

  Image band = layout;
  band.height = 3;
  band.allocate();
  const int partialFd = open((dir / "partial.tif").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  TiffWriter partial(partialFd, "partial.tif", layout, TiffCompression::None, "test");
  partial.writeRows(band);
  EXPECT_THROW(partial.finish(), ToolError);
  close(partialFd);

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  try {
    Image whole = layout;
    whole.allocate();
    rendertool::WriteTiff(full, "wanted.tif", whole, TiffCompression::None, "test");
    ADD_FAILURE() << "a write to a full device passed";
  } catch (const ToolError &e) {
    EXPECT_NE(std::string(e.what()).find("wanted.tif: cannot write"), std::string::npos) << e.what();
  }
  close(full);
}

// The output keeps the input's compression unless told; --compression
// chooses it; and a grey profile never lands on the RGB output of a grey
// file, while an RGB one travels.
TEST(TiffWriting, CompressionAndProfilesFollowTheOutput) {
  ScratchFolder dir;
  const std::vector<std::uint8_t> px(16 * 8 * 3, 100);
  WriteFile(dir / "rgb.tif", 16, 8, {"R", "G", "B"}, px, OIIO::TypeDesc::UINT8, "lzw");
  struct Row {
    std::vector<std::string> extra;
    const char *want;
  };
  const Row rows[] = {{{}, "lzw"},
                      {{"--compression", "none"}, "none"},
                      {{"--compression", "deflate"}, "zip"},
                      {{"--compression", "packbits"}, "packbits"},
                      {{"--compression", "lzw"}, "lzw"}};
  for (const Row &row : rows) {
    // A file name of its own per row: OpenImageIO's cache keeps what it read.
    const fs::path target = dir / ("out-" + std::to_string(&row - rows) + ".tif");
    std::vector<std::string> args = {(dir / "rgb.tif").string(), "-o", target.string(), "-q"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    const RunResult run = RunRender(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    OIIO::ImageBuf out(target.string());
    ASSERT_TRUE(out.init_spec(out.name(), 0, 0)) << out.geterror();
    EXPECT_EQ(out.nativespec().get_string_attribute("compression"), row.want);
  }
  const RunResult bad = RunRender({(dir / "rgb.tif").string(), "-o", (dir / "x.tif").string(), "--compression", "jpeg"});
  EXPECT_EQ(bad.exitCode, 2);

  // Profiles: only the colour-space signature matters here.
  const auto profile = [](const char *space) {
    // A header and an empty tag table: enough for libpng's checks.
    std::vector<std::uint8_t> p(132, 0);
    p[3] = 132;
    p[8] = 2;
    p[9] = 0x10;
    const auto put = [&](std::size_t at, const char *text) { std::copy(text, text + 4, p.begin() + at); };
    put(12, "mntr");
    put(16, space);
    put(20, "XYZ ");
    put(36, "acsp");
    const std::uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};
    std::copy(d50, d50 + 12, p.begin() + 68);
    return p;
  };
  struct ProfileRow {
    const char *name;
    std::vector<std::string> channels;
    const char *space;
    const char *output;
    bool kept;
  };
  const ProfileRow profileRows[] = {{"greyToTiff", {"Y"}, "GRAY", "o.tif", false},
                                    {"greyToPng", {"Y"}, "GRAY", "o.png", false},
                                    {"rgbToTiff", {"R", "G", "B"}, "RGB ", "o.tif", true},
                                    {"rgbToPng", {"R", "G", "B"}, "RGB ", "o.png", true}};
  for (const ProfileRow &row : profileRows) {
    const std::string file = row.name;
    const fs::path in = dir / (file.find('.') == std::string::npos ? file + ".tif" : file);
    WriteFile(in, 4, 4, row.channels, std::vector<std::uint8_t>(16 * row.channels.size(), 50),
              OIIO::TypeDesc::UINT8, "none");
    const std::vector<std::uint8_t> icc = profile(row.space);
    OIIO::ImageSpec imgSpec(4, 4, static_cast<int>(row.channels.size()), OIIO::TypeDesc::UINT8);
    imgSpec.channelnames = row.channels;
    imgSpec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(icc.size())), icc.data());
    imgSpec.attribute("compression", "none");
    auto o = OIIO::ImageOutput::create(in.string());
    ASSERT_TRUE(o && o->open(in.string(), imgSpec));
    ASSERT_TRUE(o->write_image(OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(16 * row.channels.size(), 50).data()));
    ASSERT_TRUE(o->close());
    const fs::path target = dir / (std::string(row.name) + "-" + row.output);
    const RunResult run = RunRender({in.string(), "-o", target.string(), "-q"});
    ASSERT_EQ(run.exitCode, 0) << row.name << ": " << run.err;
    OIIO::ImageBuf back(target.string());
    ASSERT_TRUE(back.init_spec(back.name(), 0, 0)) << row.name << ": " << back.geterror();
    // OpenImageIO does not report a PNG's profile on reading; its chunk shows it.
    const bool png = target.extension() == ".png";
    const bool has = png ? ReadBytes(target).find("iCCP") != std::string::npos
                         : back.nativespec().find_attribute("ICCProfile") != nullptr;
    EXPECT_EQ(has, row.kept) << row.name;
    EXPECT_EQ(back.nativespec().nchannels, 3) << row.name;
  }
}

// An input's orientation travels to every output that can record it (a PNG
// gets an eXIf chunk ahead of its image data, as OpenImageIO's own writer
// gives none); an output that cannot record it says so, once a run.
TEST(OutputMetadata, OrientationTravelsOrTheRunSaysItCannot) {
  ScratchFolder dir;
  const std::vector<std::uint8_t> px = [] {
    std::vector<std::uint8_t> v(12 * 5 * 3);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 7);
    return v;
  }();
  const auto writeOriented = [&](const fs::path &file, int orientation) {
    OIIO::ImageSpec imgSpec(12, 5, 3, OIIO::TypeDesc::UINT8);
    if (orientation != 0) imgSpec.attribute("Orientation", orientation);
    imgSpec.attribute("compression", "none");
    auto o = OIIO::ImageOutput::create(file.string());
    ASSERT_TRUE(o && o->open(file.string(), imgSpec)) << file;
    ASSERT_TRUE(o->write_image(OIIO::TypeDesc::UINT8, px.data()));
    ASSERT_TRUE(o->close());
  };
  writeOriented(dir / "o6.tif", 6);
  writeOriented(dir / "o8.tif", 8);
  writeOriented(dir / "plain.tif", 0);
  writeOriented(dir / "o6.exr", 6);
  struct Row {
    const char *input;
    const char *output;
    int want;    // the orientation read back
    bool warns;  // the run says the output cannot hold it
  };
  const Row rows[] = {{"o6.tif", "a.png", 6, false},   {"o8.tif", "b.png", 8, false},
                      {"plain.tif", "c.png", 1, false}, {"o6.exr", "d.png", 6, false},
                      {"o6.tif", "e.tif", 6, false},   {"o6.tif", "f.jpg", 6, false},
                      {"o6.tif", "g.exr", 6, false},   {"o6.tif", "h.dpx", 6, false},
                      {"o6.tif", "i.bmp", 1, true},    {"o6.tif", "j.webp", 1, true}};
  const std::vector<std::uint8_t> reference = [&] {
    const RunResult run = RunRender({(dir / "plain.tif").string(), "-o", (dir / "ref.tif").string(), "-q"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadFile<std::uint8_t>(dir / "ref.tif").samples;
  }();
  for (const Row &row : rows) {
    const fs::path target = dir / row.output;
    const RunResult run = RunRender({(dir / row.input).string(), "-o", target.string(), "-q"});
    ASSERT_EQ(run.exitCode, 0) << row.output << ": " << run.err;
    OIIO::ImageBuf back(target.string());
    ASSERT_TRUE(back.init_spec(back.name(), 0, 0)) << row.output << ": " << back.geterror();
    EXPECT_EQ(back.nativespec().get_int_attribute("Orientation", 1), row.want) << row.output;
    const bool warned = run.err.find(std::string(row.output) + ": ") != std::string::npos &&
                        run.err.find(" files cannot record the input's orientation (6)") != std::string::npos;
    EXPECT_EQ(warned, row.warns) << row.output << ": " << run.err;
    if (!row.warns) {
      EXPECT_EQ(run.err, "") << row.output;
    }
    if (target.extension() != ".png") continue;
    // Chunk by chunk: every CRC holds (OpenImageIO's reader would take a bad
    // one), and never more than one eXIf (PNG allows one), before IDAT: one
    // where there is an orientation to say; none otherwise but where the
    // library's writer makes its own (OpenImageIO 2.5 on, with the Software
    // and DateTime fields).
    const std::string bytes = ReadBytes(target);
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
      const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
      const std::uint32_t length = b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
      chunks.push_back(bytes.substr(at + 4, 4));
      at += 12 + std::size_t{length};
    }
    const auto exifChunks = std::count(chunks.begin(), chunks.end(), "eXIf");
    if (row.want != 1 || OIIO::openimageio_version() < 20500) {
      EXPECT_EQ(exifChunks, row.want == 1 ? 0 : 1) << row.output;
    } else {
      EXPECT_LE(exifChunks, 1) << row.output;
    }
    const auto exif = std::find(chunks.begin(), chunks.end(), "eXIf");
    if (exif != chunks.end()) {
      EXPECT_LT(exif - chunks.begin(), std::find(chunks.begin(), chunks.end(), "IDAT") - chunks.begin());
    }
    // The pixels as stored: the orientation is recorded, not applied.
    EXPECT_EQ(ReadFile<std::uint8_t>(target).samples, reference) << row.output;
  }

  // A sequence that cannot hold it says so once, not once a frame.
  writeOriented(dir / "s.0001.tif", 6);
  writeOriented(dir / "s.0002.tif", 6);
  const RunResult sequence =
      RunRender({(dir / "s.####.tif").string(), "-o", (dir / "s.####.bmp").string(), "-q"});
  ASSERT_EQ(sequence.exitCode, 0) << sequence.err;
  EXPECT_EQ(std::count(sequence.err.begin(), sequence.err.end(), '\n'), 1) << sequence.err;
}

// A WebP's metadata chunks (Exif, ICC profile) travel as an OpenImageIO-read
// file's do: orientation, resolution, description and profile reach a PNG,
// a JPEG and a TIFF output (OpenImageIO writes the first two, libtiff the
// third). The file is a lossless WebP rewrapped with the chunks. The same
// metadata in a JPEG that OpenImageIO reads reaches a TIFF too, except a
// grey profile: a grey input's output is RGB. (OpenImageIO's PNG reader
// reports neither a profile nor an orientation.)
TEST(OutputMetadata, AWebpsExifAndProfileTravel) {
  ScratchFolder dir;
  const fs::path plain = dir / "plain.webp";
  {
    OIIO::ImageSpec imgSpec(8, 4, 3, OIIO::TypeDesc::UINT8);
    imgSpec.attribute("compression", "lossless");
    auto o = OIIO::ImageOutput::create(plain.string());
    ASSERT_TRUE(o && o->open(plain.string(), imgSpec));
    ASSERT_TRUE(o->write_image(OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(8 * 4 * 3, 90).data()));
    ASSERT_TRUE(o->close());
  }
  const std::string lossless = ReadBytes(plain);
  ASSERT_EQ(lossless.substr(12, 4), "VP8L");
  OIIO::ImageSpec tags;
  tags.attribute("Orientation", 6);
  tags.attribute("XResolution", 300.0f);
  tags.attribute("YResolution", 300.0f);
  tags.attribute("ResolutionUnit", 2);  // inches, as Exif gives it
  tags.attribute("ImageDescription", "plate twelve");
  std::vector<char> exif;
  OIIO::encode_exif(tags, exif, OIIO::endian::little);
  const auto profile = [](const char *space) {
    std::string icc(132, '\0');
    icc[3] = static_cast<char>(132);
    icc[8] = 2;
    icc[9] = 0x10;
    icc.replace(12, 4, "mntr").replace(16, 4, space).replace(20, 4, "XYZ ").replace(36, 4, "acsp");
    icc.replace(68, 12, std::string("\0\0\xF6\xD6\0\1\0\0\0\0\xD3\x2D", 12));
    return icc;
  };
  const std::string icc = profile("RGB ");
  const auto le = [](std::uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i) & 0xFF);
    return b;
  };
  const auto chunk = [&](const char *fourcc, const std::string &payload) {
    return std::string(fourcc, 4) + le(static_cast<std::uint32_t>(payload.size()), 4) + payload +
           (payload.size() % 2 != 0 ? std::string(1, '\0') : std::string());
  };
  // VP8X: ICC (0x20) and Exif (0x08) present; canvas 8x4, stored less one.
  const std::string body = "WEBP" + chunk("VP8X", std::string(1, '\x28') + std::string(3, '\0') + le(7, 3) + le(3, 3)) +
                           chunk("ICCP", icc) + lossless.substr(12) + chunk("EXIF", std::string(exif.begin(), exif.end()));
  {
    const std::string file = "RIFF" + le(static_cast<std::uint32_t>(body.size()), 4) + body;
    std::ofstream out(dir / "tagged.webp", std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    ASSERT_TRUE(out.flush());
  }
  // JPEGs OpenImageIO writes with the same attributes, in RGB and in grey.
  for (const auto &[name, channels, space] : {std::tuple{"tagged.jpg", 3, "RGB "}, std::tuple{"grey.jpg", 1, "GRAY"}}) {
    OIIO::ImageSpec imgSpec(8, 4, channels, OIIO::TypeDesc::UINT8);
    imgSpec.extra_attribs = tags.extra_attribs;
    imgSpec.attribute("ResolutionUnit", "in");
    const std::string own = profile(space);
    imgSpec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(own.size())), own.data());
    const fs::path file = dir / name;
    auto o = OIIO::ImageOutput::create(file.string());
    ASSERT_TRUE(o && o->open(file.string(), imgSpec)) << name;
    ASSERT_TRUE(o->write_image(OIIO::TypeDesc::UINT8, std::vector<std::uint8_t>(8 * 4 * 3, 90).data())) << name;
    ASSERT_TRUE(o->close()) << name;
  }

  struct Row {
    const char *input;
    const char *output;
    bool profile;  // the input's profile is in the output
  };
  const Row rows[] = {{"tagged.webp", "o.png", true},
                      {"tagged.webp", "o.jpg", true},
                      {"tagged.webp", "o.tif", true},
                      {"tagged.jpg", "j.tif", true},
                      {"grey.jpg", "g.tif", false}};
  for (const Row &row : rows) {
    const std::string what = std::string(row.input) + " to " + row.output;
    const fs::path target = dir / row.output;
    const RunResult run = RunRender({(dir / row.input).string(), "-o", target.string(), "-q"});
    ASSERT_EQ(run.exitCode, 0) << what << ": " << run.err;
    EXPECT_EQ(run.err, "") << what;
    OIIO::ImageBuf back(target.string());
    ASSERT_TRUE(back.init_spec(back.name(), 0, 0)) << what << ": " << back.geterror();
    const OIIO::ImageSpec &got = back.nativespec();
    EXPECT_EQ(got.get_int_attribute("Orientation", 1), 6) << what;
    // A PNG holds whole pixels a metre: 300 an inch comes back as 299.9994.
    EXPECT_NEAR(got.get_float_attribute("XResolution", 0.0f), 300.0f, 0.001f) << what;
    EXPECT_NEAR(got.get_float_attribute("YResolution", 0.0f), 300.0f, 0.001f) << what;
    const std::string unit = got.get_string_attribute("ResolutionUnit");
    EXPECT_TRUE(unit == "in" || unit == "inch") << what << ": " << unit;
    EXPECT_EQ(got.get_string_attribute("ImageDescription"), "plate twelve") << what;
    // OpenImageIO does not report a PNG's profile on reading; its chunk shows it.
    if (target.extension() == ".png") {
      EXPECT_NE(ReadBytes(target).find("iCCP"), std::string::npos) << what;
    } else {
      const OIIO::ParamValue *kept = got.find_attribute("ICCProfile");
      const std::string bytes = kept != nullptr ? std::string(static_cast<const char *>(kept->data()),
                                                              static_cast<std::size_t>(kept->datasize()))
                                                : std::string();
      EXPECT_EQ(bytes, row.profile ? icc : std::string()) << what;
    }
  }
  EXPECT_EQ(ReadFile<std::uint8_t>(dir / "o.png").samples, std::vector<std::uint8_t>(8 * 4 * 3, 90));
}

// A TIFF that OpenImageIO reads (JPEG-compressed here: libtiff's side
// leaves those to it) gives a TIFF output its orientation, and a lossless
// stand-in for a compression the output cannot use; --compression holds,
// whichever library writes the TIFF.
TEST(OutputMetadata, ATiffOpenImageIOReadKeepsOrientationAndCompression) {
  ScratchFolder dir;
  std::vector<std::uint8_t> px(32 * 16 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i / 3) % 32 * 8);
  OIIO::ImageSpec imgSpec(32, 16, 3, OIIO::TypeDesc::UINT8);
  imgSpec.attribute("Orientation", 6);
  imgSpec.attribute("compression", "jpeg");
  const fs::path input = dir / "in.tif";
  {
    auto o = OIIO::ImageOutput::create(input.string());
    ASSERT_TRUE(o && o->open(input.string(), imgSpec));
    ASSERT_TRUE(o->write_image(OIIO::TypeDesc::UINT8, px.data()));
    ASSERT_TRUE(o->close());
  }
  struct Row {
    const char *compressionOption;
    const char *want;  // OpenImageIO's name of the output's compression
  };
  for (const Row &row : {Row{nullptr, "zip"}, Row{"none", "none"}, Row{"lzw", "lzw"}}) {
    const fs::path target = dir / (std::string("out-") + (row.compressionOption ? row.compressionOption : "keep") + ".tif");
    std::vector<std::string> args = {input.string(), "-o", target.string(), "-q"};
    if (row.compressionOption != nullptr) args.insert(args.end(), {"--compression", row.compressionOption});
    const RunResult run = RunRender(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    OIIO::ImageBuf back(target.string());
    ASSERT_TRUE(back.init_spec(back.name(), 0, 0)) << back.geterror();
    EXPECT_EQ(back.nativespec().get_int_attribute("Orientation", 1), 6) << target;
    EXPECT_EQ(back.nativespec().get_string_attribute("compression"), row.want) << target;
  }
  // A TIFF that OpenImageIO writes (five channels here) takes --compression too.
  WriteFile(dir / "five.exr", 4, 4, {"R", "G", "B", "A", "Z"}, std::vector<float>(4 * 4 * 5, 0.5f));
  for (const char *method : {"none", "lzw", "packbits"}) {
    const fs::path target = dir / (std::string("five-") + method + ".tif");
    const RunResult run = RunRender({(dir / "five.exr").string(), "-o", target.string(), "-q", "--compression", method});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    OIIO::ImageBuf back(target.string());
    ASSERT_TRUE(back.init_spec(back.name(), 0, 0)) << back.geterror();
    EXPECT_EQ(back.nativespec().nchannels, 5);
    EXPECT_EQ(back.nativespec().get_string_attribute("compression"), method) << target;
  }
}

// Premultiplied (associated alpha) samples keep their label in a TIFF
// output, and a PNG output, which holds straight alpha only, gets them
// unpremultiplied: samples and label agree either way, whichever library
// read the input.
TEST(OutputMetadata, AssociatedAlphaIsKeptAndSaidOrUnpremultiplied) {
  ScratchFolder dir;
  std::vector<std::uint8_t> px(8 * 4 * 4);
  for (std::size_t p = 0; p < 32; ++p) {
    const auto a = static_cast<std::uint8_t>(p < 8 ? 255 : 64 + p * 5);
    px[p * 4 + 3] = a;
    for (int c = 0; c < 3; ++c) px[p * 4 + c] = static_cast<std::uint8_t>((p * 37 + c * 71) % (a + 1));
  }
  // The same samples, once labelled associated, once straight.
  const fs::path associated = dir / "assoc.tif";
  {
    OIIO::ImageSpec imgSpec(8, 4, 4, OIIO::TypeDesc::UINT8);
    imgSpec.alpha_channel = 3;
    imgSpec.attribute("compression", "none");
    auto o = OIIO::ImageOutput::create(associated.string());
    ASSERT_TRUE(o && o->open(associated.string(), imgSpec));
    ASSERT_TRUE(o->write_image(OIIO::TypeDesc::UINT8, px.data()));
    ASSERT_TRUE(o->close());
  }
  WriteFile(dir / "straight.tif", 8, 4, {"R", "G", "B", "A"}, px, OIIO::TypeDesc::UINT8, "none");
  const auto extraSamples = [](const fs::path &file) {
    TIFF *t = TIFFOpen(file.c_str(), "r");
    std::uint16_t count = 0;
    std::uint16_t *kinds = nullptr;
    const int kind = t != nullptr && TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &kinds) == 1 && count == 1
                         ? kinds[0]
                         : -1;
    if (t != nullptr) TIFFClose(t);
    return kind;
  };
  ASSERT_EQ(extraSamples(associated), EXTRASAMPLE_ASSOCALPHA);
  const std::vector<std::string> levels = {"-q", "--cyan", "20:200", "--key", "10:240"};
  const auto render = [&](const fs::path &in, const fs::path &out) {
    std::vector<std::string> args = {in.string(), "-o", out.string()};
    args.insert(args.end(), levels.begin(), levels.end());
    const RunResult run = RunRender(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
  };
  render(dir / "straight.tif", dir / "ref.tif");
  const std::vector<std::uint8_t> ref = ReadFile<std::uint8_t>(dir / "ref.tif").samples;
  EXPECT_EQ(extraSamples(dir / "ref.tif"), EXTRASAMPLE_UNASSALPHA);
  // Read by libtiff's side, and (Zstandard, which that side leaves alone)
  // by OpenImageIO's.
  const fs::path zstd = dir / "assoc-zstd.tif";
  ASSERT_TRUE(Shell("tiffcp -c zstd '" + associated.string() + "' '" + zstd.string() + "'"));
  for (const fs::path &input : {associated, zstd}) {
    SCOPED_TRACE(input.filename().string());
    const std::string stem = input.stem().string();
    render(input, dir / (stem + "-out.tif"));
    render(input, dir / (stem + "-out.png"));
    EXPECT_EQ(extraSamples(dir / (stem + "-out.tif")), EXTRASAMPLE_ASSOCALPHA);
    EXPECT_EQ(ReadFile<std::uint8_t>(dir / (stem + "-out.tif")).samples, ref);
    const std::vector<std::uint8_t> png = ReadFile<std::uint8_t>(dir / (stem + "-out.png")).samples;
    ASSERT_EQ(png.size(), ref.size());
    for (std::size_t p = 0; p < 32; ++p) {
      const int a = ref[p * 4 + 3];
      EXPECT_EQ(png[p * 4 + 3], a);
      for (int c = 0; c < 3 && a > 0; ++c) {
        const double straight = std::min(255.0, ref[p * 4 + c] * 255.0 / a);
        EXPECT_NEAR(png[p * 4 + c], straight, 1.0) << "pixel " << p << " channel " << c;
      }
    }
  }
}

// Only the first page of a multi-page file is used, and the run says so,
// once.
TEST(TiffPages, AMultiPageInputSaysOnlyItsFirstPageIsUsed) {
  ScratchFolder dir;
  WriteFile(dir / "a.tif", 4, 4, {"R", "G", "B"}, std::vector<std::uint8_t>(48, 10), OIIO::TypeDesc::UINT8, "none");
  WriteFile(dir / "b.tif", 4, 4, {"R", "G", "B"}, std::vector<std::uint8_t>(48, 200), OIIO::TypeDesc::UINT8, "none");
  ASSERT_TRUE(Shell("tiffcp '" + (dir / "a.tif").string() + "' '" + (dir / "b.tif").string() + "' '" +
                    (dir / "pages.tif").string() + "'"));
  const RunResult first = RunRender({(dir / "a.tif").string(), "-o", (dir / "first.tif").string(), "-q"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  for (const char *output : {"out.tif", "out.png"}) {
    const RunResult run = RunRender({(dir / "pages.tif").string(), "-o", (dir / output).string(), "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("pages.tif: has more than one page; only the first is used"), std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile<std::uint8_t>(dir / output).samples, ReadFile<std::uint8_t>(dir / "first.tif").samples)
        << output;
  }
  // A sequence of such files is told once, not once a frame.
  fs::create_directory(dir / "seq");
  for (const char *frame : {"p.0001.tif", "p.0002.tif", "p.0003.tif"}) fs::copy(dir / "pages.tif", dir / "seq" / frame);
  const RunResult run = RunRender({(dir / "seq" / "p.####.tif").string(), "-o", (dir / "seq-out/").string(), "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "pelvor-render: warning: " + (dir / "seq" / "p.0001.tif").string() +
                         ": has more than one page; only the first is used\n");
}

}  // namespace
}  // namespace pelvor::tooltest
