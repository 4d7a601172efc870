// Shared by pelvor-farm's tests: scratch folders and running a program with
// a chosen environment and working folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelvor::farmtest {

// A fresh folder (under `base`, default the test temp folder), removed with
// its contents.
class Scratch {
 public:
  explicit Scratch(const std::string &name, const std::filesystem::path &base = {});
  ~Scratch();
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteExecutable(const std::filesystem::path &file, const std::string &text);
std::string ReadText(const std::filesystem::path &file);

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path) with the environment, where each NAME=VALUE of
// `environment` replaces or adds that variable, in folder `cwd` (when given).
ProcessResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &environment = {},
                  const std::filesystem::path &cwd = {});

}  // namespace pelvor::farmtest
