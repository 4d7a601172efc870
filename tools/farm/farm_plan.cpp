/*
 * Turns a list of frames into a Slurm array job and reads back what that job leaves behind.
 * DefaultChunk picks a chunk size and SplitChunks cuts the frames into chunks. BatchScript writes
 * a bash script whose case statement maps each array task index to its chunk, in the compact form
 * FrameListText makes. SbatchArgs builds the submit arguments, and its array range 0..tasks-1 must
 * agree with the number of chunks passed in as tasks. LogPath, LastLine, FinalState and
 * ParseTaskStates then read the per-task logs, named by the same pattern as --output, and squeue
 * output.
 */
#include "tools/farm/farm_plan.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace pelvor::farm {

namespace {

constexpr std::int64_t MinDefaultChunk = 8;
constexpr std::int64_t MaxDefaultTasks = 100;

// A step of 1 is left implicit, so (3,9,1) gives "3-9" and (1,10,3) gives "1-10x3".
std::string RangeText(std::int64_t first, std::int64_t last, std::int64_t step) {
  std::string text = std::to_string(first);
  text += '-';
  text += std::to_string(last);
  if (step != 1) {
    text += 'x';
    text += std::to_string(step);
  }
  return text;
}

}  // namespace

std::int64_t DefaultChunk(std::int64_t frameCount) {
  if (frameCount <= 0) return 1;
  // This is a ceiling division followed by two clamps: 250 frames give 3 per task, 5 frames give 8
  // then the frame count caps it at 5, and 2000 frames give 20.
  const std::int64_t forTasks = (frameCount + MaxDefaultTasks - 1) / MaxDefaultTasks;
  return std::min(frameCount, std::max(forTasks, MinDefaultChunk));
}

std::vector<std::vector<std::int64_t>> SplitChunks(const std::vector<std::int64_t> &frames,
                                                   std::int64_t chunk) {
  std::vector<std::vector<std::int64_t>> chunks;
  // A chunk of zero or less counts as 1, so the loop always advances; an empty frame list gives no
  // chunks.
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(chunk, 1));
  for (std::size_t i = 0; i < frames.size(); i += size) {
    const std::size_t end = std::min(frames.size(), i + size);
    chunks.emplace_back(frames.begin() + static_cast<std::ptrdiff_t>(i),
                        frames.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return chunks;
}

std::string FrameListText(const std::vector<std::int64_t> &frames) {
  std::string text;
  std::size_t i = 0;
  while (i < frames.size()) {
    std::size_t j = i;
    std::int64_t step = 0;
    // Only a larger next frame starts a run, which then grows while the difference stays equal, so
    // duplicates and decreasing frames stay single: 1,4,7,20 gives step 3 up to 7, then 20 alone,
    // "1-7x3,20".
    if (i + 1 < frames.size() && frames[i + 1] > frames[i]) {
      step = frames[i + 1] - frames[i];
      j = i + 1;
      while (j + 1 < frames.size() && frames[j + 1] - frames[j] == step) ++j;
    }
    const std::size_t run = j - i + 1;
    if (!text.empty()) text += ',';
    // Two frames a step apart read better as a list; a range needs three,
    // or two neighbours.
    if (run >= 3 || (run == 2 && step == 1)) {
      text += RangeText(frames[i], frames[j], step);
      i = j + 1;
    } else {
      text += std::to_string(frames[i]);
      ++i;
    }
  }
  return text;
}

std::string ShellQuote(const std::string &text) {
  // Empty text is never plain, so it comes out as a pair of single quotes.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '.' || c == '_' || c == '-' || c == ':' || c == '=' || c == ',' ||
           c == '+' || c == '@';
  });
  if (plain) return text;
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot appear inside single quotes, so the quote is closed, an escaped quote
    // is added and the quote reopens: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string ShellJoin(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &w : words) {
    if (!out.empty()) out += ' ';
    out += ShellQuote(w);
  }
  return out;
}

// This text must match the success line BatchScript echoes, which the script spells out literally
// rather than calling this function.
std::string FinishedLine(std::int64_t task) {
  std::string line = "pelvor-farm: task ";
  line += std::to_string(task);
  line += " finished";
  return line;
}

