// The quick TIFF reader and writer against OpenImageIO: what one writes the
// other reads back sample for sample, in either byte order, and every file
// that is not plain uncompressed baseline TIFF is left to OpenImageIO.
#include "tests/tools/tool_test_support.h"
#include "tools/render/baseline_tiff.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace pelvor::tooltest {
namespace {

// A new file open for writing, closed with the object.
struct OutFile {
  // Holds -1 when open failed; the destructor closes only a non-negative descriptor, and the tests
  // hand this value straight to the writers.
  int fd;
  // O_TRUNC empties a file left by an earlier write to the same path, so each writer starts from
  // an empty file.
  explicit OutFile(const fs::path &path)
      : fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}
  ~OutFile() {
    if (fd >= 0) close(fd);
  }
  // Copying is deleted so that each descriptor is closed exactly once, by the one object that
  // opened it.
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;
};

using rendertool::BaselineTiffWriter;
using rendertool::Image;
using rendertool::ReadBaselineTiff;
using rendertool::SampleDepth;

// ------------------------------------------------------------ files by hand

// A minimal TIFF in either byte order: 8 or 16-bit samples, the given rows
// per strip (strip offsets as SHORT when they fit, as a writer may do), and
// any extra entries (tag, type, count, value bytes in the file's order).
// offsetBias is added to every recorded strip offset, to make a file lie.
struct ExtraTag {
  // tag is the TIFF tag number and type the TIFF field type: 2 ASCII, 3 SHORT, 4 LONG and 5
  // RATIONAL are the ones used here.
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  // Already encoded in the file's byte order; HandMadeTiff copies them unchanged, either inline or
  // after the directory.
  std::vector<std::uint8_t> bytes;
};

// Appends 16- and 32-bit integers to a byte vector, most significant byte first when big is set,
// least significant first otherwise.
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
      // The shifts are 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 for little-endian, so
      // 0x01020304 becomes 01 02 03 04 or 04 03 02 01.
      b.push_back(static_cast<std::uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
    }
  }
  bool big() const { return big_; }

 private:
  bool big_;
};

