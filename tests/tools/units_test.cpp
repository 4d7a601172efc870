// The renderer's own rules, without files or the plug-in: 16-bit scaling,
// option values, frame patterns and lists, temporary names, and how pixels
// move between file layouts and host worlds.
#include "tools/render/job/frame_pattern.h"
#include "tools/render/plugin/host_pixels.h"
#include "tools/render/plugin/ink_levels.h"
#include "tools/render/job/options.h"
#include "tools/render/outputs/safe_write.h"
#include "render/sample16.h"
#include "tools/render/common/tool_error.h"

#include "tests/tools/tool_test_support.h"

#include "host/pelvor_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <ostream>
#include <string>
#include <vector>

namespace pelvor::rendertool {
namespace {

namespace fs = std::filesystem;
using tooltest::FileNames;
using tooltest::ScratchFolder;

// ------------------------------------------------------------ 16-bit scaling

// Nearest by a separate route: double arithmetic, halves up.
std::uint32_t Nearest(double v) { return static_cast<std::uint32_t>(std::floor(v + 0.5)); }

// Sweeps all 65536 file values. For each one, FileToHost16 must match the rounding done here in
// doubles. For example, v = 1 gives 0.0000153 over one half, so 1, and v = 2 gives 1.0000305, also
// 1.
TEST(Sample16, FileToHostIsNearestForEveryValue) {
  for (std::uint32_t v = 0; v <= 65535; ++v) {
    ASSERT_EQ(FileToHost16(static_cast<std::uint16_t>(v)), Nearest(v * 32768.0 / 65535.0)) << v;
  }
}

// Covers host values 0 through 32768 only, the host's full range. Each must reach its nearest file
// value, and that file value must map straight back to the same host value. So file-to-host undoes
// host-to-file, for example h = 1 → 2 → 1.
TEST(Sample16, HostToFileIsNearestAndEveryHostValueComesBack) {
  for (std::uint32_t h = 0; h <= 32768; ++h) {
    const std::uint16_t v = HostToFile16(static_cast<std::uint16_t>(h));
    ASSERT_EQ(v, Nearest(h * 65535.0 / 32768.0)) << h;
    ASSERT_EQ(FileToHost16(v), h) << h;
  }
}

// Each row feeds the same number both ways: once as a file value into FileToHost16, once as a host
// value into HostToFile16.
TEST(Sample16, EndsMapExactlyAndOverRangeHostValuesClamp) {
  struct Row {
    std::uint16_t in;
    std::uint16_t toHost;
    std::uint16_t toFile;
  };
  // Host inputs above 32768, here 40000 and 65535, come out as 65535. For the file direction,
  // 40000 × 32768 / 65535 = 20000.3 rounds to 20000, and 32768 gives 16384.25, so 16384.
  const Row rows[] = {{0, 0, 0}, {65535, 32768, 65535}, {1, 1, 2}, {2, 1, 4},
                      {32768, 16384, 65535}, {40000, 20000, 65535}, {65535, 32768, 65535}};
  for (const Row &r : rows) {
    EXPECT_EQ(FileToHost16(r.in), r.toHost) << r.in;
    EXPECT_EQ(HostToFile16(r.in), r.toFile) << r.in;
  }
}

// ------------------------------------------------------------ option values

TEST(InkLevelsText, AcceptsAndRefuses) {
  // A missing want means the text must be refused.
  struct Row {
    const char *text;
    std::optional<InkLevels> want;
  };
  // Accepted texts are two decimal numbers from 0 to 255 joined by one colon, in either order, and
  // may be equal. "010" is accepted but "0001" is not. Signs, spaces, hex, empty sides and a third
  // field are all refused.
  const Row rows[] = {
      {"0:255", InkLevels{0, 255}}, {"255:0", InkLevels{255, 0}}, {"7:7", InkLevels{7, 7}},
      {"010:20", InkLevels{10, 20}}, {"", std::nullopt},          {"12", std::nullopt},
      {"1:", std::nullopt},          {":2", std::nullopt},        {"256:0", std::nullopt},
      {"-1:3", std::nullopt},        {"1:2:3", std::nullopt},     {" 1:2", std::nullopt},
      {"1:0x10", std::nullopt},      {"0001:2", std::nullopt},
  };
  // Accepted rows are parsed as --cyan and refused ones as --key. The error text must then name
  // the option actually passed, not a fixed one.
  for (const Row &r : rows) {
    if (r.want) {
      EXPECT_EQ(ParseInkLevels("--cyan", r.text), *r.want) << r.text;
    } else {
      try {
        ParseInkLevels("--key", r.text);
        ADD_FAILURE() << "accepted '" << r.text << "'";
      } catch (const ToolError &e) {
        // A bad value is a usage error, not a failure while running.
        EXPECT_EQ(e.exitCode(), ExitUsage);
        EXPECT_NE(std::string(e.what()).find("--key"), std::string::npos) << e.what();
      }
    }
  }
}

// One command line and the outcome expected from ParseCommandLine.
struct CommandRow {
  std::vector<std::string> args;
  int exitCode;             // -1: runs
  const char *mentions;     // in the error text or help
};

class CommandLine : public ::testing::TestWithParam<CommandRow> {};
// gtest calls this to print a failing row as the command a user would type.
void PrintTo(const CommandRow &row, std::ostream *os) {
  *os << "pelvor-render";
  for (const std::string &a : row.args) *os << ' ' << a;
}

// Parses each row the way main would get it.
TEST_P(CommandLine, ParsesOrRefuses) {
  const CommandRow &row = GetParam();
  // argv[0] is the program name, as in a real process. The c_str pointers stay valid because
  // row.args outlives argv.
  std::vector<const char *> argv = {"pelvor-render"};
  for (const std::string &a : row.args) argv.push_back(a.c_str());
  const ParsedCommandLine parsed = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  // Rows that should run only need exitNow to be false; err is printed to explain a failure.
  if (row.exitCode < 0) {
    EXPECT_FALSE(parsed.exitNow) << parsed.err;
    return;
  }
  // Rows that stop early must report the expected exit code and mention the expected word in
  // either stream.
  EXPECT_TRUE(parsed.exitNow);
  EXPECT_EQ(parsed.exitCode, row.exitCode);
  const std::string text = parsed.out + parsed.err;
  EXPECT_NE(text.find(row.mentions), std::string::npos) << text;
  // Whatever is written to err must be a single line.
  EXPECT_EQ(parsed.err.find('\n'), std::string::npos) << "one line: " << parsed.err;
}

// Only --help stops at once with code 0; --version and --about, like --demo, reach the run.
// --frames is refused with a non-pattern input or a descending range. --demo cannot be combined
// with an input or with --skip-existing, while --skip-existing is accepted for a pattern run.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        CommandRow{{"in.png", "-o", "out.png"}, -1, ""},
        CommandRow{{"s.####.exr", "--frames", "1-9", "-o", "o.####.exr", "--threads", "3"}, -1, ""},
        CommandRow{{"--demo"}, -1, ""},
        CommandRow{{"--about"}, -1, ""},
        CommandRow{{"--help"}, 0, "65535"},
        CommandRow{{"--version"}, -1, ""},
        CommandRow{{}, 2, "INPUT"},
        CommandRow{{"in.png"}, 2, "-o"},
        CommandRow{{"in.png", "-o", "o.png", "--cyan", "300:0"}, 2, "--cyan"},
        CommandRow{{"in.png", "-o", "o.png", "--mode", "blend"}, 2, "--mode"},
        CommandRow{{"in.png", "-o", "o.png", "--depth", "12"}, 2, "--depth"},
        CommandRow{{"in.png", "-o", "o.png", "--threads", "0"}, 2, "--threads"},
        CommandRow{{"in.png", "-o", "o.png", "--frames", "1-3"}, 2, "--frames"},
        CommandRow{{"s.#.png", "-o", "o.#.png", "--frames", "3-1"}, 2, "--frames"},
        CommandRow{{"in.png", "-o", "o.png", "--bogus"}, 2, "--bogus"},
        CommandRow{{"in.png", "--demo"}, 2, "one of"},
        CommandRow{{"s.#.png", "-o", "o.#.png", "--skip-existing"}, -1, ""},
        CommandRow{{"--demo", "--skip-existing"}, 2, "--skip-existing"}));

