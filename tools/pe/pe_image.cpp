/*
 * Parses a PE file's headers, section table, export directory, import directory and resource tree
 * into an Image, reading every field through bounds-checked little-endian reads. The stages run in
 * order and stop at the first failure, which is reported as text in place of an image. The later
 * stages turn RVAs into file offsets through RvaToOffset, which needs the sections read by the
 * header stage. Limits on resource count, entries visited and name length cap the work any tree
 * can cause. ComputeCheckSum recomputes the image checksum with the stored field read as zero.
 */
#include "tools/pe/pe_image.h"

#include <algorithm>

namespace pelvor::pe {
namespace {

// In a resource key this bit marks a name offset; in a target, a subdirectory.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kMaxResources = 4096;  // far above any real module; stops shared-subtree blow-up
constexpr size_t kMaxVisits = 65536;     // resource entries walked in all
// The longest text CString reads before giving up on finding a terminator.
constexpr size_t kMaxNameLength = 1024;

// True when count bytes at offset fit within size. Written so that offset + count is never
// computed and cannot wrap: offset 10, count 4, size 12 fails, as 4 > 2.
bool Fits(size_t offset, size_t count, size_t size) {
  return offset <= size && count <= size - offset;
}

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> file) : file_(file) {}
  size_t Size() const { return file_.size(); }
  bool U16(size_t offset, uint16_t &value) const {
    if (!Fits(offset, 2, file_.size())) return false;
    // Bytes are put together little-endian whatever the host's byte order.
    value = static_cast<uint16_t>(file_[offset] | (file_[offset + 1] << 8));
    return true;
  }
  bool U32(size_t offset, uint32_t &value) const {
    if (!Fits(offset, 4, file_.size())) return false;
    value = static_cast<uint32_t>(file_[offset]) | (static_cast<uint32_t>(file_[offset + 1]) << 8) |
            (static_cast<uint32_t>(file_[offset + 2]) << 16) |
            (static_cast<uint32_t>(file_[offset + 3]) << 24);
    return true;
  }
  // A zero-terminated text that ends inside the file and within maxLength.
  bool CString(size_t offset, std::string &text) const {
    // Fails when the file ends before a zero byte or the text outgrows kMaxNameLength; text then
    // holds what was read.
    text.clear();
    for (size_t i = offset; i < file_.size() && text.size() <= kMaxNameLength; ++i) {
      if (file_[i] == 0) return true;
      text.push_back(static_cast<char>(file_[i]));
    }
    return false;
  }
  // Unchecked: callers must have checked the offset first, as the section-table loop does with one
  // Fits call.
  uint8_t Byte(size_t offset) const { return file_[offset]; }

 private:
  std::span<const uint8_t> file_;
};

class Parser {
 public:
  explicit Parser(std::span<const uint8_t> file) : r_(file) {}

  ParseResult Run() {
    ParseResult result;
    // Later stages need the sections from Headers for RVA translation; error_ holds the text of
    // the first failure.
    if (!Headers() || !Exports() || !Imports() || !Resources()) {
      result.error = error_;
      return result;
    }
    result.image = std::move(image_);
    return result;
  }

 private:
  bool Fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  std::optional<size_t> Offset(uint64_t rva, size_t count) const {
    // Callers add table indexes to an RVA in 64 bits, so a sum past 32 bits is rejected here
    // instead of wrapping.
    if (rva > UINT32_MAX) return std::nullopt;
    return RvaToOffset(image_, static_cast<uint32_t>(rva), count, r_.Size());
  }

