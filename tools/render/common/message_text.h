// Text that reaches the terminal from a library or a file: one printable
// line of bounded length, each cause said once.
#pragma once

#include <cstddef>
#include <string>

namespace pelvor::rendertool {

// The longest message line, in bytes, before "..." ends it.
inline constexpr std::size_t MessageLimit = 300;

// text as one line: line breaks become "; ", tabs and other control bytes
// spaces, bytes outside printable ASCII '?' (a file's raw bytes may sit in a
// library's text); runs of spaces collapse; a "; "- or ": "-separated part
// that repeats an earlier one is dropped; over limit bytes it is cut at
// limit - 3 and "..." added.
std::string CleanMessage(const std::string &text, std::size_t limit = MessageLimit);

// "pelvor-render: error: TEXT" on standard error, TEXT cleaned as above.
void PrintErrorLine(const std::string &text);

}  // namespace pelvor::rendertool