// ------------------------------------------------------------ frame patterns

struct PatternRow {
  // The name as given, directory included.
  const char *text;
  // Whether ParseFramePattern returns a value at all.
  bool isPattern;
  const char *prefix;
  // Digit count of the frame field; 0 comes from plain %d, meaning no zero padding.
  int width;
  const char *suffix;
};

// The prefix excludes the directory, as "dir/x.#.tif" gives "x.". A doubled % is a literal
// percent: alone it is no pattern, and in a hash pattern it becomes a single % in the prefix.
TEST(FramePatternText, RecognisesHashesAndPrintf) {
  const PatternRow rows[] = {
      {"shot.####.exr", true, "shot.", 4, ".exr"},
      {"dir/x.#.tif", true, "x.", 1, ".tif"},
      {"a%04d.png", true, "a", 4, ".png"},
      {"a%d.png", true, "a", 0, ".png"},
      {"plain.png", false, "", 0, ""},
      {"100%%.png", false, "", 0, ""},
      {"50%%_#.png", true, "50%_", 1, ".png"},
  };
  for (const PatternRow &r : rows) {
    // "INPUT" is the role named in any error; these rows must not throw.
    const auto p = ParseFramePattern("INPUT", r.text);
    ASSERT_EQ(p.has_value(), r.isPattern) << r.text;
    if (!p) continue;
    EXPECT_EQ(p->prefix, r.prefix) << r.text;
    EXPECT_EQ(p->width, r.width) << r.text;
    EXPECT_EQ(p->suffix, r.suffix) << r.text;
  }
}

