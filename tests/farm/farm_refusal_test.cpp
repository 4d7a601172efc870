// What pelvor-farm refuses before it submits anything, and what it hands to
// sbatch, against stand-in Slurm commands: a sinfo that describes either
// this machine or two other nodes, and an sbatch that keeps what it was
// given. A refusal leaves sbatch uncalled and writes nothing.

#include "tests/farm/farm_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pelvor::farmtest {
namespace {

namespace fs = std::filesystem;

// Files that exist, in a place of the given kind.
void MakeInputs(const fs::path &folder, int count) {
  // Makes frames 1 to count, padded to four digits, so the pattern in.####.tif that the cases pass
  // matches them.
  fs::create_directories(folder);
  for (int f = 1; f <= count; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "in.%04d.tif", f);
    std::ofstream(folder / name) << "frame";
  }
}

bool Empty(const fs::path &folder) {
  std::error_code ec;
  // A missing folder counts as empty, so the checks hold whether or not the tool created the
  // folder. The error_code keeps both calls from throwing.
  return !fs::exists(folder, ec) || fs::is_empty(folder, ec);
}

class FarmSubmit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both places get the same 8 inputs and an out folder, so a case can point at either one.
    for (const fs::path &root : {shared_.path(), nodeLocal_.path()}) {
      MakeInputs(root / "in", 8);
      fs::create_directories(root / "out");
    }
    fs::create_directories(bin_);
    // This folder has sinfo and scontrol but no sbatch, for the case where sbatch is missing from
    // PATH.
    fs::create_directories(binWithoutSbatch_);
    // Without FAKE_NODES=remote the listing shows only this machine, which makes node-local paths
    // acceptable. The node-local refusal cases set remote.
    const std::string sinfo =
        "#!/bin/bash\n"
        "if [ \"${FAKE_NODES:-}\" = remote ]; then printf 'node1 10.0.0.1\\nnode2 10.0.0.2\\n';\n"
        "else printf 'here 127.0.0.1\\n'; fi\n";
    WriteExecutable(bin_ / "sinfo", sinfo);
    WriteExecutable(binWithoutSbatch_ / "sinfo", sinfo);
    // Saves the script it reads on stdin and each argument on its own line under calls_. It then
    // fails with FAKE_SBATCH_ERROR on stderr, or else prints the job id reply whose 4242 the
    // success messages report.
    WriteExecutable(bin_ / "sbatch",
                    "#!/bin/bash\n"
                    "/bin/cat > '" + (calls_ / "stdin").string() + "'\n"
                    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (calls_ / "args").string() + "'\n"
                    "if [ -n \"${FAKE_SBATCH_ERROR:-}\" ]; then echo \"$FAKE_SBATCH_ERROR\" >&2; exit 1; fi\n"
                    "echo '4242;cluster'\n");
    // MaxArraySize 4 makes any plan of more than 4 tasks a refusal.
    const std::string scontrol =
        "#!/bin/bash\n"
        "printf 'Configuration data as of now\\nMaxArraySize            = 4\\nMaxJobCount = 10000\\n'\n";
    WriteExecutable(bin_ / "scontrol", scontrol);
    WriteExecutable(binWithoutSbatch_ / "scontrol", scontrol);
    fs::create_directories(calls_);
  }

  // Runs pelvor-farm in the shared folder. Unless defaultPlaces, only the
  // node-local scratch folder counts as node-local, wherever the build is.
  ProcessResult farm(const std::vector<std::string> &args, const std::vector<std::string> &environment = {},
                     const fs::path &path = {}, bool defaultPlaces = false) {
    std::vector<std::string> argv = {PELVOR_FARM_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    // PATH holds only the chosen bin folder, so the tool sees only these Slurm commands. Entries
    // from `environment` come later and can override what is set here.
    std::vector<std::string> env = {"PATH=" + (path.empty() ? bin_ : path).string()};
    // With defaultPlaces the variable is left unset and the tool's own node-local places apply,
    // which is why that case expects "under /tmp".
    if (!defaultPlaces) env.push_back("PELVOR_FARM_NODE_LOCAL=" + nodeLocal_.path().string());
    env.insert(env.end(), environment.begin(), environment.end());
    // Runs in the shared folder, so relative paths in the arguments resolve there.
    return RunProgram(argv, env, shared_.path());
  }

  // The stdin file is written only when sbatch runs, so its presence marks a submission.
  bool submitted() const { return fs::exists(calls_ / "stdin"); }

  // The shared folder and the stubs live under PELVOR_FARM_SCRATCH; the node-local folder lives
  // under /tmp.
  Scratch shared_{"shared", PELVOR_FARM_SCRATCH};
  Scratch nodeLocal_{"local", "/tmp"};
  Scratch stubs_{"stubs", PELVOR_FARM_SCRATCH};
  fs::path bin_ = stubs_.path() / "bin";
  fs::path binWithoutSbatch_ = stubs_.path() / "bin-no-sbatch";
  fs::path calls_ = stubs_.path() / "calls";
};

