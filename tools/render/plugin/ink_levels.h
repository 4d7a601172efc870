// The effect's settings as the command line gives them: the mode and the
// black:white levels of the four inks, 0..255 each.
#pragma once

#include <cstdint>
#include <string>

namespace pelvor::rendertool {

// Popup values of the Mode parameter: choices count from 1.
enum class LevelsMode : std::int32_t { Levels = 1, Threshold = 2 };

struct InkLevels {
  std::int32_t black = 0;
  std::int32_t white = 255;
  bool operator==(const InkLevels &) const = default;
};

struct EffectSettings {
  LevelsMode mode = LevelsMode::Levels;
  InkLevels cyan, magenta, yellow, key;
  bool operator==(const EffectSettings &) const = default;
};

// Parses "B:W" with B and W whole numbers 0..255 (black may exceed white).
// Throws a usage ToolError naming option on anything else.
InkLevels ParseInkLevels(const std::string &option, const std::string &text);

// "levels" or "threshold" (any letter case).
LevelsMode ParseMode(const std::string &text);

std::string ModeName(LevelsMode mode);

}  // namespace pelvor::rendertool