// Refused: two hash fields, a hash in a directory name, a width without a leading zero, %s, a zero
// width and a bare trailing %.
TEST(FramePatternText, RefusesMalformedFields) {
  for (const char *text : {"a##b##.png", "d#/x.png", "a%5d.png", "a%s.png", "a%0d.png", "a%"}) {
    EXPECT_THROW(ParseFramePattern("INPUT", text), ToolError) << text;
  }
}

// pathOf and frameOf must be exact inverses on the names pathOf writes.
TEST(FramePatternText, NamesAndReadsBackFrames) {
  const FramePattern four = *ParseFramePattern("INPUT", "shot.####.exr");
  const FramePattern plain = *ParseFramePattern("INPUT", "f%d.png");
  struct Row {
    const FramePattern *pattern;
    std::int64_t frame;
    const char *name;
  };
  // The width is a minimum, not a cap. Frame 12345 with four hashes gives five digits, and frame 0
  // gives "0000".
  const Row written[] = {{&four, 7, "shot.0007.exr"}, {&four, 12345, "shot.12345.exr"},
                         {&four, 0, "shot.0000.exr"}, {&plain, 7, "f7.png"},
                         {&plain, 120, "f120.png"}};
  for (const Row &r : written) {
    EXPECT_EQ(r.pattern->pathOf(r.frame).string(), r.name);
    // Reading the written name back must give the frame.
    EXPECT_EQ(r.pattern->frameOf(r.name), r.frame) << r.name;
  }
  // Names that are not exactly what the pattern writes do not count.
  for (const char *name : {"shot.007.exr", "shot.00007.exr", "shot.0007.tif", "shot.00a7.exr",
                           "shot..exr", "xshot.0007.exr"}) {
    // Wrong padding, wrong suffix, a non-digit, an empty field or extra leading text must all give
    // no frame.
    EXPECT_FALSE(four.frameOf(name).has_value()) << name;
  }
  // With plain %d, frame 7 is written as "f7.png", so the padded "f07.png" must not match.
  EXPECT_FALSE(plain.frameOf("f07.png").has_value());
}

