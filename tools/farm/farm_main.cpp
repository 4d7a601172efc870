// pelvor-farm: renders a frame sequence with pelvor-render on a Slurm
// cluster, as one job array with a chunk of frames per task.
// See the help text below for the command line and its rules.

#include "tools/farm/farm_plan.h"
#include "tools/farm/subprocess.h"
#include "tools/render/job/frame_pattern.h"
#include "tools/render/job/options.h"
#include "tools/render/common/program_folder.h"
#include "tools/render/job/render_job.h"
#include "tools/render/common/tool_error.h"

#include <CLI/CLI.hpp>

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
namespace rt = pelvor::rendertool;
namespace farm = pelvor::farm;

namespace {

const char *const Description =
    "pelvor-farm: renders a frame sequence with pelvor-render on a Slurm cluster,\n"
    "as one job array whose tasks each render a chunk of the frames.\n"
    "\n"
    "  pelvor-farm 'plates/shot.####.exr' --frames 1001-1400 -o 'graded/shot.####.exr' \\\n"
    "      --key 30:255 --chunk 20 --max-parallel 8 --partition render --wait\n";

// The footer states rules that Run and its helpers enforce. A change to the checks, the summary or
// the sbatch arguments that are refused needs the same change here.
const char *const Footer =
    "Arguments: INPUT, -o, --frames and the effect options are pelvor-render's\n"
    "(see pelvor-render --help); INPUT must be a frame pattern. Without --frames\n"
    "the frames are the inputs present now.\n"
    "\n"
    "Tasks: the frames are cut, in order, into chunks of --chunk frames (default:\n"
    "at least 8, and enough for at most 100 tasks), and ONE array is submitted\n"
    "(sbatch --array=0-M%K with --max-parallel K). Each task runs pelvor-render on\n"
    "its chunk with --skip-existing: a task that is requeued or run again renders\n"
    "only the frames whose outputs are missing, and every output appears whole or\n"
    "not at all. Without --threads each task renders with the CPUs Slurm gives it.\n"
    "Nothing is written but the outputs and one log per task in --log-dir\n"
    "(default ./slurm-logs): pelvor-farm-JOB_TASK.log, whose last line\n"
    "'pelvor-farm: task N finished' marks a task that rendered all its frames.\n"
    "\n"
    "Checks before anything is submitted: sbatch is on PATH; every input of the\n"
    "frame range exists; the output folder exists (a '/'-ended -o folder is made);\n"
    "the array fits the cluster's MaxArraySize; and the tasks can see every path\n"
    "they use. Relative paths are made absolute.\n"
    "A path counts as seen by the tasks when it exists and either every node of\n"
    "the cluster (or of --partition) is this machine, or it is on no node-local\n"
    "place: not under /tmp, /var/tmp, /dev/shm or /run, and not on a memory\n"
    "filesystem (tmpfs, ramfs), since each node has its own of those.\n"
    "PELVOR_FARM_NODE_LOCAL (folders, colon-separated) replaces that list where a\n"
    "site keeps its node-local disks elsewhere.\n"
    "\n"
    "--wait follows the array until it ends and prints one summary: frames\n"
    "rendered, frames skipped as already present, frames missing, each failed\n"
    "task with its Slurm id and the last line of its log, and the command that\n"
    "renders only the frames of the failed tasks. A task failed unless its log\n"
    "ends with its finished line (a task cancelled before it started has none).\n"
    "The exit status is 1 when any task failed. Without --wait the job id is\n"
    "printed at once. Stopping pelvor-farm while it waits leaves the job running.\n"
    "\n"
    "An sbatch argument that starts with '-' goes with '=': --sbatch-arg=--mem=4G.\n"
    "pelvor-farm sets the array, the logs (--output, --error, --open-mode), --chdir\n"
    "and --parsable itself; --sbatch-arg may not set those, --wrap or --wait.\n";

constexpr const char *Program = "pelvor-farm";

// Holds the command line after ParseArgs. The effect options exist only as pelvor-render arguments
// in renderOptions, not as separate fields.
struct FarmOptions {
  std::string input;
  std::string output;
  std::string frames;
  std::vector<std::string> renderOptions;  // pass-through: "--mode", "threshold", ...
  bool threadsGiven = false;
  std::int64_t chunk = 0;                  // 0: the default
  std::int64_t maxParallel = 0;            // 0: no limit
  std::string partition;
  std::string time;
  std::vector<std::string> sbatchArgs;
  std::string logDir = "slurm-logs";
  bool wait = false;
  bool dryRun = false;
};

// Every error travels to main as a ToolError, and main prints it and returns its code. The default
// code is ExitFailure; usage errors pass ExitUsage.
[[noreturn]] void Fail(const std::string &text, int code = rt::ExitFailure) {
  throw rt::ToolError("", text, code);
}

// Relative paths are resolved against this process's current folder and then normalised, so
// "/x/a/./b/../c" becomes "/x/a/c" and the paths given to the tasks no longer depend on a working
// folder.
std::string Absolute(const std::string &text) {
  if (text.empty()) return text;
  std::error_code ec;
  std::string out = fs::absolute(fs::path(text), ec).lexically_normal().string();
  if (ec) Fail(text + ": cannot make the path absolute: " + ec.message());
  // A '/'-ended output names a folder; keep the slash.
  if (text.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

// ---- Where the tasks run ----------------------------------------------------

bool IsLocalAddress(const std::string &host, const std::string &address) {
  // The buffer starts zeroed and one byte is held back, so the name ends in a zero even when
  // gethostname truncates it.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  const std::string self(name);
  // Host names are compared up to the first dot, so a node's fully qualified name matches this
  // machine's short name.
  const auto shortName = [](const std::string &h) { return h.substr(0, h.find('.')); };
  return address == "127.0.0.1" || address == "::1" || address == "localhost" ||
         (!host.empty() && shortName(host) == shortName(self));
}

// Whether every node that may run the tasks is this machine; false when
// Slurm cannot say.
bool ClusterIsThisMachine(const std::string &partition) {
  const std::string sinfo = farm::FindOnPath("sinfo");
  if (sinfo.empty()) return false;
  // Asks sinfo for header-less lines, one per node, each with two words that the loop below reads
  // as a host name and an address.
  std::vector<std::string> args = {"-h", "-N", "-o", "%n %o"};
  if (!partition.empty()) args.push_back("--partition=" + partition);
  const farm::ProcessResult r = farm::RunProcess(sinfo, args);
  if (!r.started || r.exitCode != 0) return false;
  std::istringstream lines(r.out);
  std::string line;
  int nodes = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string host;
    std::string address;
    // A line without two words is skipped and not counted as a node.
    if (!(words >> host >> address)) continue;
    if (!IsLocalAddress(host, address)) return false;
    ++nodes;
  }
  // A listing with no nodes counts as not local, so the node-local checks still apply.
  return nodes > 0;
}

// The cluster's MaxArraySize (array task ids stay below it), when scontrol
// can tell.
std::optional<std::int64_t> MaxArraySize() {
  const std::string scontrol = farm::FindOnPath("scontrol");
  if (scontrol.empty()) return std::nullopt;
  // The loop looks for the line "MaxArraySize = N". The three-word split needs spaces around the
  // equals sign; without them the line is not recognised and the size is unknown.
  const farm::ProcessResult r = farm::RunProcess(scontrol, {"show", "config"});
  if (!r.started || r.exitCode != 0) return std::nullopt;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, equals, value;
    if (!(words >> name >> equals >> value) || name != "MaxArraySize" || equals != "=") continue;
    // Allowing at most nine digits keeps stoll within range and rejects signs and suffixes; any
    // other value counts as unknown.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoll(value);
  }
  return std::nullopt;
}

// Why a path the tasks use cannot be seen by them on other nodes; empty
// when it can. The node-local places are /tmp, /var/tmp, /dev/shm, /run and
// memory filesystems, or the folders PELVOR_FARM_NODE_LOCAL names
// (colon-separated) where a site keeps its node-local disks elsewhere.
std::string NodeLocalReason(const fs::path &path) {
  std::error_code ec;
  // An existing path is resolved through symbolic links, so a link that points into /tmp is still
  // caught. A path that cannot be resolved is judged as given.
  const fs::path real = fs::canonical(path, ec);
  // The appended slash makes the prefix test match whole components: "/tmpfoo/" does not start
  // with "/tmp/", but "/tmp/" does.
  const std::string text = (ec ? path : real).lexically_normal().string() + "/";
  std::vector<std::string> places = {"/tmp", "/var/tmp", "/dev/shm", "/run"};
  const char *configured = std::getenv("PELVOR_FARM_NODE_LOCAL");
  // When the variable is set at all, it replaces the default list, and the memory filesystem test
  // below is skipped.
  if (configured != nullptr) {
    places.clear();
    std::istringstream list(configured);
    std::string place;
    while (std::getline(list, place, ':')) {
      while (place.size() > 1 && place.back() == '/') place.pop_back();
      if (!place.empty()) places.push_back(place);
    }
  }
  for (const std::string &place : places) {
    // A place of "/" is tested as it is, because "//" would match nothing; every absolute path
    // lies under "/".
    if (text.rfind(place == "/" ? place : place + "/", 0) == 0) {
      return "is under " + place + ", which each node has its own of";
    }
  }
  struct statfs fsInfo {};
  // A statfs failure, for example on a missing path, just skips this test.
  if (configured == nullptr && statfs(path.c_str(), &fsInfo) == 0) {
    const auto type = static_cast<unsigned long>(fsInfo.f_type);
    if (type == TMPFS_MAGIC || type == RAMFS_MAGIC) {
      return "is on a memory filesystem, which each node has its own of";
    }
  }
  return "";
}

// The nearest folder of path that exists (path itself when it does).
fs::path ExistingAncestor(fs::path path) {
  std::error_code ec;
  // Climbs towards the root until something exists. The root is its own parent, which stops the
  // loop, and a relative path can climb all the way to empty. If only /shared/out exists,
  // /shared/out/a/b gives /shared/out.
  while (!path.empty() && !fs::exists(path, ec)) {
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return path;
}

// Existence is checked even when the whole cluster is this machine; only the node-local test is
// skipped in that case.
void CheckVisible(const std::string &what, const fs::path &path, bool clusterIsLocal) {
  std::error_code ec;
  if (!fs::exists(path, ec)) Fail(what + " " + path.string() + ": no such file or folder");
  if (clusterIsLocal) return;
  const std::string reason = NodeLocalReason(path);
  if (!reason.empty()) {
    Fail(what + " " + path.string() + " " + reason +
         ": the tasks on other nodes cannot see it (use a shared filesystem)");
  }
}

// ---- Command line -----------------------------------------------------------

struct Parsed {
  FarmOptions options;
  bool exitNow = false;
  int exitCode = 0;
};

Parsed ParseArgs(int argc, char **argv) {
  Parsed parsed;
  FarmOptions &o = parsed.options;
  CLI::App app(Description, Program);
  app.footer(Footer);
  app.get_formatter()->column_width(26);

  // The effect options are taken as plain text here. Run later has pelvor-render's own parser
  // judge them.
  std::string mode, cyan, magenta, yellow, key, depth, plugin;
  int threads = 0;
  bool quiet = false;
  bool skipExisting = false;
  app.add_option("INPUT", o.input, "Input frame pattern")->type_name("");
  app.add_option("-o,--output", o.output, "Output pattern or folder")->type_name("OUTPUT");
  app.add_option("--frames", o.frames, "Frames: 7, 1-100, 1-100x5, 1-10,20 (default: the inputs present)")
      ->type_name("LIST");
  app.add_option("--mode", mode, "levels or threshold (pelvor-render's)")->type_name("MODE");
  app.add_option("--cyan", cyan, "Cyan black:white levels")->type_name("B:W");
  app.add_option("--magenta", magenta, "Magenta black:white levels")->type_name("B:W");
  app.add_option("--yellow", yellow, "Yellow black:white levels")->type_name("B:W");
  app.add_option("--key", key, "Key black:white levels")->type_name("B:W");
  app.add_option("--depth", depth, "Render depth: 8, 16 or float")->type_name("DEPTH");
  auto *threadsOption = app.add_option("--threads", threads, "Threads per task (default: the task's CPUs)")
                            ->type_name("N");
  app.add_option("--plugin", plugin, "Plug-in module for pelvor-render")->type_name("PATH");
  app.add_flag("-q,--quiet", quiet, "Passed to pelvor-render (its summary line stays out of the logs)");
  app.add_flag("--skip-existing", skipExisting, "Always on: tasks render only missing frames");
  app.add_option("--chunk", o.chunk, "Frames per task (default: at least 8, at most 100 tasks)")
      ->type_name("N")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000}).description(""));
  app.add_option("--max-parallel", o.maxParallel, "Tasks running at once (sbatch --array=...%K)")
      ->type_name("K")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000}).description(""));
  app.add_option("--partition", o.partition, "Slurm partition")->type_name("NAME");
  app.add_option("--time", o.time, "Time limit per task (sbatch --time)")->type_name("TIME");
  app.add_option("--sbatch-arg", o.sbatchArgs, "One more sbatch argument (repeatable), e.g. --sbatch-arg=--mem=4G")
      ->type_name("ARG")
      ->allow_extra_args(false);
  app.add_option("--log-dir", o.logDir, "Folder for the tasks' Slurm logs (default ./slurm-logs)")
      ->type_name("DIR");
  app.add_flag("--wait", o.wait, "Wait for the array to end and print a summary");
  app.add_flag("--dry-run", o.dryRun, "Print the sbatch command line and script; submit nothing");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    // Help is printed to stdout, and the program exits with code 0.
    std::fputs(app.help().c_str(), stdout);
    parsed.exitNow = true;
    return parsed;
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "%s: error: %s (see --help)\n", Program, e.what());
    parsed.exitNow = true;
    parsed.exitCode = rt::ExitUsage;
    return parsed;
  }
  // Only options with a non-empty value are passed on, each as a name word followed by its value.
  const auto pass = [&](const char *name, const std::string &value) {
    if (!value.empty()) {
      o.renderOptions.push_back(name);
      o.renderOptions.push_back(value);
    }
  };
  pass("--mode", mode);
  pass("--cyan", cyan);
  pass("--magenta", magenta);
  pass("--yellow", yellow);
  pass("--key", key);
  pass("--depth", depth);
  // count() tells an absent --threads apart from one given as 0, so any explicit value is passed
  // on and threadsGiven is set.
  if (threadsOption->count() > 0) {
    o.threadsGiven = true;
    pass("--threads", std::to_string(threads));
  }
  // The plug-in path is made absolute so that a task does not resolve it against its own working
  // folder.
  if (!plugin.empty()) pass("--plugin", Absolute(plugin));
  if (quiet) o.renderOptions.push_back("--quiet");
  return parsed;
}

