// The decode worker: a library that aborts, crashes, hangs or exits while
// reading a file costs that file one error line, never the run without a
// word; --keep-going renders the rest; library warnings come once per run.
// The misbehaving library is a stand-in codec module in a copy of the
// program folder.
#include "tests/tools/tool_test_support.h"
#include "tools/render/common/message_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace pelvor::tooltest {
namespace {

// Under AddressSanitizer a segmentation fault would become its report and
// exit status 1; the worker must meet the signal itself.
std::vector<std::string> SignalsReachTheWorker() {
  const char *own = std::getenv("ASAN_OPTIONS");
  return {std::string("ASAN_OPTIONS=") + (own != nullptr ? std::string(own) + ":" : "") + "handle_segv=0"};
}

void WriteText(const fs::path &file, const std::string &text) { std::ofstream(file) << text; }

struct FaultRow {
  const char *name;
  const char *content;
  std::string cause;  // after "FILE: cannot read: "
};

class DecoderFaults : public ::testing::TestWithParam<FaultRow> {};
void PrintTo(const FaultRow &row, std::ostream *os) { *os << row.name; }

TEST_P(DecoderFaults, EndInOneLineNamingTheFileWithNothingLeft) {
  const FaultRow &row = GetParam();
  ScratchFolder dir;
  const fs::path program = CopyOfProgram(dir / "bin", PELVOR_FAKE_CODEC);
  const fs::path input = dir / "in.png";
  WriteText(input, row.content);
  fs::create_directories(dir / "out");
  const RunResult run = RunRender({input.string(), "-o", (dir / "out" / "o.tif").string(), "-q",
                                   "--decode-timeout", "1"},
                                  SignalsReachTheWorker(), program);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "pelvor-render: error: " + input.string() + ": cannot read: " + row.cause + "\n");
  EXPECT_TRUE(FileNames(dir / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecoderFaults,
    ::testing::Values(
        FaultRow{"abort", "abort", "the image library crashed (SIGABRT): fake library: gave up on this file"},
        FaultRow{"segv", "segv", "the image library crashed (SIGSEGV)"},
        FaultRow{"hang", "hang",
                 "the image library did not finish within 1 s and was stopped (--decode-timeout sets the limit)"},
        FaultRow{"exit", "exit", "the image library ended the decoder (exit status 3): fake library: cannot go on"},
        FaultRow{"lies", "lies", "the image decoder sent a malformed reply"}),
    [](const ::testing::TestParamInfo<FaultRow> &row) { return std::string(row.param.name); });

// A decode is allowed a time that fits its work, under --decode-timeout: a
// file of a few bytes that hangs before its header says a size gets the base
// time, not the default 120 s; one whose header declares two million pixels
// gets two seconds more.
TEST(DecodeWorker, ATinyFileThatHangsIsStoppedByItsBudgetNotTheCap) {
  ScratchFolder dir;
  const fs::path program = CopyOfProgram(dir / "bin", PELVOR_FAKE_CODEC);
  fs::create_directories(dir / "in");
  WriteText(dir / "in" / "shot.1.png", "hang");
  WriteText(dir / "in" / "shot.2.png", "hang 2000000");
  const RunResult run = RunRender({(dir / "in" / "shot.#.png").string(), "-o", (dir / "o.#.tif").string(), "-q",
                                   "--keep-going"},
                                  {}, program);
  EXPECT_EQ(run.exitCode, 1);
  const std::string in = (dir / "in").string() + "/shot.";
  const std::string stopped = " s, the time allowed for this file's size, and was stopped (--decode-timeout caps "
                              "that time)\n";
  EXPECT_EQ(run.err, "pelvor-render: error: " + in + "1.png: cannot read: the image library did not finish within 5" +
                         stopped + "pelvor-render: error: " + in +
                         "2.png: cannot read: the image library did not finish within 7" + stopped +
                         "pelvor-render: error: 2 of 2 frames failed: 1, 2\n");
}

// A library's failure text with raw bytes, a repeated cause and 2,000
// characters: one printable line, the cause once, cut at the limit.
TEST(DecodeWorker, LibraryTextBecomesOneCleanBoundedLine) {
  ScratchFolder dir;
  const fs::path program = CopyOfProgram(dir / "bin", PELVOR_FAKE_CODEC);
  const fs::path input = dir / "in.png";
  WriteText(input, "junk");
  const RunResult run = RunRender({input.string(), "-o", (dir / "o.tif").string(), "-q"}, {}, program);
  EXPECT_EQ(run.exitCode, 1);
  std::string line = input.string() + ": cannot read: bad data: ???; " + std::string(2000, 'x');
  line = line.substr(0, rendertool::MessageLimit - 3) + "...";
  EXPECT_EQ(run.err, "pelvor-render: error: " + line + "\n");
}

TEST(DecodeWorker, KeepGoingRendersEveryReadableFrameAndListsTheOthers) {
  ScratchFolder dir;
  const fs::path program = CopyOfProgram(dir / "bin", PELVOR_FAKE_CODEC);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  const char *frames[] = {"good", "segv", "hang", "warn", "abort", "warn"};
  for (int k = 0; k < 6; ++k) WriteText(dir / "in" / ("shot." + std::to_string(k + 1) + ".png"), frames[k]);
  const std::vector<std::string> args = {(dir / "in" / "shot.#.png").string(), "-o",
                                         (dir / "out" / "o.#.tif").string(), "-q", "--decode-timeout", "1"};

  // Without --keep-going the run stops at the first bad frame.
  const RunResult stopped = RunRender(args, SignalsReachTheWorker(), program);
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_EQ(FileNames(dir / "out"), std::vector<std::string>{"o.1.tif"});

  std::vector<std::string> going = args;
  going.push_back("--keep-going");
  const RunResult run = RunRender(going, SignalsReachTheWorker(), program);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(FileNames(dir / "out"), (std::vector<std::string>{"o.1.tif", "o.4.tif", "o.6.tif"}));
  const std::string in = (dir / "in").string() + "/shot.";
  EXPECT_EQ(run.err,
            "pelvor-render: error: " + in + "2.png: cannot read: the image library crashed (SIGSEGV)\n"
            "pelvor-render: error: " + in + "3.png: cannot read: the image library did not finish within 1 s "
            "and was stopped (--decode-timeout sets the limit)\n"
            // The warning of frames 4 and 6 once.
            "pelvor-render: warning: " + in + "4.png: fake library: odd chunk skipped\n"
            "pelvor-render: error: " + in + "5.png: cannot read: the image library crashed (SIGABRT): fake "
            "library: gave up on this file\n"
            "pelvor-render: error: 3 of 6 frames failed: 2, 3, 5\n");
  EXPECT_FALSE(HasTempFiles(dir / "out"));
  const FileImage<std::uint8_t> out = ReadFile<std::uint8_t>(dir / "out" / "o.6.tif");
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 3);
}

TEST(DecodeWorker, NotRunByHand) {
  const RunResult run = RunRender({}, {}, fs::path(PELVOR_RENDER_EXE).parent_path() / "pelvor-render-decode");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("it is not run by hand"), std::string::npos) << run.err;
}