// A range "a-b" is inclusive. "xN" steps from the start: 1-10x4 gives 1, 5 and 9.
TEST(FrameListText, ExpandsRangesStepsAndLists) {
  struct Row {
    const char *text;
    std::vector<std::int64_t> frames;
  };
  // Overlapping parts are merged without repeats, keeping the order frames first appear: "1-3,2-5"
  // gives 1 to 5. "10,2" stays 10 then 2.
  const Row rows[] = {{"7", {7}},
                      {"1-3", {1, 2, 3}},
                      {"1-10x4", {1, 5, 9}},
                      {"5-5", {5}},
                      {"1-3,2-5", {1, 2, 3, 4, 5}},
                      {"10,2", {10, 2}},
                      {"0", {0}}};
  for (const Row &r : rows) EXPECT_EQ(ParseFrameList(r.text), r.frames) << r.text;
  // Refused: descending ranges, negatives, a step without a range, a zero step, empty items, two
  // dashes and the two large values shown.
  for (const char *bad : {"", "3-1", "a", "1-", "-1", "1-5x0", "7x2", "1,,2", "1000000000",
                          "0-999999999", "1-2-3"}) {
    // Every refusal must be a ToolError rather than another exception or a silent result.
    EXPECT_THROW(ParseFrameList(bad), ToolError) << bad;
  }
}

// ------------------------------------------------------------ temporary names

TEST(TempNames, AreRecognisedOnlyForTheirOwnTarget) {
  struct Row {
    const char *name;
    const char *target;
    bool mine;
  };
  // An owned name is a dot, the target's full name, ".tmp-", then exactly six letters or digits.
  // Anything else is refused, and so is the right shape for another target.
  const Row rows[] = {{".out.png.tmp-a1B2c3", "out.png", true},
                      {".f.0001.tif.tmp-ZZZZZZ", "f.0001.tif", true},
                      {".noext.tmp-000000", "noext", true},
                      {".out.png.tmp-a1B2c3", "out.exr", false},     // another target
                      {".out.png.tmp-a1B2c", "out.png", false},      // five letters
                      {".out.png.tmp-a1B2c3d", "out.png", false},    // seven
                      {".out.png.tmp-a1B.c3", "out.png", false},     // not a letter
                      {"out.png.tmp-a1B2c3", "out.png", false},      // no dot in front
                      {".out.png.tmp-42.png", "out.png", false},     // an older form
                      {"out.png", "out.png", false}};
  // IsTempNameOf only reads the two names; no file is touched.
  for (const Row &r : rows) EXPECT_EQ(IsTempNameOf(r.name, r.target), r.mine) << r.name;
}

// Temporary files are created exclusively under fresh random names beside
// the target, and vanish unless committed.
TEST(TempNames, AreFreshEachTimeAndGoAwayUnlessCommitted) {
  // The folder starts empty, so the last check can expect no files at all.
  ScratchFolder dir;
  const fs::path target = dir / "out.png";
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    // Constructing a PendingFile creates the temp file on disk at once. Leaving scope without
    // commit() must delete it.
    PendingFile pending(target);
    EXPECT_TRUE(IsTempNameOf(pending.tempName(), "out.png")) << pending.tempName();
    EXPECT_TRUE(fs::is_regular_file(dir / pending.tempName()));
    // insert returning false would mean a name repeated within these 20 runs.
    EXPECT_TRUE(seen.insert(pending.tempName()).second);
  }
  // All 20 temp files are gone, and no target was created since none was committed.
  EXPECT_TRUE(FileNames(dir.path()).empty());
}

