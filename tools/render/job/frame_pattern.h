// Frame-numbered file names in the styles of oiiotool and printf:
//   shot.####.exr   a run of '#': the frame number zero-padded to as many
//                   digits as there are '#'  (frame 7 -> shot.0007.exr)
//   shot.%04d.exr   printf style: %0Nd pads to N digits, %d does not pad;
//                   "%%" stands for one '%'
// Only the file name part may hold the frame field, and only one field.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelvor::rendertool {

struct FramePattern {
  std::filesystem::path folder;  // may be empty: the current folder
  std::string prefix;            // file name before the frame number
  std::string suffix;            // file name after it
  int width = 0;                 // zero-padded digits; 0 or 1 means no padding

  // The file of one frame.
  std::filesystem::path pathOf(std::int64_t frame) const;
  // The frame number that file name `name` holds, when it fits the pattern:
  // digits only, exactly `width` of them, or more without a leading zero.
  std::optional<std::int64_t> frameOf(const std::string &name) const;
};

// The pattern in text, or none when text holds no frame field. Throws a usage
// ToolError (naming `what`) for two fields or a field outside the file name.
std::optional<FramePattern> ParseFramePattern(const std::string &what, const std::string &text);

// Frame lists: "7", "1-100", "1-100x5" (every fifth), and commas between
// parts ("1-10,20,30-40x2"). Frames are 0..999999999, ranges ascending, at
// most 1000000 frames. The result keeps the order given and drops repeats.
// Throws a usage ToolError.
std::vector<std::int64_t> ParseFrameList(const std::string &text);

// Frames present on disk for a pattern, ascending. Throws a ToolError when the
// folder cannot be listed.
std::vector<std::int64_t> FindFrames(const FramePattern &pattern);

}  // namespace pelvor::rendertool