  bool Headers() {
    uint16_t mz = 0;
    uint32_t peOffset = 0;
    if (!r_.U16(0, mz) || mz != 0x5a4d) return Fail("no MZ header");
    // The dword at 0x3c gives the PE header's file offset.
    if (!r_.U32(0x3c, peOffset)) return Fail("truncated MZ header");
    uint32_t signature = 0;
    if (!r_.U32(peOffset, signature) || signature != 0x00004550) return Fail("no PE signature");
    // The file header follows the 4-byte signature: machine at +0, section count at +2, optional
    // header size at +16, characteristics at +18.
    const size_t coff = size_t{peOffset} + 4;
    uint16_t sectionCount = 0;
    uint16_t optionalSize = 0;
    if (!r_.U16(coff, image_.machine) || !r_.U16(coff + 2, sectionCount) ||
        !r_.U16(coff + 16, optionalSize) || !r_.U16(coff + 18, image_.fileCharacteristics))
      return Fail("truncated file header");
    const size_t optional = coff + 20;
    if (!r_.U16(optional, image_.optionalMagic)) return Fail("truncated optional header");
    size_t countOffset = 0;  // NumberOfRvaAndSizes; the directories follow it
    // The two optional-header layouts put the directory count at different offsets; the checksum
    // field sits at 64 in both.
    if (image_.optionalMagic == 0x10b) {
      countOffset = 92;
    } else if (image_.optionalMagic == 0x20b) {
      countOffset = 108;
    } else {
      return Fail("unknown optional header magic");
    }
    image_.checkSumOffset = optional + 64;
    uint32_t directoryCount = 0;
    // The declared optional header size must reach past the count, not only the file.
    if (optionalSize < countOffset + 4 || !r_.U32(image_.checkSumOffset, image_.checkSum) ||
        !r_.U32(optional + countOffset, directoryCount))
      return Fail("truncated optional header");
    // Only the first three directories are read, export, import and resource; a smaller count or a
    // short optional header leaves the rest unread.
    for (size_t i = 0; i < 3; ++i) {
      const size_t at = countOffset + 4 + 8 * i;
      if (i >= directoryCount || at + 8 > optionalSize) break;
      Directory &d = image_.directories[i];
      d.entryOffset = optional + at;
      if (!r_.U32(d.entryOffset, d.rva) || !r_.U32(d.entryOffset + 4, d.size))
        return Fail("truncated data directories");
    }
    // The section table starts after the declared optional header. One Fits check covers every
    // 40-byte entry, so the reads in the loop need no checks of their own.
    const size_t table = optional + optionalSize;
    if (!Fits(table, size_t{sectionCount} * 40, r_.Size())) return Fail("truncated section table");
    for (size_t i = 0; i < sectionCount; ++i) {
      const size_t at = table + 40 * i;
      Section s;
      s.headerOffset = at;
      // A name fills up to 8 bytes and has a terminator only when it is shorter.
      for (size_t k = 0; k < 8 && r_.Byte(at + k) != 0; ++k)
        s.name.push_back(static_cast<char>(r_.Byte(at + k)));
      r_.U32(at + 8, s.virtualSize);
      r_.U32(at + 12, s.virtualAddress);
      r_.U32(at + 16, s.rawSize);
      r_.U32(at + 20, s.rawOffset);
      r_.U32(at + 36, s.characteristics);
      image_.sections.push_back(std::move(s));
    }
    return true;
  }

  bool Exports() {
    const Directory &dir = image_.directories[0];
    // A zero RVA and size mean there is no export directory, and hasExports stays false.
    if (dir.rva == 0 && dir.size == 0) return true;
    const auto at = Offset(dir.rva, 40);
    if (!at) return Fail("export directory outside the file");
    image_.hasExports = true;
    uint32_t nameRva = 0, functionsRva = 0, namesRva = 0, ordinalsRva = 0;
    // Export directory fields: module name RVA at +12, counts at +20 and +24, then the RVAs of the
    // address, name and ordinal tables.
    r_.U32(*at + 12, nameRva);
    r_.U32(*at + 20, image_.exportFunctionCount);
    r_.U32(*at + 24, image_.exportNameCount);
    r_.U32(*at + 28, functionsRva);
    r_.U32(*at + 32, namesRva);
    r_.U32(*at + 36, ordinalsRva);
    const auto nameAt = Offset(nameRva, 1);
    if (!nameAt || !r_.CString(*nameAt, image_.exportModuleName))
      return Fail("export module name unreadable");
    // Counts above a quarter of the file size cannot describe tables inside it, and rejecting them
    // bounds the loop below.
    if (image_.exportNameCount > r_.Size() / 4 || image_.exportFunctionCount > r_.Size() / 4)
      return Fail("export counts larger than the file");
    for (uint32_t i = 0; i < image_.exportNameCount; ++i) {
      const auto nameEntry = Offset(uint64_t{namesRva} + 4ull * i, 4);
      const auto ordinalEntry = Offset(uint64_t{ordinalsRva} + 2ull * i, 2);
      if (!nameEntry || !ordinalEntry) return Fail("export tables outside the file");
      Export e;
      uint32_t entryNameRva = 0;
      r_.U32(*nameEntry, entryNameRva);
      // The name's ordinal indexes the address table and must lie below the function count.
      r_.U16(*ordinalEntry, e.ordinalIndex);
      const auto entryNameAt = Offset(entryNameRva, 1);
      if (!entryNameAt || !r_.CString(*entryNameAt, e.name)) return Fail("export name unreadable");
      e.nameOffset = *entryNameAt;
      if (e.ordinalIndex >= image_.exportFunctionCount) return Fail("export ordinal out of range");
      const auto functionEntry = Offset(uint64_t{functionsRva} + 4ull * e.ordinalIndex, 4);
      if (!functionEntry) return Fail("export address table outside the file");
      r_.U32(*functionEntry, e.rva);
      // By the PE format's rule, an address inside the export directory's own range is a forwarder
      // string, not code.
      e.forwarded = e.rva >= dir.rva && e.rva - dir.rva < dir.size;
      image_.exports.push_back(std::move(e));
    }
    return true;
  }