// Clean-up after killed runs removes only what no live writer holds: a run
// still writing the same target keeps its file and finishes; links and other
// targets' files stay.
TEST(TempNames, LeftoversGoButALiveRunsFileStays) {
  // Files are placed by hand to stand for what other runs leave behind.
  ScratchFolder dir;
  const fs::path target = dir / "out.png";
  // The live writer is created first, so its file already exists when clean-up runs.
  PendingFile live(target);
  const auto touch = [&](const char *name) { std::ofstream(dir / name) << "x"; };
  touch(".out.png.tmp-Killed");  // left by a killed run: no lock
  touch(".other.png.tmp-Killed");
  touch("kept");
  // A link whose name has this target's temp shape must not be followed or removed.
  fs::create_symlink(dir / "kept", dir / ".out.png.tmp-LinkTo");
  // Writes through the live file's descriptor, so the later commit shows the data survived
  // clean-up.
  ASSERT_EQ(::write(live.fd(), "data", 4), 4);

  // Only ".out.png.tmp-Killed" qualifies for removal: it matches this target, is a plain file and
  // is held by no writer.
  RemoveLeftoverTemps({target});
  const std::vector<std::string> left = FileNames(dir.path());
  const std::set<std::string> names(left.begin(), left.end());
  EXPECT_EQ(names, (std::set<std::string>{live.tempName(), ".other.png.tmp-Killed", "kept", ".out.png.tmp-LinkTo"}));
  // Commit must still succeed, moving the temp file's contents to the target name.
  live.commit();
  EXPECT_EQ(tooltest::ReadBytes(target), "data");
}

// ------------------------------------------------------------ file <-> host pixels

struct LayoutRow {
  // Used as the test's name.
  const char *name;
  std::vector<std::string> channels;  // "R","G","B","A","Y" (grey) or others
  // One depth for every channel of the row.
  SampleDepth depth;
};

// Each row is one file layout sent to the host and back.
class Layouts : public ::testing::TestWithParam<LayoutRow> {};
// Failing rows are printed by name.
void PrintTo(const LayoutRow &row, std::ostream *os) { *os << row.name; }

// One pixel per sample value pattern: sample (p, c) = base + 7 * p + c.
Image LayoutImage(const LayoutRow &row) {
  // Three by two pixels, so there are two host rows to place separately.
  Image image;
  image.width = 3;
  image.height = 2;
  image.channels = static_cast<int>(row.channels.size());
  image.depth = row.depth;
  image.channelNames = row.channels;
  image.alpha = -1;
  // The first three channels that are neither "A" nor "Z" become red, green and blue, in file
  // order. Alpha is the last "A" seen.
  int colour = 0;
  int colourIndex[3] = {0, 0, 0};
  for (int c = 0; c < image.channels; ++c) {
    if (row.channels[c] == "A") {
      image.alpha = c;
    } else if (colour < 3 && row.channels[c] != "Z") {
      colourIndex[colour++] = c;
    }
  }
  // A single colour channel, as in grey, feeds red, green and blue alike.
  if (colour == 1) colourIndex[1] = colourIndex[2] = colourIndex[0];
  image.red = colourIndex[0];
  image.green = colourIndex[1];
  image.blue = colourIndex[2];
  image.allocate();
  // Each sample gets 40 + 7 × its flat index (pixel × channels + channel), so no two samples are
  // equal. For rgb8, pixel 1's first channel is index 3, so 61.
  for (std::size_t i = 0; i < image.sampleCount(); ++i) {
    const auto v = static_cast<std::uint32_t>(40 + 7 * i);
    switch (row.depth) {
      case SampleDepth::Eight: image.samples8[i] = static_cast<std::uint8_t>(v); break;
      // With at most 24 samples the largest value is 201, and 201 × 300 = 60300 still fits in 16
      // bits.
      case SampleDepth::Sixteen: image.samples16[i] = static_cast<std::uint16_t>(v * 300); break;
      case SampleDepth::Float: image.samplesFloat[i] = static_cast<float>(v) / 100.0f; break;
    }
  }
  return image;
}

