// A one-line progress bar on standard error, redrawn in place:
//   [##########..........]  12/40 frames  shot.0012.exr
// Shown only when enabled (not --quiet) and standard error is a terminal;
// otherwise every call does nothing. Thread-compatible, not thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace pelvor::rendertool {

class ProgressBar {
 public:
  // total: units of work (frames, or bands of a large frame); unit: their name.
  ProgressBar(bool enabled, std::int64_t total, std::string unit);
  ~ProgressBar();
  ProgressBar(const ProgressBar &) = delete;
  ProgressBar &operator=(const ProgressBar &) = delete;

  bool active() const { return active_; }
  void update(std::int64_t done, const std::string &label);
  // Clears the line so that later output starts clean.
  void finish();

  // Whether standard error is a terminal.
  static bool stderrIsTerminal();

 private:
  bool active_;
  std::int64_t total_;
  std::string unit_;
  bool drawn_ = false;
};

}  // namespace pelvor::rendertool
