// What pelvor-render does to the files around it when things go wrong: a
// full disk or a file-size limit in the middle of a sequence, links planted
// in the output folder, outputs it may not write, inputs that are not
// files, and signals arriving while a frame is under way. Whatever happens,
// outputs appear only complete, finished frames stay, nothing is written
// through a link, and the message names the user's file.
#include "tests/tools/tool_test_support.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace pelvor::tooltest {
namespace {

const std::vector<std::string> Rgb = {"R", "G", "B"};

std::string FrameName(const char *stem, int frame, const std::string &ext) {
  char text[64];
  std::snprintf(text, sizeof text, "%s.%04d.%s", stem, frame, ext.c_str());
  return text;
}

// Noise, which no codec can squeeze much.
std::vector<std::uint8_t> Noise(int width, int height, std::uint64_t seed) {
  Random random(seed);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height * 3);
  for (std::uint8_t &s : samples) s = static_cast<std::uint8_t>(random.below(256));
  return samples;
}

void WriteInput(const fs::path &file, int width, int height, std::uint64_t seed) {
  const bool tiff = file.extension() == ".tif";
  WriteFile(file, width, height, Rgb, Noise(width, height, seed), OIIO::TypeDesc::UINT8,
            tiff ? "none" : nullptr);
}

bool OneLine(const std::string &text) {
  return !text.empty() && text.find('\n') == text.size() - 1;
}

// A small tmpfs mounted over folder for the life of the object.
class SmallDisk {
 public:
  SmallDisk(const fs::path &folder, const char *size) : folder_(folder) {
    fs::create_directories(folder);
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk &) = delete;
  SmallDisk &operator=(const SmallDisk &) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

// ------------------------------------------------------------ a full disk, a size limit

struct FormatRow {
  const char *name;
  const char *in;   // input extension
  const char *out;  // output extension
};

void PrintTo(const FormatRow &row, std::ostream *os) { *os << row.name; }

enum class Limit { FullDisk, FileSize };

class OutputFailures : public ::testing::TestWithParam<std::tuple<FormatRow, Limit>> {};

// A two-frame sequence whose first frame is small and second large: the
// second frame's output cannot be written. The run fails naming it, the
// first frame stays complete, and nothing else is left.
TEST_P(OutputFailures, NameTheOutputKeepEarlierFramesAndLeaveNothingPartial) {
  const auto &[row, limit] = GetParam();
  ScratchFolder dir;
  fs::create_directories(dir / "in");
  WriteInput(dir / "in" / FrameName("shot", 1, row.in), 16, 16, 1);
  WriteInput(dir / "in" / FrameName("shot", 2, row.in), 512, 512, 2);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  ChildOptions options;
  SmallDisk disk(out, "128k");
  if (limit == Limit::FullDisk) {
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs CAP_SYS_ADMIN)";
  } else {
    options.fileSizeLimit = 64 * 1024;
  }
  const std::string ext = row.out;
  RenderProcess run({(dir / "in" / ("shot.####." + std::string(row.in))).string(), "-o",
                     (out / ("o.####." + ext)).string(), "-q"},
                    options);
  const RunResult result = run.wait();
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err.rfind("pelvor-render: error: " + (out / FrameName("o", 2, ext)).string() +
                                 ": cannot write: ",
                             0),
            0u)
      << result.err;
  EXPECT_TRUE(OneLine(result.err)) << result.err;
  EXPECT_EQ(result.err.find(".tmp-"), std::string::npos) << result.err;
  EXPECT_EQ(FileNames(out), std::vector<std::string>{FrameName("o", 1, ext)});
  const FileImage<std::uint8_t> first = ReadFile<std::uint8_t>(out / FrameName("o", 1, ext));
  EXPECT_EQ(first.width, 16);
  EXPECT_EQ(first.height, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, OutputFailures,
    ::testing::Combine(::testing::Values(FormatRow{"tiffStreamed", "tif", "tif"},
                                         FormatRow{"tiffWhole", "png", "tif"},
                                         FormatRow{"png", "png", "png"},
                                         FormatRow{"jpeg", "png", "jpg"},
                                         FormatRow{"exr", "png", "exr"}),
                       ::testing::Values(Limit::FullDisk, Limit::FileSize)),
    [](const auto &rowInfo) {
      return std::string(std::get<0>(rowInfo.param).name) +
             (std::get<1>(rowInfo.param) == Limit::FullDisk ? "FullDisk" : "FileSizeLimit");
    });

