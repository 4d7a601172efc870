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
        FaultRow{"exit", "exit", "the image library ended the decoder (exit status 3): fake library: cannot go on"}),
    [](const ::testing::TestParamInfo<FaultRow> &row) { return std::string(row.param.name); });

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
