/*
 * Converts between frame numbers and file names and parses frame lists. ParseFramePattern splits a
 * name into folder, prefix, padding width and suffix; pathOf formats a frame with them, and
 * frameOf inverts pathOf by formatting the parsed number again and comparing names. ParseFrameList
 * expands numbers and stepped ranges in the order given, and FindFrames lists a folder and keeps
 * the names frameOf accepts.
 */
#include "tools/render/job/frame_pattern.h"

#include "tools/render/common/tool_error.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

// Nine nines, the largest number ParseNumber can return under its 9-digit limit.
constexpr std::int64_t MaxFrame = 999999999;
constexpr std::size_t MaxFrameCount = 1000000;  // frames in one job

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number of at most 9 digits.
std::optional<std::int64_t> ParseNumber(const std::string &text) {
  // At most 9 digits keeps v below 10^9, and only digits pass, so signs, spaces and "" are
  // refused.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Empty parts are kept: "1,,2" gives "1", "", "2", so ParseFrameList refuses the empty one instead
// of skipping it.
std::vector<std::string> Split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

fs::path FramePattern::pathOf(std::int64_t frame) const {
  std::string digits = std::to_string(frame);
  // Only short numbers are padded: width 4 turns 7 into "0007", while 12345 stays whole.
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return folder / (prefix + digits + suffix);
}

std::optional<std::int64_t> FramePattern::frameOf(const std::string &name) const {
  // The name must hold at least one character between prefix and suffix.
  if (name.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto value = ParseNumber(digits);
  if (!value) return std::nullopt;
  // Exactly as pathOf would write this frame, so each file maps to one frame.
  if (pathOf(*value).filename().string() != name) return std::nullopt;
  return value;
}

std::optional<FramePattern> ParseFramePattern(const std::string &what, const std::string &text) {
  const fs::path path(text);
  const std::string name = path.filename().string();
  const std::string folderText = path.parent_path().string();
  // A "%%" pair is literal and skipped; any other '%', even one at the very end, and any '#' count
  // as a field.
  const auto hasField = [](const std::string &s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '#') return true;
      if (s[i] == '%') {
        if (i + 1 < s.size() && s[i + 1] == '%') {
          ++i;
          continue;
        }
        return true;
      }
    }
    return false;
  };
  if (hasField(folderText)) {
    throw UsageError(what, "a frame number field may only stand in the file name: " + text);
  }
  FramePattern pattern;
  pattern.folder = path.parent_path();
  bool found = false;
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    // Outside a field, "%%" becomes one literal '%' in the prefix or suffix.
    if (c == '%' && i + 1 < name.size() && name[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    if (c != '#' && c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (found) throw UsageError(what, "more than one frame number field in " + text);
    found = true;
    pattern.prefix = out;
    out.clear();
    if (c == '#') {
      std::size_t j = i;
      while (j < name.size() && name[j] == '#') ++j;
      pattern.width = static_cast<int>(j - i);
      i = j;
    } else {
      // %d or %0Nd, N one digit 1..9.
      std::size_t j = i + 1;
      int width = 0;
      // "%04d" gives width 4; "%4d", "%00d" and "%010d" all lack a 'd' where one is expected and
      // are refused.
      if (j + 1 < name.size() && name[j] == '0' && IsDigit(name[j + 1]) && name[j + 1] != '0') {
        width = name[j + 1] - '0';
        j += 2;
      }
      if (j >= name.size() || name[j] != 'd') {
        throw UsageError(what, "expected %d or %0Nd (N 1..9) in " + text);
      }
      pattern.width = width;
      i = j + 1;
    }
  }
  // Without a field the text is a plain file name and no pattern is returned.
  if (!found) return std::nullopt;
  // Only a '#' run can exceed 9 here, since the printf form allows a single digit.
  if (pattern.width > 9) throw UsageError(what, "at most 9 frame digits in " + text);
  pattern.suffix = out;
  return pattern;
}

std::vector<std::int64_t> ParseFrameList(const std::string &text) {
  const auto bad = [&](const std::string &why) {
    return UsageError("--frames", why + " in '" + text + "'");
  };
  std::vector<std::int64_t> frames;
  std::set<std::int64_t> seen;
  for (const std::string &part : Split(text, ',')) {
    std::string range = part;
    std::int64_t step = 1;
    // The part splits at its first 'x': "1-100x5" gives step 5 over "1-100".
    if (const auto x = part.find('x'); x != std::string::npos) {
      const auto s = ParseNumber(part.substr(x + 1));
      if (!s || *s < 1) throw bad("expected a step of 1 or more after 'x'");
      step = *s;
      range = part.substr(0, x);
    }
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (const auto dash = range.find('-'); dash != std::string::npos) {
      // A '-' can only be the separator, since ParseNumber refuses signs; "5-" fails on its empty
      // end.
      const auto a = ParseNumber(range.substr(0, dash));
      const auto b = ParseNumber(range.substr(dash + 1));
      if (!a || !b) throw bad("expected FIRST-LAST with frames 0..999999999");
      if (*a > *b) throw bad("a range must go upward");
      first = *a;
      last = *b;
    } else {
      const auto a = ParseNumber(range);
      if (!a) throw bad("expected a frame 0..999999999, FIRST-LAST or FIRST-LASTxSTEP");
      if (step != 1) throw bad("a step needs a range");
      first = last = *a;
    }
    if (last > MaxFrame) throw bad("frames go up to 999999999");
    for (std::int64_t f = first; f <= last; f += step) {
      // seen drops repeats across parts while frames keeps first-seen order: "5,1-5" gives 5, 1,
      // 2, 3, 4.
      if (!seen.insert(f).second) continue;
      // Repeats are skipped before this check, so the limit counts distinct frames only.
      if (frames.size() == MaxFrameCount) throw bad("more than 1000000 frames");
      frames.push_back(f);
    }
  }
  return frames;
}

std::vector<std::int64_t> FindFrames(const FramePattern &pattern) {
  const fs::path folder = pattern.folder.empty() ? fs::path(".") : pattern.folder;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw ToolError(folder.string(), "cannot list folder: " + ec.message());
  std::vector<std::int64_t> frames;
  // increment with an error_code turns a listing error into a ToolError instead of a
  // filesystem_error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw ToolError(folder.string(), "cannot list folder: " + ec.message());
    if (const auto f = pattern.frameOf(it->path().filename().string())) frames.push_back(*f);
  }
  // Directory order is unspecified, so the frames are sorted.
  std::sort(frames.begin(), frames.end());
  return frames;
}

}  // namespace pelvor::rendertool
