// Running Slurm's commands: a program found on PATH, its standard input
// given as text, its standard output and error captured.
#pragma once

#include <string>
#include <vector>

namespace pelvor::farm {

// The program `name` as found in the folders of PATH (an executable regular
// file); empty when there is none. A name with a '/' is taken as it is.
std::string FindOnPath(const std::string &name);

struct ProcessResult {
  bool started = false;  // false: it could not be run at all (error says why)
  int exitCode = -1;     // 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

// Runs program (a path) with args; input goes to its stdin.
ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input = "");

}  // namespace pelvor::farm