// Reads one sample as a double whatever the depth, so one comparison serves all three.
double SampleAt(const Image &image, std::size_t i) {
  switch (image.depth) {
    case SampleDepth::Eight: return image.samples8[i];
    case SampleDepth::Sixteen: return image.samples16[i];
    case SampleDepth::Float: return image.samplesFloat[i];
  }
  // Reached only for a depth outside the three cases.
  return 0;
}

// What the host gets for a file sample.
double HostValue(SampleDepth depth, double v) {
  // Only 16-bit samples change on the way to the host. 8-bit values and floats arrive unchanged.
  return depth == SampleDepth::Sixteen ? FileToHost16(static_cast<std::uint16_t>(v)) : v;
}

// memcpy reads a pixel from raw bytes without alignment or aliasing concerns. The fields come back
// in alpha, red, green, blue order.
template <class P>
void ReadHost(const std::vector<unsigned char> &bytes, std::size_t index, double argb[4]) {
  // P is the host's pixel type for the depth.
  P p;
  std::memcpy(&p, bytes.data() + index * sizeof(P), sizeof(P));
  argb[0] = p.alpha;
  argb[1] = p.red;
  argb[2] = p.green;
  argb[3] = p.blue;
}

// The inverse of ReadHost: builds a pixel from four doubles and copies it into the byte buffer.
template <class P>
void WriteHost(std::vector<unsigned char> &bytes, std::size_t index, const double argb[4]) {
  using C = decltype(P{}.alpha);
  // C is the pixel's own sample type, so integer depths truncate the doubles. The values written
  // here are already whole for those depths.
  const P p{static_cast<C>(argb[0]), static_cast<C>(argb[1]), static_cast<C>(argb[2]),
            static_cast<C>(argb[3])};
  std::memcpy(bytes.data() + index * sizeof(P), &p, sizeof(P));
}

