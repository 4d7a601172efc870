// Every way a run of pelvor-render can fail: a non-zero exit code, one line
// on stderr that names the file (or option) and the cause, and nothing new
// or half-written in the output folder; inputs stay as they were.
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace pelvor::tooltest {
namespace {

const std::vector<std::string> Rgba = {"R", "G", "B", "A"};

// Writes the bytes as they are, with no image encoding, so rows can plant garbage, empty or
// cut-off files. The temporary stream is flushed and closed at the end of the statement, before
// the program under test runs.
void WriteBytes(const fs::path &file, const std::string &bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// A scratch folder with in/good.png (8x8 RGBA), in/shot.0001.png and
// in/shot.0002.png, and an empty out/.
struct Scene {
  // Declared before in and out because members are initialised in declaration order, and the
  // initialiser list builds both paths from dir.
  ScratchFolder dir;
  fs::path in;
  fs::path out;
  Scene() : in(dir / "in"), out(dir / "out") {
    fs::create_directories(in);
    fs::create_directories(out);
    // 8x8x4 = 256 samples. i * 7 wraps in the cast to uint8, so i = 40 gives 280 - 256 = 24 and
    // the pixels vary instead of being flat.
    std::vector<std::uint8_t> samples(8 * 8 * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
    WriteFile(in / "good.png", 8, 8, Rgba, samples);
    // The two numbered frames hold the same pixels as good.png, which gives the pattern rows a
    // sequence of frames 0001 and 0002 with no 0003.
    WriteFile(in / "shot.0001.png", 8, 8, Rgba, samples);
    WriteFile(in / "shot.0002.png", 8, 8, Rgba, samples);
  }
  // Joins a relative name such as "in/good.png" onto the scratch folder. The name is not checked,
  // so rows can point at files that do not exist.
  std::string at(const char *name) const { return (dir.path() / name).string(); }
  // The first half of a good file of the given format.
  std::string cut(const char *name, const std::vector<std::string> &channels,
                  OIIO::TypeDesc::BASETYPE type, const char *compression = nullptr) const {
    // The whole file is written under a "whole-" name, read back, then removed, so only the cut
    // copy is left in in/.
    const fs::path whole = in / (std::string("whole-") + name);
    // 64x64 samples per channel, so four channels give 16384 samples. Each value is i % 97 / 97,
    // so i = 100 gives 3/97, always in [0, 1).
    std::vector<float> samples(64 * 64 * channels.size());
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 97) / 97.0f;
    WriteFile(whole, 64, 64, channels, samples, OIIO::TypeDesc(type), compression);
    const std::string bytes = ReadBytes(whole);
    fs::remove(whole);
    // Keeps the first size / 2 bytes. A 1001-byte file, for example, keeps 500.
    WriteBytes(in / name, bytes.substr(0, bytes.size() / 2));
    return (in / name).string();
  }
};

// One failure case of the table: how to provoke it, the exit code expected and the words the error
// line must carry.
struct ErrorRow {
  const char *name;
  // Prepares the scene; returns the arguments (and may add environment).
  std::function<std::vector<std::string>(Scene &, std::vector<std::string> &env)> setup;
  // The table uses 1 for failures reading, writing, loading or checking files and 2 for option
  // values that are rejected.
  int exitCode;
  std::vector<std::string> mentions;  // each must appear in the message
};

class Failures : public ::testing::TestWithParam<ErrorRow> {};
// Prints only the row name, so gtest labels each failing case by name instead of dumping the
// struct and its std::function.
void PrintTo(const ErrorRow &row, std::ostream *os) { *os << row.name; }

TEST_P(Failures, ReportOneLineExitNonZeroAndLeaveNoOutput) {
  const ErrorRow &row = GetParam();
  Scene scene;
  std::vector<std::string> env;
  const std::vector<std::string> args = row.setup(scene, env);
  // Taken after setup, so the files a row planted are in the baseline and only what the run itself
  // changes shows up.
  const std::vector<std::string> outBefore = FileNames(scene.out);
  const std::vector<std::string> inBefore = FileNames(scene.in);
  const std::string goodBefore = ReadBytes(scene.in / "good.png");

  const RunResult run = RunRender(args, env);
  EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
  // rfind from position 0 can only match at offset 0, so this checks the prefix: 0 on a match,
  // npos otherwise.
  EXPECT_EQ(run.err.rfind("pelvor-render: error: ", 0), 0u) << run.err;
  // Exactly one newline in all of stderr: a single line with its terminator, and no second
  // diagnostic line.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  for (const std::string &m : row.mentions) {
    EXPECT_NE(run.err.find(m), std::string::npos) << "'" << m << "' not in: " << run.err;
  }
  EXPECT_EQ(FileNames(scene.out), outBefore);
  EXPECT_EQ(FileNames(scene.in), inBefore);
  // Comparing names alone would miss good.png being rewritten in place, so its bytes are compared
  // too.
  EXPECT_EQ(ReadBytes(scene.in / "good.png"), goodBefore);
}

// Builds the command line as input, -o, output, then any extra options in the order given.
std::vector<std::string> Render(const std::string &input, const std::string &output,
                                std::vector<std::string> more = {}) {
  std::vector<std::string> args = {input, "-o", output};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The stand-in module failing at one selector.
ErrorRow HostFailure(const char *name, int selector, bool namesInput) {
  // Every such row expects exit code 1 and a message naming the selector, the 255 return and the
  // module's failure text. namesInput chooses whether the file named is the input image (true) or
  // the module's own file name (false).
  return ErrorRow{
      name,
      [selector](Scene &s, std::vector<std::string> &env) {
        // Reaches only the child process, through RunRender's environment list, and tells the
        // loaded module which selector to fail at.
        env.push_back("PELVOR_TEST_FAIL_SELECTOR=" + std::to_string(selector));
        return Render(s.at("in/good.png"), s.at("out/x.png"),
                      {"--plugin", PELVOR_FAILING_MODULE});
      },
      1,
      {"selector " + std::to_string(selector), "returned 255", "stand-in failure",
       namesInput ? "good.png" : fs::path(PELVOR_FAILING_MODULE).filename().string()}};
}

// The last argument names each case after row.name, so every name must be unique and usable as a
// gtest identifier.
INSTANTIATE_TEST_SUITE_P(
    Rows, Failures,
    ::testing::Values(
        ErrorRow{"missingInput",
                 [](Scene &s, auto &) { return Render(s.at("in/missing.png"), s.at("out/x.png")); },
                 1, {"missing.png", "no such file"}},
        ErrorRow{"corruptInput",
                 [](Scene &s, auto &) {
                   // 300 bytes of 'x': a non-empty file under a .png name that is not a PNG.
                   WriteBytes(s.in / "bad.png", std::string(300, 'x'));
                   return Render(s.at("in/bad.png"), s.at("out/x.png"));
                 },
                 1, {"bad.png", "cannot read"}},
        ErrorRow{"emptyInput",
                 [](Scene &s, auto &) {
                   // A zero-length file, which has no header at all to inspect.
                   WriteBytes(s.in / "empty.png", "");
                   return Render(s.at("in/empty.png"), s.at("out/x.png"));
                 },
                 1, {"empty.png", "cannot read"}},
        ErrorRow{"truncatedPng",
                 [](Scene &s, auto &) {
                   // An 8-bit RGBA PNG cut to half its length.
                   return Render(s.cut("cut.png", Rgba, OIIO::TypeDesc::UINT8), s.at("out/x.png"));
                 },
                 1, {"cut.png", "cannot read"}},
        ErrorRow{"truncatedTiff",
                 [](Scene &s, auto &) {
                   // A 16-bit TIFF with the writer's default compression, cut in half.
                   return Render(s.cut("cut.tif", Rgba, OIIO::TypeDesc::UINT16), s.at("out/x.tif"));
                 },
                 1, {"cut.tif", "cannot read"}},
        // libtiff names the damage itself.
        ErrorRow{"truncatedUncompressedTiff",
                 [](Scene &s, auto &) {
                   // Uncompressed, so the cut falls in raw strip data rather than a compressed
                   // stream.
                   return Render(s.cut("cut.tif", Rgba, OIIO::TypeDesc::UINT8, "none"), s.at("out/x.tif"));
                 },
                 1, {"cut.tif", "cannot read"}},
        ErrorRow{"truncatedExr",
                 [](Scene &s, auto &) {
                   // A float EXR cut in half.
                   return Render(s.cut("cut.exr", Rgba, OIIO::TypeDesc::FLOAT), s.at("out/x.exr"));
                 },
                 1, {"cut.exr", "cannot read"}},
        ErrorRow{"inputIsAFolder",
                 [](Scene &s, auto &) { return Render(s.at("in"), s.at("out/x.png")); },
                 1, {"in", "is a folder"}},
        ErrorRow{"missingPlugin",
                 [](Scene &s, auto &) {
                   // The plug-in path names a file that does not exist.
                   return Render(s.at("in/good.png"), s.at("out/x.png"),
                                 {"--plugin", s.at("in/none.so")});
                 },
                 1, {"none.so", "cannot load plug-in"}},
        ErrorRow{"pluginIsNoModule",
                 [](Scene &s, auto &) {
                   // The plug-in path names an existing file that is an image, not a loadable
                   // module.
                   return Render(s.at("in/good.png"), s.at("out/x.png"),
                                 {"--plugin", s.at("in/shot.0001.png")});
                 },
                 1, {"shot.0001.png", "cannot load plug-in"}},
        ErrorRow{"outputIsTheInput",
                 [](Scene &s, auto &) { return Render(s.at("in/good.png"), s.at("in/good.png")); },
                 1, {"good.png", "refusing to overwrite an input"}},
        ErrorRow{"outputIsTheInputByAnotherName",
                 [](Scene &s, auto &) {
                   // The same file reached through ".." and "." segments. The two strings differ,
                   // so matching them needs path resolution.
                   return Render(s.at("in/good.png"), s.at("in/../in/./good.png"));
                 },
                 1, {"good.png", "refusing to overwrite an input"}},
        ErrorRow{"outputIsAHardLinkToTheInput",
                 [](Scene &s, auto &) {
                   // Both names point at one file on disk, so only a file-identity check can tell
                   // the output is the input.
                   fs::create_hard_link(s.in / "good.png", s.in / "link.png");
                   return Render(s.at("in/good.png"), s.at("in/link.png"));
                 },
                 1, {"link.png", "refusing to overwrite an input"}},
        ErrorRow{"sequenceOntoItself",
                 [](Scene &s, auto &) {
                   // #### and %04d both give four-digit frames, so every output name equals an
                   // input name, and frame 0001 is the one reported.
                   return Render(s.at("in/shot.####.png"), s.at("in/shot.%04d.png"));
                 },
                 1, {"shot.0001.png", "refusing to overwrite an input"}},
        ErrorRow{"missingFrameInRange",
                 [](Scene &s, auto &) {
                   // --frames 1-3 asks for a frame that is not on disk. Because out/ must stay
                   // unchanged, the missing 0003 has to be found before frames 1 and 2 are
                   // written.
                   return Render(s.at("in/shot.####.png"), s.at("out/o.####.png"),
                                 {"--frames", "1-3"});
                 },
                 1, {"shot.0003.png", "no such file"}},
        ErrorRow{"patternMatchesNothing",
                 [](Scene &s, auto &) {
                   // No file in in/ has the take prefix, so the pattern matches nothing.
                   return Render(s.at("in/take.####.png"), s.at("out/o.####.png"));
                 },
                 1, {"take.####.png", "no files match"}},
        ErrorRow{"unknownOutputFormat",
                 [](Scene &s, auto &) { return Render(s.at("in/good.png"), s.at("out/x.nosuchformat")); },
                 1, {"x.nosuchformat", "cannot write"}},
        ErrorRow{"missingOutputFolder",
                 [](Scene &s, auto &) { return Render(s.at("in/good.png"), s.at("out/nope/x.png")); },
                 1, {"x.png", "nope"}},
        ErrorRow{"tooManyChannelsForPng",
                 [](Scene &s, auto &) {
                   // Five channels (RGBA plus Z) in an EXR, one more than the PNG output can hold.
                   // The message is expected to say 4 channels.
                   WriteFile(s.in / "five.exr", 4, 4, {"R", "G", "B", "A", "Z"},
                             std::vector<float>(4 * 4 * 5, 0.5f));
                   return Render(s.at("in/five.exr"), s.at("out/x.png"));
                 },
                 1, {"x.png", "cannot write", "4 channels"}},
        // The image library's own limit, set from --max-pixels, is said in
        // the program's terms, not as advice to raise a library setting.
        ErrorRow{"overTheImageLibrarysLimit",
                 [](Scene &s, auto &) {
                   // 64 channels named c0 to c63.
                   std::vector<std::string> names;
                   // Appended rather than "c" + std::to_string(c): GCC 12 at -O3
                   // takes the insertion that operator+ makes for an overlap
                   // (-Wrestrict, a false positive of that compiler).
                   for (int c = 0; c < 64; ++c) names.push_back(std::string("c").append(std::to_string(c)));
                   // 128x64 = 8192 pixels, far above --max-pixels 100. 64 channels make 128 * 64 *
                   // 64 = 524288 float samples. The expected text includes the trailing newline,
                   // so it must be the exact end of the message.
                   WriteFile(s.in / "many.tif", 128, 64, names, std::vector<float>(128 * 64 * 64, 0.5f));
                   return Render(s.at("in/many.tif"), s.at("out/x.tif"), {"--max-pixels", "100"});
                 },
                 1, {"many.tif: cannot read: the uncompressed image is larger than --max-pixels allows\n"}},
        ErrorRow{"levelOutOfRange",
                 [](Scene &s, auto &) {
                   // 256 lies outside the accepted levels, so the option is rejected with exit
                   // code 2 and both the option and its value are named.
                   return Render(s.at("in/good.png"), s.at("out/x.png"), {"--cyan", "1:256"});
                 },
                 2, {"--cyan", "1:256"}},
        ErrorRow{"levelNotANumber",
                 [](Scene &s, auto &) {
                   // A word where a level number is expected.
                   return Render(s.at("in/good.png"), s.at("out/x.png"), {"--key", "dark"});
                 },
                 2, {"--key", "dark"}},
        ErrorRow{"noThreads",
                 [](Scene &s, auto &) {
                   // Zero threads is rejected. Only the option name is required in the message.
                   return Render(s.at("in/good.png"), s.at("out/x.png"), {"--threads", "0"});
                 },
                 2, {"--threads"}},
        ErrorRow{"unknownMode",
                 [](Scene &s, auto &) {
                   // An unknown --mode value, named back in the message.
                   return Render(s.at("in/good.png"), s.at("out/x.png"), {"--mode", "sideways"});
                 },
                 2, {"--mode", "sideways"}},
        ErrorRow{"unknownDepth",
                 [](Scene &s, auto &) {
                   // 7 is not one of the accepted depths.
                   return Render(s.at("in/good.png"), s.at("out/x.png"), {"--depth", "7"});
                 },
                 2, {"--depth"}},
        ErrorRow{"backwardFrameRange",
                 [](Scene &s, auto &) {
                   // A range whose start is after its end.
                   return Render(s.at("in/shot.####.png"), s.at("out/o.####.png"),
                                 {"--frames", "9-1"});
                 },
                 2, {"--frames", "9-1"}},
        HostFailure("hostErrorAtGlobalSetup", 1, false),
        HostFailure("hostErrorAtParamsSetup", 4, false),
        HostFailure("hostErrorAtSequenceSetup", 5, false),
        HostFailure("hostErrorAtParamChange", 13, false),
        HostFailure("hostErrorAtSmartPreRender", 23, true),
        HostFailure("hostErrorAtSmartRender", 24, true)),
    [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

// A failing frame in the middle of a sequence: the frames before it are
// complete files, the failing one leaves nothing.
TEST(SequenceFailure, KeepsFinishedFramesAndLeavesNothingOfTheBadOne) {
  Scene scene;
  // Replaces frame 0002, which the Scene wrote as a good image, with text, so the second frame of
  // the sequence fails to read.
  WriteBytes(scene.in / "shot.0002.png", "not an image");
  const RunResult run = RunRender({scene.at("in/shot.####.png"), "-o", scene.at("out/o.####.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("shot.0002.png"), std::string::npos) << run.err;
  // Frame 1 finished before frame 2 failed. No partial o.0002.png and no temporary file is left
  // beside it.
  EXPECT_EQ(FileNames(scene.out), std::vector<std::string>{"o.0001.png"});
  // No options are given, so the output is compared sample by sample with its input.
  EXPECT_EQ(ReadFile<std::uint8_t>(scene.out / "o.0001.png").samples,
            ReadFile<std::uint8_t>(scene.in / "shot.0001.png").samples);
}

// The program alone, without its OpenImageIO module beside it: TIFF to TIFF
// still runs (libtiff needs no OpenImageIO), anything else names
// the missing module.
TEST(CodecModule, OnlyFilesThatNeedItNeedIt) {
  Scene scene;
  const fs::path lonely = scene.dir / "lonely";
  fs::create_directories(lonely);
  // The program is copied into a folder of its own, so nothing it might load sits beside it.
  fs::copy_file(PELVOR_RENDER_EXE, lonely / "pelvor-render");
  // Gives the owner read, write and execute on the copy so it can be run.
  fs::permissions(lonely / "pelvor-render", fs::perms::owner_all);
  // 6x4x3 = 72 samples, all 90.
  std::vector<std::uint8_t> px(6 * 4 * 3, 90);
  // An uncompressed 8-bit RGB TIFF, the case expected to work without the module.
  WriteFile(scene.in / "plain.tif", 6, 4, {"R", "G", "B"}, px, OIIO::TypeDesc::UINT8, "none");

  // The third argument runs the lone copy instead of the built program. -q keeps stdout quiet.
  const RunResult tiff = RunRender({scene.at("in/plain.tif"), "-o", scene.at("out/plain.tif"), "-q",
                                    "--plugin", PELVOR_PLUGIN_MODULE},
                                   {}, lonely / "pelvor-render");
  EXPECT_EQ(tiff.exitCode, 0) << tiff.err;
  EXPECT_EQ(ReadFile<std::uint8_t>(scene.out / "plain.tif").samples, px);

  const RunResult png = RunRender({scene.at("in/good.png"), "-o", scene.at("out/x.png"),
                                   "--plugin", PELVOR_PLUGIN_MODULE},
                                  {}, lonely / "pelvor-render");
  // PNG needs the module, so this run fails with exit code 1 and names the module file.
  EXPECT_EQ(png.exitCode, 1);
  EXPECT_EQ(png.err.rfind("pelvor-render: error: ", 0), 0u) << png.err;
  EXPECT_NE(png.err.find("pelvor-render-oiio.so"), std::string::npos) << png.err;
  // Only the TIFF from the first run is there: the failed PNG run added nothing.
  EXPECT_EQ(FileNames(scene.out), std::vector<std::string>{"plain.tif"});
}

// An existing output that is not an input is replaced whole.
TEST(Overwrite, ReplacesAnOlderOutput) {
  Scene scene;
  // Plain text stands in place of an earlier output with the same name.
  WriteBytes(scene.out / "x.png", "old contents");
  const RunResult run = RunRender({scene.at("in/good.png"), "-o", scene.at("out/x.png"), "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // One file left, so no temporary or backup file remains beside the replaced output.
  EXPECT_EQ(FileNames(scene.out), std::vector<std::string>{"x.png"});
  EXPECT_EQ(ReadFile<std::uint8_t>(scene.out / "x.png").samples,
            ReadFile<std::uint8_t>(scene.in / "good.png").samples);
}

}  // namespace
}  // namespace pelvor::tooltest
