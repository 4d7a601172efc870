// pelvor-farm's plan: frames split into chunks, one Slurm array task per
// chunk, the batch script each task runs, and what a task's log says about
// its outcome. Plain functions of their arguments; farm_main.cpp does the
// checks, the submission and the waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelvor::farm {

// Frames per task when --chunk is not given: enough that the array has at
// most 100 tasks, and at least 8 (each task pays for its scheduling and
// start-up), never more than there are frames.
std::int64_t DefaultChunk(std::int64_t frameCount);

// frames in order, cut into runs of `chunk` (the last one may be shorter).
std::vector<std::vector<std::int64_t>> SplitChunks(const std::vector<std::int64_t> &frames,
                                                   std::int64_t chunk);

// A frame list in pelvor-render's --frames syntax naming exactly these
// frames in this order: runs with one step become FIRST-LAST or
// FIRST-LASTxSTEP, parts are joined by commas ("1-6", "1-10x3,20").
std::string FrameListText(const std::vector<std::int64_t> &frames);

// text quoted for a POSIX shell: unchanged when it is made only of characters
// that need no quoting, else in single quotes.
std::string ShellQuote(const std::string &text);
std::string ShellJoin(const std::vector<std::string> &words);

struct BatchPlan {
  std::string renderer;                  // absolute path of pelvor-render
  std::vector<std::string> renderArgs;   // INPUT, -o OUTPUT and the effect options
  bool threadsGiven = false;             // else each task uses the CPUs Slurm gives it
  std::vector<std::vector<std::int64_t>> chunks;
};

// The line a task writes last to its log when its renderer finished every
// frame of its chunk.
std::string FinishedLine(std::int64_t task);

// The batch script every task of the array runs: it picks its chunk by
// SLURM_ARRAY_TASK_ID, runs the renderer on it with --skip-existing, and
// writes FinishedLine when the renderer succeeded.
std::string BatchScript(const BatchPlan &plan);

struct SubmitSettings {
  std::string logFolder;                 // absolute
  std::int64_t tasks = 0;
  std::optional<std::int64_t> maxParallel;
  std::string partition;
  std::string time;
  std::vector<std::string> extra;        // --sbatch-arg, in order
};

// sbatch's arguments (without the program): the script comes on its stdin.
std::vector<std::string> SbatchArgs(const SubmitSettings &s);

// The log file of one task of job `job` in the log folder.
std::string LogPath(const std::string &logFolder, const std::string &job, std::int64_t task);

// The last line of a log that is not empty, without its line break.
std::string LastLine(const std::string &log);

// Slurm job states after which a task does not run again.
bool FinalState(const std::string &state);

struct TaskState {
  std::int64_t task = 0;
  std::string state;
};

// The lines of `squeue -h -r -o "%K %T"`: array task id and state. Lines
// that do not parse (a pending record of a whole array, "N/A") are left out.
std::vector<TaskState> ParseTaskStates(const std::string &text);

}  // namespace pelvor::farm