TEST_P(Layouts, ReachTheHostAsArgbAndComeBackInTheirOwnLayout) {
  const LayoutRow &row = GetParam();
  const Image image = LayoutImage(row);
  // Four samples per host pixel, at 1, 2 or 4 bytes each.
  const std::size_t pixelBytes = row.depth == SampleDepth::Eight     ? 4
                                 : row.depth == SampleDepth::Sixteen ? 8
                                                                     : 16;
  // Rows padded by one pixel, as a host may do.
  const std::int64_t rowBytes = static_cast<std::int64_t>(pixelBytes) * 4;
  // Zero-filled, so the padding pixel at the end of each row stays 0.
  std::vector<unsigned char> world(static_cast<std::size_t>(rowBytes) * 2, 0);
  // Two bands of one row each, bottom band first.
  const HostBuffer bottom{world.data() + rowBytes, rowBytes, 3, 1, row.depth};
  const HostBuffer top{world.data(), rowBytes, 3, 1, row.depth};
  ImageToHost(image, 1, bottom);
  ImageToHost(image, 0, top);

  // The alpha the host must see when the file has none.
  const double opaque = row.depth == SampleDepth::Eight     ? 255
                        : row.depth == SampleDepth::Sixteen ? 32768
                                                            : 1.0;
  const auto n = static_cast<std::size_t>(image.channels);
  for (std::size_t p = 0; p < 6; ++p) {
    // Maps image pixel p to the padded world. For example, p = 4 is row 1, column 1, so 1 × 4 + 1
    // = 5.
    const std::size_t at = (p / 3) * 4 + p % 3;  // pixel index in the padded world
    double argb[4] = {0, 0, 0, 0};
    switch (row.depth) {
      case SampleDepth::Eight: ReadHost<Pixel8>(world, at, argb); break;
      case SampleDepth::Sixteen: ReadHost<Pixel16>(world, at, argb); break;
      case SampleDepth::Float: ReadHost<PixelFloat>(world, at, argb); break;
    }
    // With no alpha channel the host must receive full opacity; otherwise it gets the converted
    // alpha sample.
    const double alpha = image.alpha >= 0 ? HostValue(row.depth, SampleAt(image, p * n + image.alpha))
                                          : opaque;
    EXPECT_EQ(argb[0], alpha) << "pixel " << p;
    EXPECT_EQ(argb[1], HostValue(row.depth, SampleAt(image, p * n + image.red))) << p;
    EXPECT_EQ(argb[2], HostValue(row.depth, SampleAt(image, p * n + image.green))) << p;
    EXPECT_EQ(argb[3], HostValue(row.depth, SampleAt(image, p * n + image.blue))) << p;
    // The effect's answer: channels swapped around, alpha halved.
    const double result[4] = {std::floor(argb[0] / 2), argb[3], argb[1], argb[2]};
    switch (row.depth) {
      case SampleDepth::Eight: WriteHost<Pixel8>(world, at, result); break;
      case SampleDepth::Sixteen: WriteHost<Pixel16>(world, at, result); break;
      case SampleDepth::Float: WriteHost<PixelFloat>(world, at, result); break;
    }
  }

  // Starts as a copy of the input, so channels the host never sees keep their input values.
  Image out = image;
  if (image.grey()) {
    // Grey input comes back with separate R, G and B channels, in a freshly allocated image.
    out = RgbLayoutFor(image);
    out.allocate();
  }
  // Bands are read back in the same order they were written.
  HostToImage(bottom, out, 1);
  HostToImage(top, out, 0);
  // In these rows only grey8 and greyAlpha16 have two or fewer channels.
  const bool grey = row.channels.size() <= 2;
  const int wantChannels = grey ? (image.alpha >= 0 ? 4 : 3) : image.channels;
  ASSERT_EQ(out.channels, wantChannels);
  EXPECT_EQ(out.alpha >= 0, image.alpha >= 0);
  if (grey) {
    std::vector<std::string> want = {"R", "G", "B"};
    if (image.alpha >= 0) want.push_back("A");
    EXPECT_EQ(out.channelNames, want);
  }
  const auto m = static_cast<std::size_t>(out.channels);
  // 16-bit host values go back through HostToFile16; other depths are compared directly.
  const auto toFile = [&](double h) {
    return row.depth == SampleDepth::Sixteen ? HostToFile16(static_cast<std::uint16_t>(h)) : h;
  };
  // Each output sample must equal what the effect left in the world for that pixel, converted back
  // to file values.
  for (std::size_t p = 0; p < 6; ++p) {
    const std::size_t at = (p / 3) * 4 + p % 3;
    double argb[4] = {0, 0, 0, 0};
    switch (row.depth) {
      case SampleDepth::Eight: ReadHost<Pixel8>(world, at, argb); break;
      case SampleDepth::Sixteen: ReadHost<Pixel16>(world, at, argb); break;
      case SampleDepth::Float: ReadHost<PixelFloat>(world, at, argb); break;
    }
    EXPECT_EQ(SampleAt(out, p * m + out.red), toFile(argb[1])) << p;
    EXPECT_EQ(SampleAt(out, p * m + out.green), toFile(argb[2])) << p;
    EXPECT_EQ(SampleAt(out, p * m + out.blue), toFile(argb[3])) << p;
    if (out.alpha >= 0) {
      EXPECT_EQ(SampleAt(out, p * m + out.alpha), toFile(argb[0])) << p;
    }
    // Channels the effect does not own are the input's, untouched.
    for (int c = 0; c < out.channels && !grey; ++c) {
      if (c == out.red || c == out.green || c == out.blue || c == out.alpha) continue;
      EXPECT_EQ(SampleAt(out, p * m + c), SampleAt(image, p * n + c)) << "channel " << c;
    }
  }
}

