// pelvor-farm's plan: frame lists that pelvor-render reads back as the same
// frames, chunks, the batch script run as each array task would run it, and
// reading logs and Slurm's task states.

#include "tests/farm/farm_test_support.h"
#include "tools/farm/farm_plan.h"
#include "tools/render/job/frame_pattern.h"

#include <gtest/gtest.h>

#include <fstream>

namespace pelvor::farm {
namespace {

using Frames = std::vector<std::int64_t>;

// Each case pins the exact text FrameListText gives and checks that ParseFrameList reads it back
// as the same frames. Runs of consecutive frames become a-b, and equal steps above one become
// a-bxstep: {1,4,7,10} has step 3 throughout, so it becomes "1-10x3". Descending order is kept as
// written.
TEST(FarmFrameList, TextNamesTheFramesInOrder) {
  const struct {
    Frames frames;
    const char *text;
  } cases[] = {
      {{7}, "7"},
      {{1, 2, 3, 4, 5, 6}, "1-6"},
      {{1, 2}, "1-2"},
      {{1, 5}, "1,5"},
      {{1, 4, 7, 10}, "1-10x3"},
      {{1, 2, 3, 10, 20, 30}, "1-3,10-30x10"},
      {{5, 3, 1}, "5,3,1"},
      {{10, 11, 12, 2, 3}, "10-12,2-3"},
      {{0, 999999999}, "0,999999999"},
      {{}, ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(FrameListText(c.frames), c.text);
    // The empty list is only checked one way: its text is "", and parsing it back is skipped.
    if (!c.frames.empty()) {
      EXPECT_EQ(rendertool::ParseFrameList(c.text), c.frames) << c.text;
    }
  }
}

TEST(FarmFrameList, AnyAscendingSetReadsBackUnchanged) {
  // A fixed seed makes every run draw the same 300 frame sets.
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (int round = 0; round < 300; ++round) {
    Frames frames;
    for (std::int64_t f = 0; f < 80; ++f) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // A frame is kept when the state is not a multiple of 3. Multiplying by 1 + round % 4 spaces
      // the candidates 1, 2, 3 or 4 apart, so stepped runs appear in the text.
      if (state % 3 != 0) frames.push_back(f * (1 + round % 4));
    }
    // A round that kept no frame is skipped, since the empty list is not parsed back.
    if (frames.empty()) continue;
    EXPECT_EQ(rendertool::ParseFrameList(FrameListText(frames)), frames) << FrameListText(frames);
  }
}

TEST(FarmChunks, SplitInOrderWithAShorterLastChunk) {
  Frames frames;
  for (std::int64_t f = 1001; f <= 1050; ++f) frames.push_back(f);
  // Frames 1001 to 1050 are 50 frames. Six full chunks of 8 cover 1001 to 1048, and a seventh
  // holds 1049 and 1050.
  const auto chunks = SplitChunks(frames, 8);
  ASSERT_EQ(chunks.size(), 7u);
  EXPECT_EQ(chunks.front(), Frames({1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008}));
  EXPECT_EQ(chunks.back(), Frames({1049, 1050}));
  // Joining the chunks must give the original list, so no frame is lost, repeated or moved.
  Frames joined;
  for (const auto &c : chunks) joined.insert(joined.end(), c.begin(), c.end());
  EXPECT_EQ(joined, frames);

  const struct {
    std::int64_t frames;
    std::int64_t chunk;
  } defaults[] = {{1, 1}, {5, 5}, {48, 8}, {800, 8}, {801, 9}, {10000, 100}, {1000000, 10000}};
  for (const auto &d : defaults) EXPECT_EQ(DefaultChunk(d.frames), d.chunk) << d.frames << " frames";
}

// The batch script as Slurm runs it: bash with SLURM_ARRAY_TASK_ID set, a
// stand-in renderer that prints its arguments and exits as told.
class BatchScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the renderer's path checks that the script quotes it.
    renderer_ = folder_.path() / "fake render";
    // Each argument is printed inside <>, so argument boundaries show. The exit status comes from
    // FAKE_STATUS, or 0 when that is unset.
    farmtest::WriteExecutable(renderer_,
                              "#!/bin/bash\n"
                              "for a in \"$@\"; do printf '<%s>' \"$a\"; done; echo\n"
                              "exit \"${FAKE_STATUS:-0}\"\n");
    plan_.renderer = renderer_.string();
    // The space and the apostrophe in the input path check the script's shell quoting.
    plan_.renderArgs = {"/in put/it's.####.tif", "-o", "/out/o.####.tif", "--key", "0:128"};
    // Chunks of 5 from these twelve frames give task 0 frames 1-5, task 1 frames 6-10 and task 2
    // frames 20,30, so task 3 is unknown.
    plan_.chunks = SplitChunks({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30}, 5);
    std::ofstream(folder_.path() / "script.sh") << BatchScript(plan_);
  }