// A reader's note that cost no pixels (libjpeg skipping stray bytes) is a
// warning, said once a run; damage (a truncated stream) stays an error.
TEST(ReaderNotes, HarmlessOnesWarnOnceAndDamageFails) {
  ScratchFolder dir;
  std::vector<std::uint8_t> px(24 * 16 * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 5);
  WriteFile(dir / "clean.jpg", 24, 16, {"R", "G", "B"}, px);
  const std::string clean = ReadBytes(dir / "clean.jpg");
  const std::size_t sos = clean.find("\xff\xda");
  ASSERT_NE(sos, std::string::npos);
  WriteText(dir / "stray.1.jpg", clean.substr(0, sos) + "\x01\x02\x03" + clean.substr(sos));
  WriteText(dir / "stray.2.jpg", clean.substr(0, sos) + "\x01\x02\x03" + clean.substr(sos));
  WriteText(dir / "cut.jpg", clean.substr(0, clean.size() * 2 / 3));

  const RunResult run = RunRender({(dir / "stray.#.jpg").string(), "-o", (dir / "out.#.tif").string(), "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "pelvor-render: warning: " + (dir / "stray.1.jpg").string() +
                         ": JPEG error: Corrupt JPEG data: 3 extraneous bytes before marker 0xda (\"" +
                         (dir / "stray.1.jpg").string() + "\")\n");
  ASSERT_EQ(RunRender({(dir / "clean.jpg").string(), "-o", (dir / "clean.tif").string(), "-q"}).exitCode, 0);
  EXPECT_EQ(ReadFile<std::uint8_t>(dir / "out.2.tif").samples, ReadFile<std::uint8_t>(dir / "clean.tif").samples);

  const RunResult cut = RunRender({(dir / "cut.jpg").string(), "-o", (dir / "cut.tif").string(), "-q"});
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_EQ(cut.err, "pelvor-render: error: " + (dir / "cut.jpg").string() +
                         ": cannot read: JPEG error: Premature end of JPEG file (\"" + (dir / "cut.jpg").string() +
                         "\")\n");
  EXPECT_FALSE(fs::exists(dir / "cut.tif"));
}

// A file written by a codec we do not control is opened again before it
// takes the output's name: OpenImageIO 2.4's JPEG 2000 writer reports
// success over a file without image data under 32 pixels a side.
TEST(WrittenFiles, AreReadBackAndATinyJpeg2000IsAnError) {
  ScratchFolder dir;
  WriteFile(dir / "small.png", 16, 16, {"R", "G", "B"}, std::vector<std::uint8_t>(16 * 16 * 3, 90));
  WriteFile(dir / "large.png", 40, 36, {"R", "G", "B"}, std::vector<std::uint8_t>(40 * 36 * 3, 90));
  const RunResult small = RunRender({(dir / "small.png").string(), "-o", (dir / "small.jp2").string(), "-q"});
  EXPECT_EQ(small.exitCode, 1);
  EXPECT_EQ(small.err, "pelvor-render: error: " + (dir / "small.jp2").string() +
                           ": cannot write: the file written does not read back: Expected a SOC marker\n");
  EXPECT_FALSE(fs::exists(dir / "small.jp2"));
  EXPECT_FALSE(HasTempFiles(dir.path()));
  const RunResult large = RunRender({(dir / "large.png").string(), "-o", (dir / "large.jp2").string(), "-q"});
  ASSERT_EQ(large.exitCode, 0) << large.err;
  EXPECT_EQ(ReadFile<std::uint8_t>(dir / "large.jp2").width, 40);
}

struct MessageRow {
  const char *name;
  std::string text;
  std::string clean;
};

TEST(MessageText, OnePrintableBoundedLineEachCauseOnce) {
  const MessageRow rows[] = {
      {"plain", "a.png: cannot read: no such file", "a.png: cannot read: no such file"},
      {"lines", "first line\nsecond line\r\n\n", "first line; second line"},
      {"binary", std::string("bad \x01\x7f\xc3\xa9 bytes\tend"), "bad ???? bytes end"},
      {"repeated cause", "x.exr: cannot read: Bad magic: Bad magic", "x.exr: cannot read: Bad magic"},
      {"repeated line", "warning A\nwarning A\nwarning B", "warning A; warning B"},
      {"spaces", "a    b  :  c", "a b: c"},
  };
  for (const MessageRow &row : rows) EXPECT_EQ(rendertool::CleanMessage(row.text), row.clean) << row.name;
  const std::string cut = rendertool::CleanMessage(std::string(5000, 'y'));
  EXPECT_EQ(cut.size(), rendertool::MessageLimit);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
}

}  // namespace
}  // namespace pelvor::tooltest