// Lays out an 8-byte header, then the strips, then one directory, then the values too long to sit
// inside it; the directory offset in the header is filled in only at the end.
std::string HandMadeTiff(bool big, int width, int height, int spp, int bits, int rowsPerStrip,
                         const std::vector<std::uint16_t> &samples, std::vector<ExtraTag> extra = {},
                         std::uint32_t offsetBias = 0) {
  const TiffBytes t(big);
  // 'II' marks little-endian and 'MM' big-endian; the 42 that follows is encoded in that same
  // order.
  std::vector<std::uint8_t> file = {static_cast<std::uint8_t>(big ? 'M' : 'I'),
                                    static_cast<std::uint8_t>(big ? 'M' : 'I')};
  t.u16(file, 42);
  t.u32(file, 0);  // directory offset, patched below
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> counts;
  const int rowSamples = width * spp;
  // With height 7 and three rows per strip, this makes strips of 3, 3 and 1 rows.
  for (int top = 0; top < height; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, height - top);
    // The bias changes only the offset that is recorded; the strip bytes still go where they are
    // written.
    offsets.push_back(static_cast<std::uint32_t>(file.size()) + offsetBias);
    for (int i = top * rowSamples; i < (top + rows) * rowSamples; ++i) {
      if (bits == 8) {
        file.push_back(static_cast<std::uint8_t>(samples[static_cast<std::size_t>(i)]));
      } else {
        t.u16(file, samples[static_cast<std::size_t>(i)]);
      }
    }
    // Bytes in the strip: for example 3 rows × 5 pixels × 3 samples × 16 bits / 8 = 90.
    counts.push_back(static_cast<std::uint32_t>(rows * rowSamples * bits / 8));
    // Pads to an even length, so the next strip, and finally the directory, start on a word
    // boundary.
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
  // Width is written as LONG and height as SHORT, so the reader has to accept both types for a
  // size.
  longs(256, {static_cast<std::uint32_t>(width)});
  shorts(257, {static_cast<std::uint32_t>(height)});
  shorts(258, std::vector<std::uint32_t>(static_cast<std::size_t>(spp), static_cast<std::uint32_t>(bits)));
  shorts(259, {1});
  // Photometric 2 (RGB) for three or more samples, otherwise 1 (grey, black is zero).
  shorts(262, {spp >= 3 ? 2u : 1u});
  // At this point file.size() is the end of the strip data, so every offset below it fits in a
  // SHORT.
  if (file.size() < 65536) {
    shorts(273, offsets);
  } else {
    longs(273, offsets);
  }
  shorts(277, {static_cast<std::uint32_t>(spp)});
  longs(278, {static_cast<std::uint32_t>(rowsPerStrip)});
  longs(279, counts);
  // ExtraSamples 2 marks the last sample of grey+alpha or RGBA as unassociated alpha.
  if (spp == 2 || spp == 4) shorts(338, {2});
  for (ExtraTag &e : extra) tags.push_back(e);
  // The directory entries must be in ascending tag order, so the caller's extra tags are merged in
  // before sorting.
  std::sort(tags.begin(), tags.end(), [](const ExtraTag &a, const ExtraTag &b) { return a.tag < b.tag; });

  const std::uint32_t ifd = static_cast<std::uint32_t>(file.size());
  std::vector<std::uint8_t> values;
  // The directory takes a 2-byte count, 12 bytes per entry and a 4-byte next-directory offset;
  // with 11 entries the values start at ifd + 138.
  const std::uint32_t valuesAt = ifd + 2 + 12 * static_cast<std::uint32_t>(tags.size()) + 4;
  std::vector<std::uint8_t> dir;
  t.u16(dir, static_cast<std::uint32_t>(tags.size()));
  for (const ExtraTag &e : tags) {
    t.u16(dir, e.tag);
    t.u16(dir, e.type);
    t.u32(dir, e.count);
    // A value of up to four bytes is stored inside the entry itself, left-justified and padded
    // with zeros.
    if (e.bytes.size() <= 4) {
      std::vector<std::uint8_t> field = e.bytes;
      field.resize(4, 0);
      dir.insert(dir.end(), field.begin(), field.end());
    } else {
      t.u32(dir, valuesAt + static_cast<std::uint32_t>(values.size()));
      values.insert(values.end(), e.bytes.begin(), e.bytes.end());
      // Keeps the start of each following value on an even offset.
      if (values.size() % 2) values.push_back(0);
    }
  }
  // A next-directory offset of 0: the file has one image.
  t.u32(dir, 0);
  file.insert(file.end(), dir.begin(), dir.end());
  file.insert(file.end(), values.begin(), values.end());
  std::vector<std::uint8_t> at;
  t.u32(at, ifd);
  // Patches bytes 4–7 of the header, which were left as zero, with the directory's offset.
  std::copy(at.begin(), at.end(), file.begin() + 4);
  return std::string(file.begin(), file.end());
}

void Save(const fs::path &file, const std::string &bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The seed comes from n and bits, so equal arguments give equal samples in every run; the values
// stay below 2^bits.
std::vector<std::uint16_t> Pattern(std::size_t n, int bits) {
  std::vector<std::uint16_t> v(n);
  Random r(n * 31 + static_cast<std::size_t>(bits));
  for (auto &x : v) x = static_cast<std::uint16_t>(r.below(bits == 8 ? 256u : 65536u));
  return v;
}

// Widens 8-bit samples without scaling, so they compare directly with Pattern's values.
std::vector<std::uint16_t> Samples16(const Image &image) {
  if (image.depth == SampleDepth::Sixteen) return {image.samples16.begin(), image.samples16.end()};
  return {image.samples8.begin(), image.samples8.end()};
}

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
  // Orientation 6, a resolution of 300/1 and a description whose count includes the terminating
  // NUL: the writer has to carry all three into its output.
  ExtraTag orientation{274, 3, 1, {}};
  t.u16(orientation.bytes, 6);
  ExtraTag resolution{282, 5, 1, {}};
  t.u32(resolution.bytes, 300);
  t.u32(resolution.bytes, 1);
  const std::string text = "hand made";
  ExtraTag description{270, 2, static_cast<std::uint32_t>(text.size() + 1), {}};
  description.bytes.assign(text.begin(), text.end());
  description.bytes.push_back(0);
  Save(dir / "in.tif",
       HandMadeTiff(row.big, w, h, row.spp, row.bits, row.rowsPerStrip, samples,
                    {orientation, resolution, description}));

  // No depth is forced, so the image keeps the file's 8 or 16 bits.
  const auto image = ReadBaselineTiff(dir / "in.tif", std::nullopt);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, w);
  EXPECT_EQ(image->height, h);
  EXPECT_EQ(image->channels, row.spp);
  // Alpha is the last channel for 2 or 4 samples per pixel, and -1 for grey or RGB.
  EXPECT_EQ(image->alpha, row.spp == 2 ? 1 : row.spp == 4 ? 3 : -1);
  EXPECT_EQ(image->grey(), row.spp <= 2);
  EXPECT_EQ(Samples16(*image), samples);

  std::string error;
  {
    OutFile out(dir / "out.tif");
    ASSERT_TRUE(rendertool::WriteBaselineTiff(out.fd, *image, "pelvor-render test", &error)) << error;
  }
  OIIO::ImageSpec config;
  // Keeps OpenImageIO from premultiplying alpha, which would change the samples compared below.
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
    // 255 × 257 = 65535, so the full 8-bit range maps onto the full 16-bit range.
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