  farmtest::ProcessResult run(const std::string &task, const std::string &status = "0",
                              const std::string &cpus = "3") {
    return farmtest::RunProgram({"/bin/bash", (folder_.path() / "script.sh").string()},
                                {"SLURM_ARRAY_TASK_ID=" + task, "FAKE_STATUS=" + status,
                                 "SLURM_CPUS_ON_NODE=" + cpus});
  }

  farmtest::Scratch folder_{"batch"};
  std::filesystem::path renderer_;
  BatchPlan plan_;
};

TEST_F(BatchScriptRun, EachTaskRendersItsChunkAndSaysWhenItFinished) {
  const struct {
    const char *task;
    const char *frames;
  } cases[] = {{"0", "1-5"}, {"1", "6-10"}, {"2", "20,30"}};
  for (const auto &c : cases) {
    const auto r = run(c.task);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The render arguments pass unchanged, followed by --skip-existing, the chunk's frame text and
    // a thread count taken from SLURM_CPUS_ON_NODE.
    EXPECT_NE(r.out.find("</in put/it's.####.tif><-o></out/o.####.tif><--key><0:128><--skip-existing>"
                         "<--frames><" + std::string(c.frames) + "><--threads><3>"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(LastLine(r.out), FinishedLine(std::stoll(c.task)));
  }
}

TEST_F(BatchScriptRun, ThreadsFollowTheTasksCpusWithinTheRenderersRange) {
  const struct {
    const char *cpus;
    const char *threads;
  } cases[] = {{"1", "1"}, {"64", "64"}, {"512", "256"}, {"", "1"}, {"0", "1"}, {"x", "1"}};
  for (const auto &c : cases) {
    const auto r = run("0", "0", c.cpus);
    EXPECT_NE(r.out.find("<--threads><" + std::string(c.threads) + ">"), std::string::npos)
        << "SLURM_CPUS_ON_NODE='" << c.cpus << "': " << r.out;
  }
}

TEST_F(BatchScriptRun, AFailedRenderOrAnUnknownTaskIsNeverMarkedFinished) {
  const struct {
    const char *task;
    const char *status;
    int exitCode;
  } cases[] = {{"1", "1", 1}, {"1", "143", 143}, {"3", "0", 2}, {"", "0", 1}};
  for (const auto &c : cases) {
    const auto r = run(c.task, c.status);
    EXPECT_EQ(r.exitCode, c.exitCode) << "task '" << c.task << "'";
    EXPECT_EQ(r.out.find("finished"), std::string::npos) << r.out;
  }
}

TEST(FarmLogs, LastLineAndTaskStates) {
  const struct {
    const char *log;
    const char *last;
  } logs[] = {{"a\nb\n", "b"}, {"a\nb", "b"}, {"a\n\n  \n", "a"}, {"", ""}, {"x\r\n", "x"}, {"\n\n", ""}};
  for (const auto &l : logs) EXPECT_EQ(LastLine(l.log), l.last) << l.log;

  // The N/A line and the blank line are dropped, which leaves three states. CANCELLED counts as
  // final; REQUEUED does not.
  const auto states = ParseTaskStates("0 RUNNING\n7 PENDING\nN/A PENDING\n\n12 CANCELLED\n");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].task, 7);
  EXPECT_EQ(states[1].state, "PENDING");
  EXPECT_TRUE(FinalState(states[2].state));
  EXPECT_FALSE(FinalState("REQUEUED"));
}

}  // namespace
}  // namespace pelvor::farm