  bool Imports() {
    const Directory &dir = image_.directories[1];
    if (dir.rva == 0 && dir.size == 0) return true;
    // Descriptors are 20 bytes each. The loop ends only at an all-zero descriptor or when an RVA
    // fails to translate.
    for (uint64_t i = 0;; ++i) {
      const auto at = Offset(uint64_t{dir.rva} + 20 * i, 20);
      if (!at) return Fail("import directory outside the file");
      uint32_t lookup = 0, nameRva = 0, thunks = 0;
      r_.U32(*at, lookup);
      r_.U32(*at + 12, nameRva);
      r_.U32(*at + 16, thunks);
      if (lookup == 0 && nameRva == 0 && thunks == 0) return true;
      const auto nameAt = Offset(nameRva, 1);
      std::string name;
      if (!nameAt || !r_.CString(*nameAt, name)) return Fail("import name unreadable");
      image_.imports.push_back(std::move(name));
    }
  }

  // A name key of the resource tree: a 16-bit length and UTF-16 units.
  bool ResourceName(uint32_t relative, std::string &name) {
    name.clear();
    // Resource offsets are relative to the start of the resource directory, so each is added to
    // its RVA.
    const auto at = Offset(uint64_t{image_.directories[2].rva} + relative, 2);
    uint16_t length = 0;
    if (!at || !r_.U16(*at, length) || !Fits(*at + 2, size_t{length} * 2, r_.Size()))
      return Fail("resource name outside the file");
    for (size_t i = 0; i < length; ++i) {
      uint16_t unit = 0;
      r_.U16(*at + 2 + 2 * i, unit);
      // Only ASCII units are kept; any other unit becomes '?', so names can be compared as ASCII
      // text.
      name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return true;
  }

  // leaf is taken by value, so each branch carries the type and name chosen above it without
  // disturbing its siblings.
  bool ResourceDirectory(uint32_t relative, int level, Resource leaf) {
    const auto at = Offset(uint64_t{image_.directories[2].rva} + relative, 16);
    if (!at) return Fail("resource directory outside the file");
    uint16_t named = 0, numbered = 0;
    r_.U16(*at + 12, named);
    r_.U16(*at + 14, numbered);
    // Named and numbered entries sit together, 8 bytes each, after the 16-byte header; one Fits
    // check covers them all.
    const size_t count = size_t{named} + numbered;
    if (!Fits(*at + 16, count * 8, r_.Size())) return Fail("resource entries outside the file");
    for (size_t k = 0; k < count; ++k) {
      // Counts every entry across the whole tree, so entries reached through shared subdirectories
      // count each time.
      if (++visited_ > kMaxVisits) return Fail("resource tree too large");
      uint32_t key = 0, target = 0;
      r_.U32(*at + 16 + 8 * k, key);
      r_.U32(*at + 20 + 8 * k, target);
      const bool isName = (key & kHighBit) != 0;
      std::string name;
      if (isName && !ResourceName(key & ~kHighBit, name)) return false;
      // A named key records id 0 and its text; a numbered key records the number and an empty
      // name.
      const uint32_t id = isName ? 0 : key;
      if (level == 0) {
        leaf.typeIsName = isName;
        leaf.typeId = id;
        leaf.typeName = name;
      } else if (level == 1) {
        leaf.nameIsName = isName;
        leaf.nameId = id;
        leaf.nameName = name;
      } else {
        if (isName) return Fail("resource language given as a name");
        leaf.language = id;
        leaf.languageEntryOffset = *at + 16 + 8 * k;
      }
      const bool isDirectory = (target & kHighBit) != 0;
      // Targets must be subdirectories at levels 0 and 1 and data entries at level 2, so the
      // recursion is at most three deep.
      if (isDirectory != (level < 2)) return Fail("resource tree is not type/name/language");
      if (isDirectory) {
        if (!ResourceDirectory(target & ~kHighBit, level + 1, leaf)) return false;
        continue;
      }
      if (image_.resources.size() >= kMaxResources) return Fail("too many resources");
      const auto entry = Offset(uint64_t{image_.directories[2].rva} + target, 16);
      if (!entry) return Fail("resource data entry outside the file");
      Resource found = leaf;
      found.dataEntryOffset = *entry;
      // The data entry holds an RVA, not a resource-relative offset, and the whole size must then
      // fit inside one section.
      r_.U32(*entry, found.dataRva);
      r_.U32(*entry + 4, found.size);
      r_.U32(*entry + 8, found.codePage);
      const auto data = Offset(found.dataRva, found.size);
      if (!data) return Fail("resource data outside the file");
      found.dataOffset = *data;
      image_.resources.push_back(std::move(found));
    }
    return true;
  }

  bool Resources() {
    const Directory &dir = image_.directories[2];
    if (dir.rva == 0 && dir.size == 0) return true;
    // The tree starts at relative offset 0 with an empty leaf to fill in level by level.
    return ResourceDirectory(0, 0, Resource{});
  }

  Reader r_;
  Image image_;
  size_t visited_ = 0;  // resource entries seen, shared subtrees counted again
  std::string error_;
};

}  // namespace

