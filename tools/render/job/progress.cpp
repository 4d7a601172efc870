/*
 * Draws a one-line progress bar on standard error by rewriting it in place after a carriage
 * return, and blanks that line again in finish or the destructor.
 */
#include "tools/render/job/progress.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace pelvor::rendertool {

namespace {
constexpr int BarWidth = 30;
constexpr std::size_t LabelWidth = 40;
}  // namespace

ProgressBar::ProgressBar(bool enabled, std::int64_t total, std::string unit)
    : active_(enabled && total > 0 && stderrIsTerminal()),
      total_(std::max<std::int64_t>(total, 1)),
      unit_(std::move(unit)) {}

ProgressBar::~ProgressBar() { finish(); }

bool ProgressBar::stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ProgressBar::update(std::int64_t done, const std::string &label) {
  if (!active_) return;
  done = std::clamp<std::int64_t>(done, 0, total_);
  // For example, 12 of 40 done gives 12 * 30 / 40 = 9 filled marks.
  const auto filled = static_cast<int>(done * BarWidth / total_);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(BarWidth - filled), '.');
  std::string shown = label;
  // A long label keeps its tail: three dots and then the last 37 characters, which is 40
  // characters in all.
  if (shown.size() > LabelWidth) shown = "..." + shown.substr(shown.size() - (LabelWidth - 3));
  std::fprintf(stderr, "\r[%s] %lld/%lld %s  %-*s", bar.c_str(), static_cast<long long>(done),
               static_cast<long long>(total_), unit_.c_str(), static_cast<int>(LabelWidth),
               shown.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%*s\r", BarWidth + static_cast<int>(LabelWidth) + 40, "");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace pelvor::rendertool