// ------------------------------------------------------------ OpenImageIO's files

struct OiioRow {
  const char *name;
  std::vector<std::string> channels;
  OIIO::TypeDesc::BASETYPE type;
};

class FromOpenImageIO : public ::testing::TestWithParam<OiioRow> {};
void PrintTo(const OiioRow &row, std::ostream *os) { *os << row.name; }

TEST_P(FromOpenImageIO, UncompressedFilesReadSampleForSample) {
  const OiioRow &row = GetParam();
  ScratchFolder dir;
  const int w = 19;
  const int h = 13;
  const int bits = row.type == OIIO::TypeDesc::UINT8 ? 8 : 16;
  const auto samples = Pattern(static_cast<std::size_t>(w * h) * row.channels.size(), bits);
  // Pattern keeps 8-bit values below 256, so narrowing them to uint8 loses nothing.
  if (bits == 8) {
    WriteFile(dir / "a.tif", w, h, row.channels, std::vector<std::uint8_t>(samples.begin(), samples.end()),
              OIIO::TypeDesc(row.type), "none");
  } else {
    WriteFile(dir / "a.tif", w, h, row.channels, samples, OIIO::TypeDesc(row.type), "none");
  }
  const auto image = ReadBaselineTiff(dir / "a.tif", std::nullopt);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(Samples16(*image), samples);
  // The reader keeps the file's own depth when none is forced.
  EXPECT_EQ(image->depth, bits == 8 ? SampleDepth::Eight : SampleDepth::Sixteen);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FromOpenImageIO,
    ::testing::Values(OiioRow{"rgb8", {"R", "G", "B"}, OIIO::TypeDesc::UINT8},
                      OiioRow{"rgba16", {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT16},
                      OiioRow{"grey16", {"Y"}, OIIO::TypeDesc::UINT16},
                      OiioRow{"greyAlpha8", {"Y", "A"}, OIIO::TypeDesc::UINT8}),
    [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

// Everything else goes to OpenImageIO.
TEST(QuickTiff, LeavesEveryOtherFileToOpenImageIO) {
  ScratchFolder dir;
  const std::vector<std::string> rgb = {"R", "G", "B"};
  const std::vector<std::uint16_t> px(8 * 8 * 3, 1000);
  WriteFile(dir / "zip.tif", 8, 8, rgb, px, OIIO::TypeDesc::UINT16, "zip");
  WriteFile(dir / "float.tif", 8, 8, rgb, std::vector<float>(8 * 8 * 3, 0.5f), OIIO::TypeDesc::FLOAT, "none");
  WriteFile(dir / "five.tif", 8, 8, {"R", "G", "B", "A", "Z"}, std::vector<std::uint16_t>(8 * 8 * 5, 7),
            OIIO::TypeDesc::UINT16, "none");
  WriteFile(dir / "a.png", 8, 8, rgb, px, OIIO::TypeDesc::UINT16);
  WriteFile(dir / "good.tif", 8, 8, rgb, px, OIIO::TypeDesc::UINT16, "none");
  const std::string good = ReadBytes(dir / "good.tif");
  Save(dir / "cut.tif", good.substr(0, good.size() / 2));
  Save(dir / "short.tif", good.substr(0, 6));
  Save(dir / "empty.tif", "");
  // A directory, or strips, that lie past the end of the file.
  std::string handMade = HandMadeTiff(false, 4, 4, 3, 8, 2, Pattern(48, 8));
  Save(dir / "handMade.tif", handMade);
  std::string farDirectory = handMade;
  // Byte 5 is the second byte of the little-endian directory offset held in bytes 4–7; 0x7f there
  // moves the offset far past the end of the file.
  farDirectory[5] = '\x7f';
  Save(dir / "farDirectory.tif", farDirectory);
  // The file is 184 bytes long, and with the bias of 200 the recorded strips start at 208 and 232.
  Save(dir / "farStrips.tif", HandMadeTiff(false, 4, 4, 3, 8, 2, Pattern(48, 8), {}, 200));
  // Version 43 in place of 42 marks a BigTIFF; every other byte is copied from the good file.
  Save(dir / "bigTiff.tif", std::string("II\x2b\0", 4) + handMade.substr(4));

  struct Row {
    const char *file;
    std::optional<SampleDepth> forced;
  };
  // good.tif forced to eight bits is refused, while forcing sixteen, its own depth, reads;
  // missing.tif is never created.
  const Row rows[] = {{"zip.tif", std::nullopt},          {"float.tif", std::nullopt},
                      {"five.tif", std::nullopt},         {"a.png", std::nullopt},
                      {"cut.tif", std::nullopt},          {"short.tif", std::nullopt},
                      {"empty.tif", std::nullopt},        {"missing.tif", std::nullopt},
                      {"farDirectory.tif", std::nullopt}, {"farStrips.tif", std::nullopt},
                      {"bigTiff.tif", std::nullopt},      {"good.tif", SampleDepth::Eight}};
  // No value means the file is left to OpenImageIO.
  for (const Row &r : rows) {
    EXPECT_FALSE(ReadBaselineTiff(dir / r.file, r.forced).has_value()) << r.file;
  }
  // The files the broken ones were made from are fine.
  EXPECT_TRUE(ReadBaselineTiff(dir / "good.tif", SampleDepth::Sixteen).has_value());
  EXPECT_TRUE(ReadBaselineTiff(dir / "handMade.tif", std::nullopt).has_value());
}

// Bands of uneven height make one file; a writer missing rows refuses to finish.
TEST(QuickTiff, WritesBandsIntoOneFile) {
  ScratchFolder dir;
  // Only the shape and depth serve as the layout; the writer receives its samples band by band.
  Image layout = rendertool::MakeRgbaImage(6, 10, SampleDepth::Sixteen);
  layout.samples16.clear();
  OutFile bandsFile(dir / "bands.tif");
  BaselineTiffWriter writer(bandsFile.fd, layout, "test");
  std::string error;
  ASSERT_TRUE(writer.ok(&error)) << error;
  std::vector<std::uint16_t> all;
  int top = 0;
  // 4 + 1 + 5 = 10 rows, exactly the layout's height.
  for (int rows : {4, 1, 5}) {
    Image band = layout;
    band.height = rows;
    band.allocate();
    for (std::size_t i = 0; i < band.samples16.size(); ++i) {
      // 24 is 6 pixels × 4 channels, so each value follows the sample's position in the whole
      // file, wrapping modulo 65536; for example top 4, i 0 gives 96 × 97 = 9312.
      band.samples16[i] = static_cast<std::uint16_t>((top * 24 + static_cast<int>(i)) * 97);
    }
    // The bands joined in order are what the finished file has to hold.
    all.insert(all.end(), band.samples16.begin(), band.samples16.end());
    ASSERT_TRUE(writer.writeRows(band, &error)) << error;
    top += rows;
  }
  ASSERT_TRUE(writer.finish(&error)) << error;
  EXPECT_EQ(ReadFile<std::uint16_t>(dir / "bands.tif").samples, all);

  OutFile partialFile(dir / "partial.tif");
  BaselineTiffWriter partial(partialFile.fd, layout, "test");
  Image band = layout;
  band.height = 3;
  band.allocate();
  // Only 3 of the 10 rows are written, so finish has to fail.
  ASSERT_TRUE(partial.writeRows(band, &error)) << error;
  EXPECT_FALSE(partial.finish(&error));
}

}  // namespace
}  // namespace pelvor::tooltest
