/*
 * Turns text from a library or file into one printable line. Printable maps each byte to ASCII,
 * then CleanMessage splits at ';' and ": ", trims each part, skips repeats, and rejoins the parts.
 * For example, "a: b\nb: c" becomes "a: b;b: c", with parts a, b, b (repeated, dropped) and c, and
 * comes out as "a: b; c".
 */
#include "tools/render/common/message_text.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace pelvor::rendertool {

namespace {

// Printable ASCII, line breaks as ';', everything else as ' ' or '?'.
std::string Printable(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // CR and LF both become ';', so a CRLF gives ";;", which the trimming and the empty-part skip
    // reduce to one break.
    if (c == '\n' || c == '\r') {
      out += ';';
    } else if (c == '\t' || c == '\v' || c == '\f') {
      out += ' ';
    } else if (c < 0x20 || c >= 0x7f) {
      // Bytes from 0x7f up, including every byte of a multi-byte UTF-8 character, become '?'.
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == ';')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == ';')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string CleanMessage(const std::string &text, std::size_t limit) {
  const std::string flat = Printable(text);
  // Parts end at ';' (a line) or at ": " (a cause); each is kept once, with
  // the separator that ended it.
  std::vector<std::string_view> seen;
  std::string out;
  std::size_t at = 0;
  while (at < flat.size()) {
    std::size_t end = at;
    std::string_view separator;
    for (; end < flat.size(); ++end) {
      if (flat[end] == ';') {
        separator = "; ";
        break;
      }
      // A colon counts only when a space follows, so "12:30" stays inside one part.
      if (flat[end] == ':' && end + 1 < flat.size() && flat[end + 1] == ' ') {
        separator = ": ";
        break;
      }
    }
    const std::string_view part = Trim(std::string_view(flat).substr(at, end - at));
    // The last part has no separator, so at moves to end + 1, past the text, which ends the loop.
    at = end + (separator == ": " ? 2 : 1);
    if (part.empty()) continue;
    bool repeated = false;
    // seen holds views into flat, which lives until the function returns.
    for (const std::string_view &s : seen) repeated = repeated || s == part;
    if (repeated) continue;
    seen.push_back(part);
    if (!out.empty()) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += out.back() == ':' ? " " : "; ";
    }
    // Runs of spaces inside the part collapse to one.
    for (const char c : part) {
      if (c == ' ' && !out.empty() && out.back() == ' ') continue;
      out += c;
    }
    // The colon is added only for a kept part, so a dropped repeat loses its separator with it.
    if (separator == ": ") out += ":";
  }
  while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
  // A limit below 3 leaves the text uncut. With limit 300, a 310-byte line keeps 297 bytes plus
  // "...".
  if (out.size() > limit && limit >= 3) {
    out.resize(limit - 3);
    out += "...";
  }
  return out;
}

void PrintErrorLine(const std::string &text) {
  std::fprintf(stderr, "pelvor-render: error: %s\n", CleanMessage(text).c_str());
}

}  // namespace pelvor::rendertool