// The suffix generator names each instance after its row, for example
// Rows/Layouts.ReachTheHostAsArgbAndComeBackInTheirOwnLayout/rgb8.
INSTANTIATE_TEST_SUITE_P(
    Rows, Layouts,
    ::testing::Values(LayoutRow{"grey8", {"Y"}, SampleDepth::Eight},
                      LayoutRow{"greyAlpha16", {"Y", "A"}, SampleDepth::Sixteen},
                      LayoutRow{"rgb8", {"R", "G", "B"}, SampleDepth::Eight},
                      LayoutRow{"rgba8", {"R", "G", "B", "A"}, SampleDepth::Eight},
                      LayoutRow{"rgb16", {"R", "G", "B"}, SampleDepth::Sixteen},
                      LayoutRow{"rgba16", {"R", "G", "B", "A"}, SampleDepth::Sixteen},
                      LayoutRow{"rgbaFloat", {"R", "G", "B", "A"}, SampleDepth::Float},
                      LayoutRow{"alphaFirst8", {"A", "R", "G", "B"}, SampleDepth::Eight},
                      LayoutRow{"rgbaDepthFloat", {"R", "G", "B", "A", "Z"}, SampleDepth::Float},
                      LayoutRow{"rgbMask16", {"R", "G", "B", "Z"}, SampleDepth::Sixteen}),
    [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

// Every 16-bit value in every lane, both ways, for RGB and RGBA rows: the
// whole-pixel forms agree with FileToHost16 and HostToFile16 (host values
// above 32768 included).
TEST(HostPixels, EverySixteenBitValueMapsByTheSampleRules) {
  // Three channels check the opaque alpha the host is given; four check a real alpha channel.
  for (const int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    // One pixel per 16-bit value, so x runs through every possible sample.
    constexpr std::int32_t width = 65536;
    Image image;
    image.width = width;
    image.height = 1;
    image.channels = channels;
    image.depth = SampleDepth::Sixteen;
    image.alpha = channels == 4 ? 3 : -1;
    image.allocate();
    // Each lane visits all 65536 values in a different order. x × 7 is a permutation modulo 65536
    // because 7 is odd.
    const auto lane = [](std::uint32_t x, int c) {
      return static_cast<std::uint16_t>(c == 0 ? x : c == 1 ? 65535 - x : c == 2 ? x ^ 0x5555 : x * 7);
    };
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) image.samples16[x * channels + c] = lane(x, c);
    }
    // One tightly packed row, with a stride of exactly width pixels.
    std::vector<Pixel16> world(width);
    const HostBuffer host{reinterpret_cast<unsigned char *>(world.data()),
                          static_cast<std::int64_t>(sizeof(Pixel16)) * width, width, 1,
                          SampleDepth::Sixteen};
    ImageToHost(image, 0, host);
    // Stops reporting after five failures, so one broken rule does not flood the log.
    int wrong = 0;
    for (std::uint32_t x = 0; x < width && wrong < 5; ++x) {
      const Pixel16 &p = world[x];
      // Without an alpha channel the host must get 32768, its full opacity.
      const std::uint16_t alpha = channels == 4 ? FileToHost16(lane(x, 3)) : 32768;
      if (p.alpha != alpha || p.red != FileToHost16(lane(x, 0)) ||
          p.green != FileToHost16(lane(x, 1)) || p.blue != FileToHost16(lane(x, 2))) {
        ADD_FAILURE() << "to the host, value " << x;
        ++wrong;
      }
    }
    // Fills the world directly with lane values, including host values above 32768. Lane 3 is
    // alpha; with three channels it is never read back.
    for (std::uint32_t x = 0; x < width; ++x) {
      world[x] = Pixel16{lane(x, 3), lane(x, 0), lane(x, 1), lane(x, 2)};
    }
    // Overwrites the same image in place, replacing the samples written earlier.
    HostToImage(host, image, 0);
    for (std::uint32_t x = 0; x < width && wrong < 5; ++x) {
      for (int c = 0; c < channels; ++c) {
        const std::uint16_t h = lane(x, c);
        // Host values above 32768 must clamp to 65535 exactly as HostToFile16 does.
        if (image.samples16[x * channels + c] != HostToFile16(h)) {
          ADD_FAILURE() << "from the host, value " << h << " in channel " << c;
          ++wrong;
        }
      }
    }
  }
}

}  // namespace
}  // namespace pelvor::rendertool