std::string BatchScript(const BatchPlan &plan) {
  std::ostringstream s;
  s << "#!/bin/bash\n"
       "# pelvor-farm: one chunk of frames per array task, rendered with\n"
       "# --skip-existing, so that a task run again only adds missing frames.\n"
       "set -u\n"
       "task=${SLURM_ARRAY_TASK_ID:?pelvor-farm: not run as a Slurm array task}\n"
       "case \"$task\" in\n";
  // Case labels are the chunk indices from 0, so they line up with the --array=0-N range from
  // SbatchArgs when tasks equals the chunk count.
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    s << "  " << i << ") frames=" << FrameListText(plan.chunks[i]) << " ;;\n";
  }
  s << "  *) echo \"pelvor-farm: task $task has no frames\" >&2; exit 2 ;;\n"
       "esac\n"
       "echo \"pelvor-farm: task $task started frames $frames on $(hostname) at $(date +%s.%N)\"\n";
  if (!plan.threadsGiven) {
    // As many threads as Slurm gave the task CPUs, within pelvor-render's 1..256.
    s << "threads=${SLURM_CPUS_ON_NODE:-1}\n"
         "case \"$threads\" in ''|*[!0-9]*) threads=1 ;; esac\n"
         "[ \"$threads\" -ge 1 ] || threads=1\n"
         "[ \"$threads\" -le 256 ] || threads=256\n";
  }
  // Only the renderer and its arguments are quoted at plan time; $frames and $threads sit in
  // double quotes so the shell expands them when the task runs.
  std::vector<std::string> command = {plan.renderer};
  command.insert(command.end(), plan.renderArgs.begin(), plan.renderArgs.end());
  s << ShellJoin(command) << " --skip-existing --frames \"$frames\"";
  if (!plan.threadsGiven) s << " --threads \"$threads\"";
  // $? is taken right after the renderer, before any other command, and the script exits with it
  // so Slurm records the renderer's result.
  s << "\n"
       "status=$?\n"
       "if [ \"$status\" -eq 0 ]; then echo \"pelvor-farm: task $task finished\"; fi\n"
       "exit \"$status\"\n";
  return s.str();
}

std::vector<std::string> SbatchArgs(const SubmitSettings &s) {
  std::vector<std::string> args = {"--parsable", "--job-name=pelvor-farm"};
  std::string array = "--array=0-";
  // A task count of zero or less still gives 0-0; 10 tasks with maxParallel 4 give --array=0-9%4.
  array += std::to_string(std::max<std::int64_t>(s.tasks - 1, 0));
  if (s.maxParallel) {
    array += '%';
    array += std::to_string(*s.maxParallel);
  }
  args.push_back(array);
  // %A and %a expand to the job id and the array task id, the same name LogPath rebuilds from a
  // job id string.
  args.push_back("--output=" + s.logFolder + "/pelvor-farm-%A_%a.log");
  args.push_back("--chdir=" + s.logFolder);
  if (!s.partition.empty()) args.push_back("--partition=" + s.partition);
  if (!s.time.empty()) args.push_back("--time=" + s.time);
  args.insert(args.end(), s.extra.begin(), s.extra.end());
  return args;
}

std::string LogPath(const std::string &logFolder, const std::string &job, std::int64_t task) {
  return logFolder + "/pelvor-farm-" + job + "_" + std::to_string(task) + ".log";
}

std::string LastLine(const std::string &log) {
  std::size_t end = log.size();
  for (;;) {
    while (end > 0 && (log[end - 1] == '\n' || log[end - 1] == '\r')) --end;
    if (end == 0) return "";
    const std::size_t start = log.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    std::string line = log.substr(from, end - from);
    if (line.find_first_not_of(" \t") != std::string::npos) return line;
    end = from;
  }
}

bool FinalState(const std::string &state) {
  static const char *const finals[] = {"COMPLETED", "CANCELLED", "FAILED",       "TIMEOUT",
                                       "NODE_FAIL", "PREEMPTED", "BOOT_FAIL",    "DEADLINE",
                                       "OUT_OF_MEMORY", "SPECIAL_EXIT", "REVOKED"};
  return std::any_of(std::begin(finals), std::end(finals),
                     [&](const char *f) { return state == f; });
}

std::vector<TaskState> ParseTaskStates(const std::string &text) {
  std::vector<TaskState> states;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string id;
    std::string state;
    // Lines with fewer than two words are skipped, and words after the second are ignored.
    if (!(words >> id >> state)) continue;
    // Nine digits always fit std::stoll, so it cannot throw here, and ids such as "N/A" fail the
    // digit check.
    if (id.empty() || id.size() > 9 ||
        !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    states.push_back({std::stoll(id), state});
  }
  return states;
}

}  // namespace pelvor::farm