TEST_F(FarmSubmit, RefusesWhatCannotWorkBeforeSubmitting) {
  const std::string shared = shared_.path().string();
  const std::string local = nodeLocal_.path().string();
  const struct {
    const char *what;
    std::vector<std::string> args;
    bool sbatchOnPath;
    bool remoteNodes;
    bool defaultPlaces;  // else only the node-local scratch folder is node-local
    int exitCode;
    // Exit code 2 is for bad options and 1 for plans that cannot work; the message is matched as a
    // substring of stderr. Frames 1-10x1,12 are 11 frames, and only 1 to 8 exist, so 9, 10 and 12
    // are missing. Chunk 1 over 8 inputs gives 8 tasks, against an array limit of 4, hence --chunk
    // 2.
    std::string message;
  } cases[] = {
      {"no sbatch on PATH", {"in/in.####.tif", "-o", "out/o.####.tif"}, false, false, false, 1,
       "sbatch is not on PATH"},
      {"inputs missing in the range", {"in/in.####.tif", "--frames", "1-10x1,12", "-o", "out/o.####.tif"},
       true, false, false, 1, "in/in.####.tif: 3 of 11 inputs missing, frames 9-10,12"},
      {"input on a node-local folder", {local + "/in/in.####.tif", "-o", "out/o.####.tif"}, true, true, true, 1,
       "input " + local + "/in is under /tmp"},
      {"output on a node-local folder", {"in/in.####.tif", "-o", local + "/out/o.####.tif"}, true, true, false, 1,
       "output folder " + local + "/out is under " + local},
      {"log folder on a node-local folder",
       {"in/in.####.tif", "-o", "out/o.####.tif", "--log-dir", local + "/logs"}, true, true, false, 1,
       "log folder " + local + " is under " + local},
      {"output folder missing", {"in/in.####.tif", "-o", "gone/o.####.tif"}, true, false, false, 1,
       "cannot write: no folder " + shared + "/gone"},
      {"input not a pattern", {"in/in.0001.tif", "-o", "out/o.tif"}, true, false, false, 2, "INPUT must be a frame pattern"},
      {"bad effect option", {"in/in.####.tif", "-o", "out/o.####.tif", "--key", "9:300"}, true, false, false, 2,
       "--key"},
      {"more tasks than an array may hold", {"in/in.####.tif", "-o", "out/o.####.tif", "--chunk", "1"}, true, false,
       false, 1, "8 tasks, but this cluster's arrays hold at most 4 (MaxArraySize): use --chunk 2 or more"},
      {"sbatch argument that moves the logs", {"in/in.####.tif", "-o", "out/o.####.tif", "--sbatch-arg=--output=/x"},
       true, false, false, 2, "--sbatch-arg --output=/x: pelvor-farm sets --output itself"},
      {"sbatch argument that sets the array", {"in/in.####.tif", "-o", "out/o.####.tif", "--sbatch-arg=-a1-3"}, true,
       false, false, 2, "pelvor-farm sets -a itself"},
      {"output overwrites an input", {"in/in.####.tif", "-o", "in/in.####.tif"}, true, false, false, 1,
       "refusing to overwrite an input file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env;
    if (c.remoteNodes) env.push_back("FAKE_NODES=remote");
    const ProcessResult r = farm(c.args, env, c.sbatchOnPath ? bin_ : binWithoutSbatch_, c.defaultPlaces);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // After any refusal nothing reached sbatch, and neither place holds output or logs.
    EXPECT_FALSE(submitted());
    EXPECT_TRUE(Empty(shared_.path() / "out"));
    EXPECT_TRUE(Empty(nodeLocal_.path() / "out"));
    EXPECT_TRUE(Empty(shared_.path() / "slurm-logs"));
    EXPECT_TRUE(Empty(nodeLocal_.path() / "logs"));
  }
}

TEST_F(FarmSubmit, NodeLocalPathsAreFineWhenEveryNodeIsThisMachine) {
  const std::string local = nodeLocal_.path().string();
  // Every node is this machine here, so node-local input, output and logs all pass; the 8 frames
  // fit in one task.
  const ProcessResult r =
      farm({local + "/in/in.####.tif", "-o", local + "/out/o.####.tif", "--log-dir", local + "/logs"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(submitted());
  EXPECT_NE(r.out.find("submitted job 4242: 1 task of up to 8 frames, frames 1-8"), std::string::npos) << r.out;
}

TEST_F(FarmSubmit, HandsSbatchOneArrayWithAbsolutePathsAndPassesItsOptions) {
  // Adds inputs up to 45 in the shared folder; frames 1 to 8 are rewritten.
  MakeInputs(shared_.path() / "in", 45);
  // 45 frames in chunks of 12 give 4 tasks (12, 12, 12 and 9), which is within MaxArraySize 4.
  // --max-parallel 3 becomes the %3 of --array=0-3%3.
  const std::vector<std::string> args = {"in/in.####.tif", "--frames", "1-45", "-o", "graded/", "--key", "0:128",
                                         "--chunk", "12", "--max-parallel", "3", "--partition", "render",
                                         "--time", "10:00", "--sbatch-arg=--mem=1G", "--sbatch-arg", "--qos=low",
                                         "--log-dir", "logs", "--plugin", "in/in.0001.tif"};
  const std::string shared = shared_.path().string();

  // A dry run prints what would be submitted and makes nothing.
  auto dry = args;
  dry.push_back("--dry-run");
  const ProcessResult preview = farm(dry, {"FAKE_NODES=remote"});
  EXPECT_EQ(preview.exitCode, 0) << preview.err;
  EXPECT_FALSE(submitted());
  // The dry run created neither the output folder nor the log folder.
  EXPECT_FALSE(fs::exists(shared_.path() / "graded"));
  EXPECT_FALSE(fs::exists(shared_.path() / "logs"));

  const ProcessResult r = farm(args, {"FAKE_NODES=remote"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("submitted job 4242: 4 tasks of up to 12 frames"), std::string::npos) << r.out;
  // Submitting creates the log folder. The output folder stays empty because no renderer runs.
  EXPECT_TRUE(fs::is_directory(shared_.path() / "logs"));
  EXPECT_TRUE(Empty(shared_.path() / "graded"));

  const std::string sbatchArgs = ReadText(calls_ / "args");
  // The tool's own options come first, then partition and time, then the --sbatch-arg values in
  // the order given. The log and working folders are made absolute under the shared folder.
  const std::string expectedArgs = "--parsable\n--job-name=pelvor-farm\n--array=0-3%3\n--output=" + shared +
                                   "/logs/pelvor-farm-%A_%a.log\n--chdir=" + shared +
                                   "/logs\n--partition=render\n--time=10:00\n--mem=1G\n--qos=low\n";
  EXPECT_EQ(sbatchArgs, expectedArgs);
  const std::string script = ReadText(calls_ / "stdin");
  // Task 3 takes the 9 frames left over, 37-45. The render command has absolute input, output and
  // plugin paths, with the input quoted, and reads its frames from the case's variable.
  for (const std::string &part :
       {std::string("  0) frames=1-12 ;;\n"), std::string("  3) frames=37-45 ;;\n"),
        "'" + shared + "/in/in.####.tif' -o " + shared + "/graded/ --key 0:128 --plugin " + shared +
            "/in/in.0001.tif --skip-existing --frames \"$frames\""}) {
    EXPECT_NE(script.find(part), std::string::npos) << part << "\nnot in\n" << script;
  }
  // The dry run showed the same script and command line.
  EXPECT_NE(preview.out.find(script), std::string::npos) << preview.out;
  // The preview shows each sbatch argument single-quoted.
  EXPECT_NE(preview.out.find("'--array=0-3%3'"), std::string::npos) << preview.out;
}

TEST_F(FarmSubmit, ReportsWhatSbatchRefused) {
  const ProcessResult r =
      farm({"in/in.####.tif", "-o", "out/o.####.tif"}, {"FAKE_SBATCH_ERROR=sbatch: error: invalid partition specified"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("sbatch refused the job: sbatch: error: invalid partition specified"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("submitted"), std::string::npos);
}

}  // namespace
}  // namespace pelvor::farmtest
