/*
 * Helpers that edit a copy of the module's bytes in place and re-read it with ParseImage on every
 * call, so they keep no state between calls. FindBytes locates a byte pattern for the tests'
 * textual edits. AddSecondExport appends new export tables in the export section's slack and
 * repoints the headers at them. RefreshCheckSum is meant to run after an edit, so that only the
 * fault under test is reported.
 */
#include "tests/windows/module_edits.h"

#include <algorithm>
#include <utility>

#include "tools/pe/pe_image.h"
#include "tools/pe/pe_patch.h"

namespace pelvor::pe::testing {

// A start past the end is clamped to the size, so the search finds nothing and npos comes back.
// Each char is cast to uint8_t before comparing, so bytes above 0x7f match whether or not char is
// signed.
size_t FindBytes(const std::vector<uint8_t> &file, const std::string &bytes, size_t from) {
  const auto begin = file.begin() + static_cast<std::ptrdiff_t>(std::min(from, file.size()));
  const auto it = std::search(begin, file.end(), bytes.begin(), bytes.end(),
                              [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  return it == file.end() ? std::string::npos : static_cast<size_t>(it - file.begin());
}

// An image that fails to parse, or whose stored checksum is 0, is left as it is.
void RefreshCheckSum(std::vector<uint8_t> &file) {
  const ParseResult parsed = ParseImage(file);
  if (!parsed.image || parsed.image->checkSum == 0) return;
  PutU32(file, parsed.image->checkSumOffset, ComputeCheckSum(file, parsed.image->checkSumOffset));
}

// directories[0] is the export data directory, and 40 bytes is the size of the export directory
// that RvaToOffset must find inside the file.
std::string AddSecondExport(std::vector<uint8_t> &file, const std::string &name) {
  const ParseResult parsed = ParseImage(file);
  if (!parsed.image) return parsed.error;
  const Image &im = *parsed.image;
  const Directory &dir = im.directories[0];
  if (im.exports.size() != 1) return "the module should start with one export";
  const auto holds = [&](const Section &s) {
    return dir.rva >= s.virtualAddress && dir.rva - s.virtualAddress < s.virtualSize;
  };
  const auto section = std::find_if(im.sections.begin(), im.sections.end(), holds);
  if (section == im.sections.end()) return "no section holds the export directory";
  const Section &s = *section;
  const auto directory = RvaToOffset(im, dir.rva, 40, file.size());
  if (!directory) return "export directory outside the file";

  // The existing name's address, from its file offset in the same section.
  const Export &first = im.exports[0];
  // The name's RVA comes from its distance into the section's raw data, which holds only while
  // that distance is within the virtual size.
  if (first.nameOffset < s.rawOffset || first.nameOffset - s.rawOffset >= s.virtualSize)
    return "the export name lies outside the export section";
  const auto firstNameRva = static_cast<uint32_t>(s.virtualAddress + (first.nameOffset - s.rawOffset));

  // New tables after the section's used bytes: addresses, names, ordinals, text.
  const uint32_t used = (s.virtualSize + 3u) & ~3u;
  const uint32_t addresses = s.virtualAddress + used;
  const uint32_t names = addresses + 8;
  const uint32_t ordinals = names + 8;
  const uint32_t text = ordinals + 4;
  const auto end = static_cast<uint32_t>(text + name.size() + 1);
  if (end - s.virtualAddress > s.rawSize) return "no room in the export section's padding";
  for (const Section &other : im.sections)
    if (other.virtualAddress > s.virtualAddress && end > other.virtualAddress)
      return "the export section would run into the next one";
  const auto at = [&](uint32_t rva) { return size_t{s.rawOffset} + (rva - s.virtualAddress); };

  // Name pointers are sorted by name; each ordinal indexes the address table.
  std::pair<uint32_t, uint16_t> sorted[2] = {{firstNameRva, 0}, {text, 1}};
  if (name < first.name) std::swap(sorted[0], sorted[1]);
  PutU32(file, at(addresses), first.rva);
  PutU32(file, at(addresses) + 4, first.rva);
  for (size_t i = 0; i < 2; ++i) {
    PutU32(file, at(names) + 4 * i, sorted[i].first);
    file.at(at(ordinals) + 2 * i) = static_cast<uint8_t>(sorted[i].second);
    file.at(at(ordinals) + 2 * i + 1) = 0;
  }
  for (size_t i = 0; i <= name.size(); ++i)
    file.at(at(text) + i) = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;

  PutU32(file, *directory + 20, 2);  // NumberOfFunctions
  PutU32(file, *directory + 24, 2);  // NumberOfNames
  // Export directory fields 28, 32 and 36 take the RVAs of the new address, name-pointer and
  // ordinal tables. The old tables stay in the file but are no longer referenced.
  PutU32(file, *directory + 28, addresses);
  PutU32(file, *directory + 32, names);
  PutU32(file, *directory + 36, ordinals);
  PutU32(file, dir.entryOffset + 4, end - dir.rva);                // directory size
  PutU32(file, s.headerOffset + 8, end - s.virtualAddress);        // section VirtualSize
  return {};
}

}  // namespace pelvor::pe::testing
