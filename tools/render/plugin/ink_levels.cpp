/*
 * Turns command-line text into effect settings: a BLACK:WHITE level pair for one ink, the mode
 * from its name, and the mode back to its name. Bad input throws a UsageError that names the
 * option.
 */
#include "tools/render/plugin/ink_levels.h"

#include "tools/render/common/tool_error.h"

#include <algorithm>
#include <cctype>

namespace pelvor::rendertool {

namespace {

// A level: 1 to 3 decimal digits, value 0..255.
bool ParseLevel(const std::string &text, std::int32_t &value) {
  // At most three digits keeps v at 999 or less, so the sum cannot overflow; the check below then
  // rejects 256 to 999.
  if (text.empty() || text.size() > 3) return false;
  std::int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return false;
  value = v;
  return true;
}

}  // namespace

InkLevels ParseInkLevels(const std::string &option, const std::string &text) {
  // Only the first colon splits, so "1:2:3" gives "2:3" as white, which fails on its colon.
  const auto colon = text.find(':');
  InkLevels levels;
  if (colon == std::string::npos || !ParseLevel(text.substr(0, colon), levels.black) ||
      !ParseLevel(text.substr(colon + 1), levels.white)) {
    throw UsageError(option, "expected BLACK:WHITE with whole numbers 0..255, got '" + text + "'");
  }
  return levels;
}

LevelsMode ParseMode(const std::string &text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "levels") return LevelsMode::Levels;
  if (lower == "threshold") return LevelsMode::Threshold;
  throw UsageError("--mode", "expected levels or threshold, got '" + text + "'");
}

std::string ModeName(LevelsMode mode) {
  return mode == LevelsMode::Levels ? "levels" : "threshold";
}

}  // namespace pelvor::rendertool
