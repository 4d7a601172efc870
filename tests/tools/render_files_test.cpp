// pelvor-render run as a child process on real files, its outputs read back
// with OpenImageIO and compared with the same pixels rendered in-process by
// the host model through the same built module.
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace pelvor::tooltest {
namespace {

using hostmodel::PixelDepth;

// Nearest integer, halves up: the 16-bit scaling by a route of its own.
std::uint16_t Nearest(double v) { return static_cast<std::uint16_t>(std::floor(v + 0.5)); }
// Maps a 16-bit file sample (0..65535) onto the host's 0..32768 scale, rounding halves up. For
// example, 32767 * 32768 / 65535 = 16383.75, which becomes 16384.
std::uint16_t FileToHost(std::uint16_t v) { return Nearest(v * 32768.0 / 65535.0); }
// The reverse mapping. 16384 * 65535 / 32768 = 32767.5, which rounds up to 32768, so file value
// 32767 comes back as 32768. This is why expected pixels are taken through toFile rather than
// compared with the input.
std::uint16_t HostToFile(std::uint16_t h) { return Nearest(h * 65535.0 / 32768.0); }

// Floats are compared bit for bit, so 0.0 and -0.0 count as different while any two NaNs count as
// equal, whatever their bits.
bool SameSample(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}
bool SameSample(std::uint16_t a, std::uint16_t b) { return a == b; }
bool SameSample(std::uint8_t a, std::uint8_t b) { return a == b; }

// The same Settings object feeds both the in-process reference and, through args(), the command
// line, so the two renders get identical parameters.
Settings LevelsSettings() {
  Settings s;
  const std::int32_t v[9] = {1, 20, 230, 60, 255, 0, 180, 35, 200};
  std::copy(v, v + 9, s.values);
  return s;
}

Settings ThresholdSettings() {
  Settings s;
  const std::int32_t v[9] = {2, 0, 200, 10, 255, 0, 240, 0, 160};
  std::copy(v, v + 9, s.values);
  return s;
}

// ------------------------------------------------------------ round trips

struct RoundTripRow {
  const char *name;
  const char *file;                   // input and output file name
  PixelDepth depth;
  OIIO::TypeDesc::BASETYPE stored;    // the files' sample type
  std::vector<std::string> channels;  // "Y" is grey
  int width;
  int height;
  // Chooses ThresholdSettings when true and LevelsSettings otherwise.
  bool threshold;
  const char *compression = nullptr;  // for the input file; nullptr: the writer's default
};

// Parameterised by RoundTripRow. PrintTo names each case by its row.
class RoundTrip : public ::testing::TestWithParam<RoundTripRow> {};
void PrintTo(const RoundTripRow &row, std::ostream *os) { *os << row.name; }

// Per depth: the file sample type, the host pixel, and the rules between them.
template <class T, class P>
struct DepthRules;

// 8-bit: file and host use the same scale, so both conversions are the identity.
template <>
struct DepthRules<std::uint8_t, Pixel8> {
  static std::uint8_t random(Random &r) { return static_cast<std::uint8_t>(r.below(256)); }
  static std::uint8_t opaque() { return 255; }
  static std::uint8_t toHost(std::uint8_t v) { return v; }
  static std::uint8_t toFile(std::uint8_t h, OIIO::TypeDesc) { return h; }
};
// 16-bit: the host scale ends at 32768, not 65535, so samples are converted both ways through
// FileToHost and HostToFile.
template <>
struct DepthRules<std::uint16_t, Pixel16> {
  static std::uint16_t random(Random &r) {
    // Ends and neighbours of the ends come up often.
    const std::uint32_t k = r.below(8);
    if (k == 0) return 0;
    if (k == 1) return 65535;
    if (k == 2) return static_cast<std::uint16_t>(65535 - r.below(3));
    return static_cast<std::uint16_t>(r.below(65536));
  }
  static std::uint16_t opaque() { return 65535; }
  static std::uint16_t toHost(std::uint16_t v) { return FileToHost(v); }
  static std::uint16_t toFile(std::uint16_t h, OIIO::TypeDesc) { return HostToFile(h); }
};
// Float: the identity, except that files stored as half are rounded through half.
template <>
struct DepthRules<float, PixelFloat> {
  static float random(Random &r) {
    // -0.5 .. 1.5, so out-of-range values meet the effect too.
    return static_cast<float>(r.below(20001)) / 10000.0f - 0.5f;
  }
  static float opaque() { return 1.0f; }
  static float toHost(float v) { return v; }
  // Rounds the expected float the way a half file stores it, so it matches what is read back.
  static float toFile(float h, OIIO::TypeDesc stored) {
    if (stored != OIIO::TypeDesc::HALF) return h;
    // Through OpenImageIO's own conversion, as the file writer rounds.
    std::uint16_t half = 0;
    float back = 0;
    OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &h, OIIO::TypeDesc::HALF, &half);
    OIIO::convert_pixel_values(OIIO::TypeDesc::HALF, &half, OIIO::TypeDesc::FLOAT, &back);
    return back;
  }
};

// Writes random pixels to a file, renders them in-process for the expected result, runs the
// program on the file, then reads the output back and compares it pixel by pixel.
template <class T, class P>
void CheckRoundTrip(const RoundTripRow &row) {
  using Rules = DepthRules<T, P>;
  ScratchFolder dir;
  const fs::path input = dir / (std::string("in-") + row.file);
  const fs::path output = dir / (std::string("out-") + row.file);
  const int n = static_cast<int>(row.channels.size());
  const std::size_t pixels = static_cast<std::size_t>(row.width) * row.height;

  // The seed depends on the pixel count, so rows of different sizes get different data while each
  // row repeats exactly from run to run.
  Random random(0x5eed + pixels);
  std::vector<T> samples(pixels * n);
  for (T &s : samples) s = Rules::random(random);
  // For half files the input is rounded to half first, so the reference render sees exactly the
  // values the file holds.
  if (row.stored == OIIO::TypeDesc::HALF) {
    for (T &s : samples) s = Rules::toFile(s, OIIO::TypeDesc::HALF);
  }
  WriteFile(input, row.width, row.height, row.channels, samples, OIIO::TypeDesc(row.stored),
            row.compression);

  // Where the channels are, as the renderer documents it.
  int alpha = -1;
  std::vector<int> colour;
  for (int c = 0; c < n; ++c) {
    if (row.channels[c] == "A") alpha = c;
  }
  // The colour channels are the first three channels that are not alpha, in file order.
  for (int c = 0; c < n && colour.size() < 3; ++c) {
    if (c != alpha) colour.push_back(c);
  }
  // One or two channels count as grey, and the single value feeds red, green and blue. For {"Y",
  // "Z"}: alpha is -1 and colour is {0, 0, 0}.
  const bool grey = n <= 2;
  if (grey) colour = {0, 0, 0};

  std::vector<P> hostIn(pixels);
  for (std::size_t p = 0; p < pixels; ++p) {
    const T *s = &samples[p * n];
    // A file without alpha is given an opaque alpha for the host.
    hostIn[p].alpha = Rules::toHost(alpha >= 0 ? s[alpha] : Rules::opaque());
    hostIn[p].red = Rules::toHost(s[colour[0]]);
    hostIn[p].green = Rules::toHost(s[colour[1]]);
    hostIn[p].blue = Rules::toHost(s[colour[2]]);
  }
  const Settings settings = row.threshold ? ThresholdSettings() : LevelsSettings();
  const std::vector<P> hostOut = RenderReference(row.depth, row.width, row.height, hostIn, settings);

  // --quiet, followed by the same settings as command-line options.
  std::vector<std::string> args = {input.string(), "-o", output.string(), "--quiet"};
  for (const std::string &a : settings.args()) args.push_back(a);
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // After a successful run, no temporary file is left in the scratch folder.
  EXPECT_FALSE(HasTempFiles(dir.path()));

  const FileImage<T> out = ReadFile<T>(output);
  ASSERT_EQ(out.width, row.width);
  ASSERT_EQ(out.height, row.height);
  EXPECT_EQ(out.stored, OIIO::TypeDesc(row.stored));
  // Grey input is written as RGB or RGBA, so an alpha channel moves to index 3.
  const int outAlpha = grey ? (alpha >= 0 ? 3 : -1) : alpha;
  // A grey file's extra channels (a Z beside Y) follow R, G, B (and A).
  std::vector<int> greyExtras;
  // Grey extras are the channels after the first that are not alpha. {"Y", "right.Y"} gives {1}.
  for (int c = 1; c < n && grey; ++c) {
    if (c != alpha) greyExtras.push_back(c);
  }
  // Worked cases: {"Y"} gives 3, {"Y", "A"} gives 4, and {"Y", "Z"} gives 3 + 1 = 4.
  const int outChannels = grey ? (alpha >= 0 ? 4 : 3) + static_cast<int>(greyExtras.size()) : n;
  ASSERT_EQ(out.channels, outChannels);
  if (!greyExtras.empty()) {
    // Only the last extra's name is checked, and it must keep its input name.
    EXPECT_EQ(out.names.back(), row.channels[greyExtras.back()]);
  }
  const std::vector<int> outColour = grey ? std::vector<int>{0, 1, 2} : colour;
  int mismatches = 0;
  // Stops after five mismatches so a broken row does not flood the log.
  for (std::size_t p = 0; p < pixels && mismatches < 5; ++p) {
    const T *got = &out.samples[p * outChannels];
    const P &want = hostOut[p];
    // The expected ARGB values, converted to the file's scale and sample type before comparing.
    const T wantArgb[4] = {Rules::toFile(want.alpha, OIIO::TypeDesc(row.stored)),
                           Rules::toFile(want.red, OIIO::TypeDesc(row.stored)),
                           Rules::toFile(want.green, OIIO::TypeDesc(row.stored)),
                           Rules::toFile(want.blue, OIIO::TypeDesc(row.stored))};
    bool same = SameSample(got[outColour[0]], wantArgb[1]) &&
                SameSample(got[outColour[1]], wantArgb[2]) &&
                SameSample(got[outColour[2]], wantArgb[3]);
    if (outAlpha >= 0) same = same && SameSample(got[outAlpha], wantArgb[0]);
    // Outside grey, any channel that is neither colour nor alpha (Z at index 4 in RGBAZ) must come
    // out exactly as it went in.
    for (int c = 0; c < outChannels && !grey; ++c) {
      if (c != alpha && c != colour[0] && c != colour[1] && c != colour[2]) {
        same = same && SameSample(got[c], samples[p * n + c]);  // passed through
      }
    }
    for (std::size_t k = 0; k < greyExtras.size(); ++k) {
      // Grey extras follow R, G, B and any A, in their input order.
      same = same && SameSample(got[(alpha >= 0 ? 4 : 3) + static_cast<int>(k)], samples[p * n + greyExtras[k]]);
    }
    if (!same) {
      ++mismatches;
      // The failing pixel is reported as x,y, taken from its index in the row-major buffer.
      ADD_FAILURE() << row.name << ": pixel " << p % row.width << "," << p / row.width
                    << " differs from the in-process render";
    }
  }
}

// Dispatches to the sample type and host pixel type that match the row's depth.
TEST_P(RoundTrip, MatchesTheHostModelRenderingTheSamePixels) {
  const RoundTripRow &row = GetParam();
  switch (row.depth) {
    case PixelDepth::Eight: CheckRoundTrip<std::uint8_t, Pixel8>(row); break;
    case PixelDepth::Sixteen: CheckRoundTrip<std::uint16_t, Pixel16>(row); break;
    case PixelDepth::Float: CheckRoundTrip<float, PixelFloat>(row); break;
  }
}

const std::vector<std::string> Rgba = {"R", "G", "B", "A"};
const std::vector<std::string> Rgb = {"R", "G", "B"};

// Each case is named by row.name.
INSTANTIATE_TEST_SUITE_P(
    Rows, RoundTrip,
    ::testing::Values(
        RoundTripRow{"png8Levels", "a.png", PixelDepth::Eight, OIIO::TypeDesc::UINT8, Rgba, 29, 17, false},
        RoundTripRow{"png8Threshold", "a.png", PixelDepth::Eight, OIIO::TypeDesc::UINT8, Rgba, 29, 17, true},
        RoundTripRow{"tif16Levels", "a.tif", PixelDepth::Sixteen, OIIO::TypeDesc::UINT16, Rgba, 23, 19, false},
        RoundTripRow{"png16Threshold", "a.png", PixelDepth::Sixteen, OIIO::TypeDesc::UINT16, Rgba, 23, 19, true},
        RoundTripRow{"exrFloatLevels", "a.exr", PixelDepth::Float, OIIO::TypeDesc::FLOAT, Rgba, 31, 13, false},
        RoundTripRow{"exrFloatThreshold", "a.exr", PixelDepth::Float, OIIO::TypeDesc::FLOAT, Rgba, 31, 13, true},
        RoundTripRow{"exrHalfLevels", "a.exr", PixelDepth::Float, OIIO::TypeDesc::HALF, Rgba, 16, 16, false},
        RoundTripRow{"tif8NoAlphaThreshold", "a.tif", PixelDepth::Eight, OIIO::TypeDesc::UINT8, Rgb, 20, 10, true},
        RoundTripRow{"png8Grey", "a.png", PixelDepth::Eight, OIIO::TypeDesc::UINT8, {"Y"}, 12, 9, false},
        RoundTripRow{"png16GreyAlpha", "a.png", PixelDepth::Sixteen, OIIO::TypeDesc::UINT16, {"Y", "A"}, 12, 9, false},
        // The second of two channels is alpha only when it is called so:
        // depth beside grey stays depth.
        RoundTripRow{"exrGreyDepth", "a.exr", PixelDepth::Float, OIIO::TypeDesc::FLOAT, {"Y", "Z"}, 10, 6, false},
        RoundTripRow{"exrGreyAlpha", "a.exr", PixelDepth::Float, OIIO::TypeDesc::HALF, {"Y", "A"}, 10, 6, true},
        // A two-view grey file: the right eye stays an extra channel.
        RoundTripRow{"exrTwoViewGrey", "a.exr", PixelDepth::Float, OIIO::TypeDesc::HALF, {"Y", "right.Y"}, 10, 6, false},
        RoundTripRow{"exrExtraChannel", "a.exr", PixelDepth::Float, OIIO::TypeDesc::FLOAT, {"R", "G", "B", "A", "Z"}, 10, 6, true},
        // Several bands of rows: the frame is rendered in pieces.
        RoundTripRow{"png8ManyBands", "a.png", PixelDepth::Eight, OIIO::TypeDesc::UINT8, Rgb, 640, 900, false},
        // TIFF goes through libtiff, streamed band by band.
        RoundTripRow{"tif8UncompressedManyBands", "a.tif", PixelDepth::Eight, OIIO::TypeDesc::UINT8, Rgb, 700, 800, true, "none"},
        RoundTripRow{"tif16UncompressedRgba", "a.tif", PixelDepth::Sixteen, OIIO::TypeDesc::UINT16, Rgba, 33, 21, false, "none"},
        RoundTripRow{"tif8UncompressedGreyAlpha", "a.tif", PixelDepth::Eight, OIIO::TypeDesc::UINT8, {"Y", "A"}, 17, 11, true, "none"},
        RoundTripRow{"tif16UncompressedGrey", "a.tif", PixelDepth::Sixteen, OIIO::TypeDesc::UINT16, {"Y"}, 17, 11, false, "none"},
        // More bands than are in memory at once: read, render and write overlap.
        RoundTripRow{"tif16UncompressedGreyFiveBands", "a.tif", PixelDepth::Sixteen, OIIO::TypeDesc::UINT16, {"Y"}, 600, 1800, true, "none"},
        RoundTripRow{"tif8UncompressedRgbaFiveBands", "a.tif", PixelDepth::Eight, OIIO::TypeDesc::UINT8, Rgba, 1024, 1100, false, "none"}),
    [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

// --depth overrides the file: a 16-bit file rendered at 8 bits and written as 8-bit.
TEST(DepthOverride, RendersAndWritesAtTheDepthAsked) {
  ScratchFolder dir;
  const int w = 9;
  const int h = 5;
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(w) * h * 4);
  Random random(99);
  // 16-bit samples over the whole range for a 9x5 RGBA TIFF.
  for (auto &s : samples) s = static_cast<std::uint16_t>(random.below(65536));
  WriteFile(dir / "in.tif", w, h, Rgba, samples);
  // --depth 8 forces 8-bit rendering and an 8-bit output. Only --key is set beyond the defaults.
  const RunResult run = RunRender({(dir / "in.tif").string(), "-o", (dir / "out.tif").string(),
                                   "--depth", "8", "--quiet", "--key", "10:240"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const FileImage<std::uint8_t> out = ReadFile<std::uint8_t>(dir / "out.tif");
  EXPECT_EQ(out.stored, OIIO::TypeDesc(OIIO::TypeDesc::UINT8));

  // OpenImageIO's own 16 -> 8 conversion feeds the 8-bit host.
  const FileImage<std::uint8_t> in8 = ReadFile<std::uint8_t>(dir / "in.tif");
  std::vector<Pixel8> hostIn(static_cast<std::size_t>(w) * h);
  for (std::size_t p = 0; p < hostIn.size(); ++p) {
    const std::uint8_t *s = &in8.samples[p * 4];
    // Brace order puts alpha first, then red, green and blue, as the comparison below reads them.
    hostIn[p] = Pixel8{s[3], s[0], s[1], s[2]};
  }
  Settings settings;
  // These two values mirror --key 10:240 on the command line, and the rest stay at the Settings
  // defaults.
  settings.values[7] = 10;
  settings.values[8] = 240;
  const std::vector<Pixel8> want = RenderReference(PixelDepth::Eight, w, h, hostIn, settings);
  for (std::size_t p = 0; p < want.size(); ++p) {
    const std::uint8_t *g = &out.samples[p * 4];
    // ASSERT stops at the first differing pixel and reports its index.
    ASSERT_TRUE(g[0] == want[p].red && g[1] == want[p].green && g[2] == want[p].blue &&
                g[3] == want[p].alpha)
        << "pixel " << p;
  }
}

// ------------------------------------------------------------ sequences

struct SequenceRow {
  // Case label, also used as the gtest name.
  const char *name;
  const char *input;   // under in/
  const char *frames;  // "" for none
  const char *output;  // under out/ ("" means the folder itself)
  std::vector<std::pair<std::string, int>> expected;  // output name, input frame
};

// Parameterised by SequenceRow. PrintTo names each case by its row.
class Sequences : public ::testing::TestWithParam<SequenceRow> {};
void PrintTo(const SequenceRow &row, std::ostream *os) { *os << row.name; }

// Frame k of in/ is a 4x3 RGB image whose samples all depend on k.
std::vector<std::uint8_t> FrameSamples(int k) {
  // 4x3x3 = 36 samples. k * 37 + i * 5 wraps at 256, so sample 0 is 37 for frame 1 and 74 for
  // frame 2, and every frame is different.
  std::vector<std::uint8_t> s(4 * 3 * 3);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(k * 37 + i * 5);
  return s;
}

TEST_P(Sequences, WriteExactlyTheFramesAskedForFromTheirOwnInputs) {
  const SequenceRow &row = GetParam();
  ScratchFolder dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  // Frames 0001 to 0005 in four-digit names.
  for (int k = 1; k <= 5; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "shot.%04d.png", k);
    WriteFile(dir / "in" / name, 4, 3, Rgb, FrameSamples(k));
  }
  // Near misses that a pattern must not pick up.
  WriteFile(dir / "in" / "shot.017.png", 4, 3, Rgb, FrameSamples(17));
  // Right digits, wrong extension.
  WriteFile(dir / "in" / "shot.0009.tif", 4, 3, Rgb, FrameSamples(9));
  // Right extension, wrong prefix.
  WriteFile(dir / "in" / "other.png", 4, 3, Rgb, FrameSamples(8));

  // An empty row.output leaves the path ending in "/", which names the folder itself.
  std::vector<std::string> args = {(dir.path() / "in" / row.input).string(), "-o",
                                   (dir.path() / "out").string() + "/" + row.output, "--quiet"};
  // An empty frames string means no --frames option is passed.
  if (*row.frames != '\0') {
    args.push_back("--frames");
    args.push_back(row.frames);
  }
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  std::vector<std::string> names;
  for (const auto &e : row.expected) names.push_back(e.first);
  // Expected names can come in request order (5, then 1), so they are sorted before being compared
  // with the folder listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(FileNames(dir / "out"), names);
  // Default levels leave 8-bit pixels as they are: each output is its input.
  for (const auto &[name, frame] : row.expected) {
    EXPECT_EQ(ReadFile<std::uint8_t>(dir / "out" / name).samples, FrameSamples(frame)) << name;
  }
}

// "1-5x2" selects frames 1, 3 and 5. %d writes unpadded numbers, and "###" pads to three digits,
// so frame 4 becomes f.004.tif.
INSTANTIATE_TEST_SUITE_P(
    Rows, Sequences,
    ::testing::Values(
        SequenceRow{"allFramesOnDisk", "shot.####.png", "", "o.####.png",
                    {{"o.0001.png", 1}, {"o.0002.png", 2}, {"o.0003.png", 3}, {"o.0004.png", 4},
                     {"o.0005.png", 5}}},
        SequenceRow{"range", "shot.####.png", "2-4", "o.####.png",
                    {{"o.0002.png", 2}, {"o.0003.png", 3}, {"o.0004.png", 4}}},
        SequenceRow{"printfAndStep", "shot.%04d.png", "1-5x2", "o.%d.png",
                    {{"o.1.png", 1}, {"o.3.png", 3}, {"o.5.png", 5}}},
        SequenceRow{"singleFrameIntoFolder", "shot.####.png", "3", "",
                    {{"shot.0003.png", 3}}},
        SequenceRow{"listIntoFolder", "shot.####.png", "5,1", "",
                    {{"shot.0005.png", 5}, {"shot.0001.png", 1}}},
        SequenceRow{"formatChange", "shot.####.png", "4", "f.###.tif", {{"f.004.tif", 4}}}),
    [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

// A resumed sequence: frames whose outputs are there stay untouched (o.0003
// holds other pixels to show it), the missing ones are rendered, and the
// summary counts both.
TEST(SkipExisting, RendersOnlyTheMissingFramesAndCountsTheRest) {
  ScratchFolder dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  for (int k = 1; k <= 5; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "shot.%04d.png", k);
    WriteFile(dir / "in" / name, 4, 3, Rgb, FrameSamples(k));
  }
  for (int k : {1, 3, 5}) {
    char name[32];
    std::snprintf(name, sizeof name, "o.%04d.png", k);
    // o.0003.png is filled with frame 9's pixels, so any re-render of it would show.
    WriteFile(dir / "out" / name, 4, 3, Rgb, FrameSamples(k == 3 ? 9 : k));
  }
  const std::vector<std::string> args = {(dir / "in" / "shot.####.png").string(), "-o",
                                         (dir / "out" / "o.####.png").string(), "--skip-existing"};
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Two frames rendered at 4x3 = 12 pixels each gives 24.
  EXPECT_EQ(run.out.rfind("rendered 2 frames, skipped 3 already present, 24 pixels in ", 0), 0u)
      << run.out;
  EXPECT_EQ(FileNames(dir / "out"), (std::vector<std::string>{"o.0001.png", "o.0002.png", "o.0003.png",
                                                              "o.0004.png", "o.0005.png"}));
  for (int k = 1; k <= 5; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "o.%04d.png", k);
    EXPECT_EQ(ReadFile<std::uint8_t>(dir / "out" / name).samples, FrameSamples(k == 3 ? 9 : k)) << name;
  }

  // Everything present: nothing to do, and it says so.
  const RunResult again = RunRender(args);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out.rfind("rendered 0 frames, skipped 5 already present, 0 pixels in ", 0), 0u)
      << again.out;
}

// ------------------------------------------------------------ --about, --version, summary

TEST(Texts, AboutComesFromThePlugIn) {
  // --about needs no input file, and its text goes to stdout.
  const RunResult run = RunRender({"--about"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "PelvorLevelsCMYK, v1.0\nZiduvudovoz!\n");
}

TEST(Texts, SummaryCountsFramesAndPixels) {
  ScratchFolder dir;
  WriteFile(dir / "a.png", 8, 4, Rgb, std::vector<std::uint8_t>(8 * 4 * 3, 100));
  const RunResult run = RunRender({(dir / "a.png").string(), "-o", (dir / "b.png").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // 8x4 = 32 pixels, with "frame" in the singular for a count of one.
  EXPECT_EQ(run.out.rfind("rendered 1 frame, 32 pixels in ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("Mpixel/s\n"), std::string::npos) << run.out;
  // stderr is not a terminal here, so there is no progress bar.
  EXPECT_EQ(run.err, "") << "no progress bar when stderr is not a terminal";
}

}  // namespace
}  // namespace pelvor::tooltest