ParseResult ParseImage(std::span<const uint8_t> file) { return Parser(file).Run(); }

std::optional<size_t> RvaToOffset(const Image &image, uint32_t rva, size_t count,
                                  size_t fileSize) {
  // The first section whose mapped range holds the RVA decides; if its range is too short for
  // count, the call fails instead of trying later sections.
  for (const Section &s : image.sections) {
    if (rva < s.virtualAddress) continue;
    const size_t inside = rva - s.virtualAddress;
    // Bytes past the raw data exist only in memory, as zeros; a section's
    // raw padding past its virtual size is not part of the image.
    const size_t limit = s.virtualSize == 0 ? s.rawSize : std::min(s.virtualSize, s.rawSize);
    // A virtual size of 0x1200 and a raw size of 0x1000 give a limit of 0x1000, so an RVA 0x1100
    // past the section start is not found there.
    if (inside >= limit) continue;
    if (count > limit - inside) return std::nullopt;
    const size_t offset = size_t{s.rawOffset} + inside;
    if (!Fits(offset, count, fileSize)) return std::nullopt;
    return offset;
  }
  return std::nullopt;
}

// Sums the file as little-endian 16-bit words, with the checksum field's four bytes read as zero.
// The carry is folded back into the low 16 bits after each add, and the file length is added at
// the end.
uint32_t ComputeCheckSum(std::span<const uint8_t> file, size_t checkSumOffset) {
  auto byteAt = [&](size_t i) -> uint32_t {
    const bool inField = i >= checkSumOffset && i - checkSumOffset < 4;
    return inField ? 0u : file[i];
  };
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    // An odd final byte is summed with a zero high byte.
    const uint32_t high = i + 1 < file.size() ? byteAt(i + 1) : 0u;
    sum += byteAt(i) | (high << 8);
    sum = (sum & 0xffff) + (sum >> 16);
  }
  // A last fold takes in any carry left by the final add.
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>(sum) + static_cast<uint32_t>(file.size());
}

}  // namespace pelvor::pe
