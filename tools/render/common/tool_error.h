// ToolError: a failure that ends a run of pelvor-render. Its text is one line
// that names the file (or option) and the cause; main prints it after
// "pelvor-render: error: " and exits with the error's code.
#pragma once

#include <stdexcept>
#include <string>

namespace pelvor::rendertool {

enum ExitCode : int {
  ExitOk = 0,
  ExitFailure = 1,  // a file, the plug-in or the host failed
  ExitUsage = 2     // a bad option or option value
};

class ToolError : public std::runtime_error {
 public:
  ToolError(const std::string &subject, const std::string &cause, int exitCode = ExitFailure)
      : std::runtime_error(subject.empty() ? cause : subject + ": " + cause),
        exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// A usage error: a bad option value; exit code 2.
inline ToolError UsageError(const std::string &subject, const std::string &cause) {
  return ToolError(subject, cause, ExitUsage);
}

}  // namespace pelvor::rendertool
