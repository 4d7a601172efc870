/*
 * Helpers for the farm tests. Scratch makes a uniquely named folder and removes it with everything
 * in it when destroyed. RunProgram starts a program with stdin read from /dev/null and stdout and
 * stderr written to files in a Scratch of its own. It waits for the program to end, then returns
 * the exit code and both texts. The program gets the current environment, with the listed
 * variables replaced or added.
 */
#include "tests/farm/farm_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace pelvor::farmtest {

namespace fs = std::filesystem;

namespace {
// Shared by every Scratch. Together with the process id it keeps folder names apart within one run
// and between test processes; being atomic, it also does so across threads.
std::atomic<int> g_count{0};
}

Scratch::Scratch(const std::string &name, const fs::path &base) {
  const fs::path root = base.empty() ? fs::path(::testing::TempDir()) : base;
  path_ = root / ("pelvor-farm-test-" + std::to_string(getpid()) + "-" + std::to_string(g_count++) + "-" + name);
  // Clears anything left under the same name by an earlier run, so each Scratch starts empty.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

Scratch::~Scratch() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

void WriteExecutable(const fs::path &file, const std::string &text) {
  {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }
  // Owner read, write and execute; group read and execute; so bash and the farm tool can run the
  // script.
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string ReadText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ProcessResult RunProgram(const std::vector<std::string> &args, const std::vector<std::string> &environment,
                  const fs::path &cwd) {
  Scratch capture("capture");
  const fs::path outFile = capture.path() / "stdout";
  const fs::path errFile = capture.path() / "stderr";
  // Copied because argv needs non-const char pointers that stay valid until posix_spawn returns.
  std::vector<std::string> argStrings = args;
  std::vector<char *> argv;
  for (std::string &a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  const auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    // An inherited entry is dropped when any given NAME=VALUE has the same name; the given entries
    // are then appended, so PATH=x replaces the inherited PATH.
    for (const std::string &x : environment) replaced = replaced || nameOf(x) == nameOf(entry);
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), environment.begin(), environment.end());
  std::vector<char *> envp;
  for (std::string &e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child changes folder; the test process keeps its own working folder.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argStrings[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ProcessResult result;
  // A program killed by a signal is reported as 128 plus the signal number, as a shell reports it.
  // SIGTERM (15) gives 143.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the child has ended, so both files are complete. The capture Scratch deletes
  // them when this function returns.
  result.out = ReadText(outFile);
  result.err = ReadText(errFile);
  return result;
}

}  // namespace pelvor::farmtest