// ---- Submitting and waiting -------------------------------------------------

std::string ReadText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file reads as empty text.
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Trim(std::string text) {
  // Only trailing newlines, carriage returns and spaces are removed; leading characters stay.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string OneLine(const std::string &text) {
  std::string out;
  for (char c : Trim(text)) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

struct Outcome {
  bool finished = false;
  std::string state;  // last Slurm state seen; empty: never seen
};

// Follows job's tasks until none is pending or running any more; each
// task's outcome comes from its log, the states only explain failures.
std::vector<Outcome> WaitForArray(const std::string &job, std::int64_t tasks,
                                  const std::string &logFolder) {
  // outcomes has one entry per array task, indexed by task id starting at 0.
  std::vector<Outcome> outcomes(static_cast<std::size_t>(tasks));
  const std::string squeue = farm::FindOnPath("squeue");
  const auto readLogs = [&] {
    bool all = true;
    for (std::int64_t t = 0; t < tasks; ++t) {
      Outcome &o = outcomes[static_cast<std::size_t>(t)];
      if (!o.finished) {
        // Once a task's log ends with its finished line, the task counts as finished for good and
        // its log is not read again.
        o.finished = farm::LastLine(ReadText(farm::LogPath(logFolder, job, t))) == farm::FinishedLine(t);
      }
      all = all && o.finished;
    }
    return all;
  };
  // The poll delay starts at 200 ms and grows by half each round up to 2 s: 200, 300, 450, 675,
  // 1012, 1518, then 2000 ms.
  auto delay = std::chrono::milliseconds(200);
  const auto maxDelay = std::chrono::milliseconds(2000);
  // A zero time point means squeue is not failing at the moment.
  auto failingSince = std::chrono::steady_clock::time_point{};
  for (;;) {
    // Logs are read first, so an array whose tasks have all finished returns without calling
    // squeue.
    if (readLogs()) return outcomes;
    const farm::ProcessResult r =
        farm::RunProcess(squeue, {"-h", "-r", "-t", "all", "-j", job, "-o", "%K %T"});
    if (r.started && r.exitCode == 0) {
      failingSince = {};
      bool active = false;
      std::vector<bool> listed(outcomes.size(), false);
      for (const farm::TaskState &s : farm::ParseTaskStates(r.out)) {
        // Ids outside 0 to tasks - 1 are ignored, so they cannot index past outcomes.
        if (s.task < 0 || s.task >= tasks) continue;
        outcomes[static_cast<std::size_t>(s.task)].state = s.state;
        listed[static_cast<std::size_t>(s.task)] = true;
        active = active || !farm::FinalState(s.state);
      }
      // A pending task cancelled leaves the list at once, with no final state.
      for (std::size_t t = 0; t < outcomes.size(); ++t) {
        // With its state cleared, the task is reported from its log in the summary, or as
        // cancelled before it started if it has no log.
        if (!listed[t] && !farm::FinalState(outcomes[t].state)) outcomes[t].state.clear();
      }
      // The wait ends when no listed task is in a non-final state; tasks missing from the list do
      // not keep it going.
      if (!active) break;
    } else if (r.started && r.err.find("Invalid job id") != std::string::npos) {
      break;  // the job has ended and left the controller's memory
    } else {
      const auto now = std::chrono::steady_clock::now();
      if (failingSince == std::chrono::steady_clock::time_point{}) failingSince = now;
      // squeue may fail for up to two minutes in a row; any success resets that clock.
      if (now - failingSince > std::chrono::minutes(2)) {
        Fail("cannot follow job " + job + ": squeue: " + OneLine(r.err.empty() ? "failed" : r.err));
      }
    }
    std::this_thread::sleep_for(delay);
    delay = std::min(maxDelay, delay * 3 / 2);
  }
  // One more read catches logs that were completed between the last read and the final squeue.
  readLogs();
  return outcomes;
}

int Run(const FarmOptions &given) {
  // The options are copied so the paths can be made absolute.
  FarmOptions o = given;
  if (o.input.empty()) Fail("no INPUT given (see --help)", rt::ExitUsage);
  if (o.output.empty()) Fail(o.input + ": no output given (-o OUTPUT)", rt::ExitUsage);
  o.input = Absolute(o.input);
  o.output = Absolute(o.output);
  o.logDir = Absolute(o.logDir);
  // The array, its logs and the job id's form are pelvor-farm's to set: the
  // outcome of each task is read from the log where it put it.
  for (const std::string &arg : o.sbatchArgs) {
    const std::string name = arg.substr(0, arg.find('='));
    for (const char *own : {"-a", "--array", "-o", "--output", "-e", "--error", "-D", "--chdir", "--wrap",
                            "--parsable", "--open-mode", "-W", "--wait"}) {
      const std::string ownName(own);
      // A two-character option counts as soon as the argument starts with it, so "-a5" and "-obar"
      // are refused as well as "-a=5". A long option must match everything before the first '='.
      const bool shortWithValue = ownName.size() == 2 && arg.rfind(ownName, 0) == 0;
      if (name == ownName || shortWithValue) {
        Fail("--sbatch-arg " + arg + ": pelvor-farm sets " + ownName + " itself", rt::ExitUsage);
      }
    }
  }

  // The renderer's own parser decides whether its arguments are right.
  std::vector<std::string> renderArgs = {o.input, "-o", o.output};
  renderArgs.insert(renderArgs.end(), o.renderOptions.begin(), o.renderOptions.end());
  {
    std::vector<std::string> words = {"pelvor-render"};
    words.insert(words.end(), renderArgs.begin(), renderArgs.end());
    if (!o.frames.empty()) {
      words.push_back("--frames");
      words.push_back(o.frames);
    }
    std::vector<const char *> argv;
    // The argv pointers point into words, which lives until the parse in this block has finished.
    for (const std::string &w : words) argv.push_back(w.c_str());
    const rt::ParsedCommandLine parsed =
        rt::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (parsed.exitNow) Fail(parsed.err.empty() ? "bad pelvor-render arguments" : parsed.err, parsed.exitCode);
  }
  const auto pattern = rt::ParseFramePattern("INPUT", o.input);
  if (!pattern) Fail(o.input + ": pelvor-farm renders sequences: INPUT must be a frame pattern", rt::ExitUsage);

  // Without --frames, the frames are those whose inputs exist now. A list that was given is
  // checked for missing inputs just below.
  const std::vector<std::int64_t> frames =
      o.frames.empty() ? rt::FindFrames(*pattern) : rt::ParseFrameList(o.frames);
  if (frames.empty()) Fail(o.input + ": no files match this frame pattern");
  std::vector<std::int64_t> missing;
  for (std::int64_t f : frames) {
    std::error_code ec;
    // Every input is checked, so all missing frames are reported in a single message.
    if (!fs::is_regular_file(pattern->pathOf(f), ec)) missing.push_back(f);
  }
  if (!missing.empty()) {
    Fail(o.input + ": " + std::to_string(missing.size()) + " of " + std::to_string(frames.size()) +
         " inputs missing, frames " + farm::FrameListText(missing) + " (first: " +
         pattern->pathOf(missing.front()).string() + ")");
  }
  const std::string frameText = farm::FrameListText(frames);

  rt::Options renderOptions;
  renderOptions.input = o.input;
  renderOptions.output = o.output;
  renderOptions.frames = frameText;
  // PlanTasks supplies the FrameTasks whose output paths are used by the visibility checks, the
  // before-and-after counts and the summary.
  const std::vector<rt::FrameTask> tasks = rt::PlanTasks(renderOptions);

  const fs::path renderer = rt::ProgramFolder() / "pelvor-render";
  if (farm::FindOnPath(renderer.string()).empty()) {
    Fail(renderer.string() + ": pelvor-render is not beside pelvor-farm");
  }
  const std::string sbatch = farm::FindOnPath("sbatch");
  // A dry run needs no sbatch; if it is missing, the dry run prints "sbatch" in its place.
  if (sbatch.empty() && !o.dryRun) Fail("sbatch is not on PATH: is this a Slurm submit host?");
  if (o.wait && !o.dryRun && farm::FindOnPath("squeue").empty()) {
    Fail("squeue is not on PATH: --wait needs it");
  }

  const auto frameCount = static_cast<std::int64_t>(frames.size());
  const std::int64_t chunk = o.chunk > 0 ? o.chunk : farm::DefaultChunk(frameCount);
  // Ceiling division: 400 frames in chunks of 20 make 20 tasks, and 401 frames would make 21.
  const std::int64_t taskCount = (frameCount + chunk - 1) / chunk;
  // Task ids run from 0 to taskCount - 1, so taskCount equal to MaxArraySize still fits, and an
  // unknown or zero size skips the check. The suggested chunk is the ceiling of frames over
  // MaxArraySize: 400 frames with MaxArraySize 100 gives --chunk 4.
  if (const auto maxArray = MaxArraySize(); maxArray && *maxArray > 0 && taskCount > *maxArray) {
    Fail(std::to_string(taskCount) + " tasks, but this cluster's arrays hold at most " + std::to_string(*maxArray) +
         " (MaxArraySize): use --chunk " + std::to_string((frameCount + *maxArray - 1) / *maxArray) + " or more");
  }

  // Everything the tasks use must be where they can see it. Folders still to
  // be made are judged by the nearest folder above them that exists, so that
  // nothing is made before every check has passed.
  const bool local = ClusterIsThisMachine(o.partition);
  CheckVisible("input", pattern->folder, local);
  std::set<fs::path> outputFolders;
  // A set is used so each output folder is checked once, however many frames it holds.
  for (const rt::FrameTask &t : tasks) outputFolders.insert(t.output.parent_path());
  for (const fs::path &folder : outputFolders) CheckVisible("output folder", ExistingAncestor(folder), local);
  CheckVisible("pelvor-render", renderer, local);
  // The options are walked as name-value pairs; the value after --plugin was already made absolute
  // in ParseArgs.
  for (std::size_t i = 0; i + 1 < o.renderOptions.size(); ++i) {
    if (o.renderOptions[i] == "--plugin") CheckVisible("plug-in", o.renderOptions[i + 1], local);
  }
  CheckVisible("log folder", ExistingAncestor(o.logDir), local);

  // The renderer's own checks of the outputs (folders, inputs overwritten,
  // ...); they make a '/'-ended -o folder, which a dry run leaves unmade.
  std::error_code folderError;
  // In a dry run, the renderer's checks are skipped only when -o is a '/'-ended folder that does
  // not exist yet, because those checks would create it. o.output is not empty here, so back() is
  // valid.
  if (!o.dryRun || o.output.back() != '/' || fs::is_directory(o.output, folderError)) {
    rt::CheckTasks(tasks, renderOptions);
  }
  if (!o.dryRun) {
    std::error_code ec;
    // The log folder is made only after every check has passed, and only for a real submission.
    fs::create_directories(o.logDir, ec);
    if (ec) Fail(o.logDir + ": cannot make the log folder: " + ec.message());
  }

  farm::BatchPlan plan;
  plan.renderer = renderer.string();
  plan.renderArgs = renderArgs;
  plan.threadsGiven = o.threadsGiven;
  plan.chunks = farm::SplitChunks(frames, chunk);
  farm::SubmitSettings submit;
  submit.logFolder = o.logDir;
  // The array size follows the chunk count, so task t renders plan.chunks[t]; the failure summary
  // depends on that.
  submit.tasks = static_cast<std::int64_t>(plan.chunks.size());
  if (o.maxParallel > 0) submit.maxParallel = o.maxParallel;
  submit.partition = o.partition;
  submit.time = o.time;
  submit.extra = o.sbatchArgs;
  const std::string script = farm::BatchScript(plan);
  const std::vector<std::string> sbatchArgs = farm::SbatchArgs(submit);

  if (o.dryRun) {
    std::vector<std::string> command = {sbatch.empty() ? "sbatch" : sbatch};
    command.insert(command.end(), sbatchArgs.begin(), sbatchArgs.end());
    std::printf("# %lld tasks of up to %lld frames, frames %s; the script goes to sbatch's stdin:\n",
                static_cast<long long>(submit.tasks), static_cast<long long>(chunk), frameText.c_str());
    // A quoted here-document keeps the shell from expanding anything inside the printed script.
    std::printf("%s <<'PELVOR_FARM_SCRIPT'\n%sPELVOR_FARM_SCRIPT\n", farm::ShellJoin(command).c_str(),
                script.c_str());
    return rt::ExitOk;
  }

  // Which outputs exist before submission decides, after the array ends, whether a frame counts as
  // skipped or as rendered.
  std::vector<bool> presentBefore;
  for (const rt::FrameTask &t : tasks) {
    std::error_code ec;
    presentBefore.push_back(fs::exists(t.output, ec));
  }

  // The batch script goes to sbatch on its standard input.
  const farm::ProcessResult submitted = farm::RunProcess(sbatch, sbatchArgs, script);
  if (!submitted.started) Fail("sbatch: " + OneLine(submitted.err));
  if (submitted.exitCode != 0) {
    Fail("sbatch refused the job: " + OneLine(submitted.err.empty() ? submitted.out : submitted.err));
  }
  // The job id is whatever comes before the first ';', trimmed, and it must be all digits.
  const std::string job = Trim(submitted.out.substr(0, submitted.out.find(';')));
  if (job.empty() || job.find_first_not_of("0123456789") != std::string::npos) {
    Fail("sbatch gave no job id: " + OneLine(submitted.out));
  }
  std::printf("submitted job %s: %lld task%s of up to %lld frames, frames %s; logs in %s\n", job.c_str(),
              static_cast<long long>(submit.tasks), submit.tasks == 1 ? "" : "s", static_cast<long long>(chunk),
              frameText.c_str(), o.logDir.c_str());
  std::fflush(stdout);
  if (!o.wait) return rt::ExitOk;

  const std::vector<Outcome> outcomes = WaitForArray(job, submit.tasks, o.logDir);

  std::int64_t rendered = 0, skipped = 0;
  std::vector<std::int64_t> missingAfter;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    std::error_code ec;
    const bool present = fs::exists(tasks[i].output, ec);
    // A frame that existed before counts as skipped even if a task rewrote it. One that was
    // missing before and exists now counts as rendered.
    if (presentBefore[i]) ++skipped;
    else if (present) ++rendered;
    else missingAfter.push_back(tasks[i].frame);
  }
  std::vector<std::int64_t> failedFrames;
  std::ostringstream failures;
  std::int64_t failedTasks = 0;
  for (std::int64_t t = 0; t < submit.tasks; ++t) {
    const Outcome &out = outcomes[static_cast<std::size_t>(t)];
    // An unfinished task adds its whole chunk to the rerun list, including frames it may already
    // have rendered.
    if (out.finished) continue;
    ++failedTasks;
    const auto &chunkFrames = plan.chunks[static_cast<std::size_t>(t)];
    failedFrames.insert(failedFrames.end(), chunkFrames.begin(), chunkFrames.end());
    const std::string log = farm::LogPath(o.logDir, job, t);
    std::error_code ec;
    const bool hasLog = fs::exists(log, ec);
    const std::string last = hasLog ? farm::LastLine(ReadText(log)) : "";
    // The last Slurm state seen explains the failure when there is one. Otherwise the text depends
    // on whether a log exists.
    failures << "  task " << job << "_" << t << " (frames " << farm::FrameListText(chunkFrames)
             << "): " << (out.state.empty() ? (hasLog ? "ended unfinished" : "cancelled before it started") : out.state)
             << "; "
             << (hasLog ? "last log line: " + (last.empty() ? std::string("(empty)") : last) + " (" + log + ")"
                        : std::string("no log"))
             << "\n";
  }
  std::printf("job %s ended: %lld frames rendered, %lld skipped as already present, %lld missing\n",
              job.c_str(), static_cast<long long>(rendered), static_cast<long long>(skipped),
              static_cast<long long>(missingAfter.size()));
  if (failedTasks == 0) {
    std::printf("all %lld tasks finished\n", static_cast<long long>(submit.tasks));
    return rt::ExitOk;
  }
  std::printf("%lld of %lld tasks failed:\n%s", static_cast<long long>(failedTasks),
              static_cast<long long>(submit.tasks), failures.str().c_str());
  // The rerun command repeats this run's settings with only the failed frames and the same chunk,
  // and adds --wait. INPUT, -o and --log-dir are already absolute.
  std::vector<std::string> rerun = {(rt::ProgramFolder() / Program).string(), o.input, "-o", o.output};
  rerun.insert(rerun.end(), o.renderOptions.begin(), o.renderOptions.end());
  rerun.insert(rerun.end(), {"--frames", farm::FrameListText(failedFrames), "--chunk", std::to_string(chunk)});
  if (o.maxParallel > 0) rerun.insert(rerun.end(), {"--max-parallel", std::to_string(o.maxParallel)});
  if (!o.partition.empty()) rerun.insert(rerun.end(), {"--partition", o.partition});
  if (!o.time.empty()) rerun.insert(rerun.end(), {"--time", o.time});
  for (const std::string &a : o.sbatchArgs) rerun.push_back("--sbatch-arg=" + a);
  rerun.insert(rerun.end(), {"--log-dir", o.logDir, "--wait"});
  std::printf("rerun the failed tasks' frames (finished frames are skipped) with:\n  %s\n",
              farm::ShellJoin(rerun).c_str());
  return rt::ExitFailure;
}

}  // namespace

int main(int argc, char **argv) {
  // A program that stops reading its input must not end this one.
  std::signal(SIGPIPE, SIG_IGN);
  const Parsed parsed = ParseArgs(argc, argv);
  if (parsed.exitNow) return parsed.exitCode;
  try {
    return Run(parsed.options);
  } catch (const rt::ToolError &e) {
    // stdout is flushed first so the error line comes after any output already printed.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error: %s\n", Program, e.what());
    return e.exitCode();
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: error: %s\n", Program, e.what());
  }
  return rt::ExitFailure;
}