// ------------------------------------------------------------ links in the output folder

struct LinkRow {
  const char *name;
  // The link's name in the output folder; TARGET stands for the output's
  // own name.
  const char *link;
  bool replaced;  // the output takes the link's place
};

class PlantedLinks : public ::testing::TestWithParam<LinkRow> {};
void PrintTo(const LinkRow &row, std::ostream *os) { *os << row.name; }

// A link someone planted in the output folder, pointing at a file of
// theirs or ours: the file it points to never changes. A link at the
// output's name is replaced by the output; one at a temporary-looking name
// stays as it was.
TEST_P(PlantedLinks, AreNeverFollowed) {
  const LinkRow &row = GetParam();
  ScratchFolder dir;
  WriteInput(dir / "in.png", 8, 8, 3);
  fs::create_directories(dir / "out");
  const fs::path victim = dir / "victim.txt";
  std::ofstream(victim) << "precious";
  std::string linkName = row.link;
  const std::size_t at = linkName.find("TARGET");
  if (at != std::string::npos) linkName.replace(at, 6, "x.png");
  fs::create_symlink(victim, dir / "out" / linkName);

  const RunResult run = RunRender({(dir / "in.png").string(), "-o", (dir / "out" / "x.png").string(), "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadBytes(victim), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out" / "x.png")));
  EXPECT_EQ(ReadFile<std::uint8_t>(dir / "out" / "x.png").width, 8);
  if (!row.replaced) {
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "out" / linkName)));
    EXPECT_EQ(FileNames(dir / "out"), (std::vector<std::string>{linkName, "x.png"}));
  } else {
    EXPECT_EQ(FileNames(dir / "out"), std::vector<std::string>{"x.png"});
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlantedLinks,
                         ::testing::Values(LinkRow{"atTheOutput", "TARGET", true},
                                           LinkRow{"atATemporaryName", ".TARGET.tmp-AAAAAA", false},
                                           LinkRow{"atTheOldTemporaryName", ".TARGET.tmp-1.png", false}),
                         [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

// ------------------------------------------------------------ checks before the first frame

struct RefusalRow {
  const char *name;
  // Prepares dir (in/ holds shot.0001.png and shot.0002.png, out/ is
  // empty); returns the arguments.
  std::vector<std::string> (*setup)(const fs::path &dir);
  const char *subject;  // the file the message names, under dir
  const char *cause;
};

class Refusals : public ::testing::TestWithParam<RefusalRow> {};
void PrintTo(const RefusalRow &row, std::ostream *os) { *os << row.name; }

// Refused before any frame is rendered: nothing is written at all, and the
// message names the user's file.
TEST_P(Refusals, ComeBeforeTheFirstFrame) {
  const RefusalRow &row = GetParam();
  ScratchFolder dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  WriteInput(dir / "in" / "shot.0001.png", 8, 8, 4);
  WriteInput(dir / "in" / "shot.0002.png", 8, 8, 5);
  const std::vector<std::string> args = row.setup(dir.path());
  const auto before = FileNames(dir / "out");
  const RunResult run = RunRender(args);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err, "pelvor-render: error: " + (dir / row.subject).string() + ": " + row.cause + "\n");
  EXPECT_EQ(FileNames(dir / "out"), before);
}

std::vector<std::string> SequenceTo(const fs::path &dir, const char *outPattern) {
  return {(dir / "in" / "shot.####.png").string(), "-o", (dir / "out" / outPattern).string(), "-q"};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Refusals,
    ::testing::Values(
        RefusalRow{"unknownFormat",
                   [](const fs::path &dir) { return SequenceTo(dir, "o.####.nosuchformat"); },
                   "out/o.0001.nosuchformat", "cannot write: unknown output format (file name extension)"},
        RefusalRow{"formatWrittenOnlyByName",
                   [](const fs::path &dir) { return SequenceTo(dir, "o.####.fits"); }, "out/o.0001.fits",
                   "cannot write: pelvor-render does not write fits files"},
        RefusalRow{"compressionForANonTiffOutput",
                   [](const fs::path &dir) {
                     auto args = SequenceTo(dir, "o.####.png");
                     args.insert(args.end(), {"--compression", "lzw"});
                     return args;
                   },
                   "out/o.0001.png", "cannot write: --compression applies to TIFF outputs only"},
        RefusalRow{"pipeAsInput",
                   [](const fs::path &dir) {
                     fs::remove(dir / "in" / "shot.0002.png");
                     mkfifo((dir / "in" / "shot.0002.png").c_str(), 0644);
                     return SequenceTo(dir, "o.####.png");
                   },
                   "in/shot.0002.png", "cannot read: not a regular file (a pipe, device or socket)"},
        RefusalRow{"deviceAsInput",
                   [](const fs::path &dir) {
                     fs::create_symlink("/dev/zero", dir / "in" / "zero.png");
                     return std::vector<std::string>{(dir / "in" / "zero.png").string(), "-o",
                                                     (dir / "out" / "z.png").string()};
                   },
                   "in/zero.png", "cannot read: not a regular file (a pipe, device or socket)"}),
    [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

// A read-only output is refused as cp refuses it (root may write it, as
// with cp), before any frame; an output that is replaced keeps its
// permission bits.
TEST(ExistingOutputs, ReadOnlyIsRefusedAndReplacedKeepTheirMode) {
  ScratchFolder dir;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  WriteInput(dir / "in" / "shot.0001.png", 8, 8, 6);
  WriteInput(dir / "in" / "shot.0002.png", 8, 8, 7);
  std::ofstream(dir / "out" / "o.0002.png") << "old";
  chmod((dir / "out" / "o.0002.png").c_str(), 0444);
  // As an ordinary user: root may write any file.
  const bool root = geteuid() == 0;
  ChildOptions options;
  std::vector<std::string> args = SequenceTo(dir.path(), "o.####.png");
  if (root) {
    // nobody may not reach the build folder (a clone in /root); the program
    // runs from a copy in the scratch folder.
    const fs::path program = CopyOfProgram(dir / "bin");
    options.program = "/usr/bin/setpriv";
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()});
    for (const fs::path &p : {dir.path(), dir / "in", dir / "out"}) chmod(p.c_str(), 0777);
    for (const char *f : {"in/shot.0001.png", "in/shot.0002.png"}) chmod((dir / f).c_str(), 0644);
  }
  RenderProcess refused(args, options);
  const RunResult run = refused.wait();
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err, "pelvor-render: error: " + (dir / "out" / "o.0002.png").string() +
                         ": cannot write: Permission denied (the existing file is not writable)\n");
  EXPECT_EQ(FileNames(dir / "out"), std::vector<std::string>{"o.0002.png"});
  EXPECT_EQ(ReadBytes(dir / "out" / "o.0002.png"), "old");

  for (mode_t mode : {0600, 0640, 0664, 0604}) {
    chmod((dir / "out" / "o.0002.png").c_str(), mode);
    const RunResult replaced = RunRender(SequenceTo(dir.path(), "o.####.png"));
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    struct stat st {};
    ASSERT_EQ(stat((dir / "out" / "o.0002.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);
    EXPECT_EQ(ReadFile<std::uint8_t>(dir / "out" / "o.0002.png").width, 8);
  }
}

// ------------------------------------------------------------ interruption

struct SignalRow {
  const char *name;
  int sig;
  bool ignoredAtStart;  // started as nohup starts it
};

class Interruption : public ::testing::TestWithParam<SignalRow> {};
void PrintTo(const SignalRow &row, std::ostream *os) { *os << row.name; }

constexpr int SequenceLength = 4;

// A TIFF sequence in in/ (streamed band by band, so the held frame's
// temporary file exists while it renders).
void WriteSequence(const fs::path &dir) {
  fs::create_directories(dir / "in");
  for (int k = 1; k <= SequenceLength; ++k) WriteInput(dir / "in" / FrameName("shot", k, "tif"), 40, 30, 10 + k);
}

std::vector<std::string> SequenceArgs(const fs::path &dir, const char *out, const char *plugin) {
  return {(dir / "in" / "shot.####.tif").string(), "-o", (dir / out / "o.####.tif").string(), "-q",
          "--cyan", "20:200", "--key", "10:240", "--plugin", plugin};
}

// The same sequence rendered without interruption, for comparison.
void ExpectSameAsUninterrupted(const fs::path &dir, const char *out) {
  const RunResult straight = RunRender(SequenceArgs(dir, "straight", PELVOR_PLUGIN_MODULE));
  ASSERT_EQ(straight.exitCode, 0) << straight.err;
  for (int k = 1; k <= SequenceLength; ++k) {
    const std::string name = FrameName("o", k, "tif");
    EXPECT_EQ(ReadFile<std::uint8_t>(dir / out / name).samples,
              ReadFile<std::uint8_t>(dir / "straight" / name).samples)
        << name;
  }
}

// The run is held in the middle of frame 2 (frame 1 on disk, frame 2's
// temporary file open) when the signal comes: it ends by that signal with
// frame 1 kept and nothing of frame 2, and its last line counts the
// finished frame; --skip-existing then completes the sequence exactly as
// an uninterrupted run renders it. Started with the signal ignored (nohup),
// the run goes on to the end.
TEST_P(Interruption, KeepsFinishedFramesAndResumesExactly) {
  const SignalRow &row = GetParam();
  ScratchFolder dir;
  WriteSequence(dir.path());
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "straight");
  ChildOptions options;
  options.environment = {"PELVOR_TEST_REAL_MODULE=" PELVOR_PLUGIN_MODULE,
                         "PELVOR_TEST_HOLD_RENDER=2",
                         "PELVOR_TEST_HOLD_MARK=" + (dir / "held").string(),
                         "PELVOR_TEST_HOLD_GO=" + (dir / "go").string()};
  if (row.ignoredAtStart) options.ignoredSignals = {row.sig};
  RenderProcess run(SequenceArgs(dir.path(), "out", PELVOR_HOLDING_MODULE), options);
  ASSERT_TRUE(run.waitForFile(dir / "held"));
  EXPECT_EQ(FileNames(dir / "out").size(), 2u);  // frame 1 and frame 2's temporary file
  EXPECT_TRUE(HasTempFiles(dir / "out"));
  ASSERT_EQ(kill(run.pid(), row.sig), 0);
  if (row.ignoredAtStart || row.sig == SIGKILL) {
    std::ofstream(dir / "go") << "";
  }
  const RunResult result = run.wait();

  if (row.ignoredAtStart) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.exitCode, 128 + row.sig) << result.err;
    if (row.sig == SIGKILL) {
      // Nothing runs on SIGKILL: the temporary file stays, to be
      // recognised and removed by the next run.
      EXPECT_TRUE(HasTempFiles(dir / "out"));
    } else {
      EXPECT_EQ(result.err, std::string("pelvor-render: interrupted by ") + row.name +
                                ": 1 of 4 frames finished, nothing partial left\n");
      EXPECT_EQ(FileNames(dir / "out"), std::vector<std::string>{"o.0001.tif"});
    }
    std::vector<std::string> again = SequenceArgs(dir.path(), "out", PELVOR_PLUGIN_MODULE);
    again.push_back("--skip-existing");
    const RunResult resumed = RunRender(again);
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  }
  std::vector<std::string> all;
  for (int k = 1; k <= SequenceLength; ++k) all.push_back(FrameName("o", k, "tif"));
  EXPECT_EQ(FileNames(dir / "out"), all);
  ExpectSameAsUninterrupted(dir.path(), "out");
}

INSTANTIATE_TEST_SUITE_P(Signals, Interruption,
                         ::testing::Values(SignalRow{"SIGINT", SIGINT, false},
                                           SignalRow{"SIGTERM", SIGTERM, false},
                                           SignalRow{"SIGHUP", SIGHUP, false},
                                           SignalRow{"SIGHUPUnderNohup", SIGHUP, true},
                                           SignalRow{"SIGINTIgnoredAtStart", SIGINT, true},
                                           SignalRow{"SIGKILL", SIGKILL, false}),
                         [](const auto &rowInfo) { return std::string(rowInfo.param.name); });

}  // namespace
}  // namespace pelvor::tooltest
