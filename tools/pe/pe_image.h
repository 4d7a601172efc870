// A small, bounds-checked reader for 32-bit PE images (DLLs made by the
// mingw-w64 linker): headers, sections, exports, imports and the resource
// tree. Every read is checked against the file; malformed input gives an
// error text, never an out-of-range access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelvor::pe {

struct Section {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
  uint32_t characteristics = 0;
  size_t headerOffset = 0;  // file offset of this section's 40-byte header
};

// A data directory of the optional header: where a table lies in memory.
struct Directory {
  uint32_t rva = 0;
  uint32_t size = 0;
  size_t entryOffset = 0;  // file offset of the 8-byte entry; 0 when absent
};

struct Export {
  std::string name;
  size_t nameOffset = 0;      // file offset of the name's first character
  uint16_t ordinalIndex = 0;  // index into the address table
  uint32_t rva = 0;           // the function's address
  bool forwarded = false;     // rva points into the export directory itself
};

// One resource: a leaf of the three-level tree type / name / language.
// A level's key is either a number or a name (then id is 0).
struct Resource {
  bool typeIsName = false;
  uint32_t typeId = 0;
  std::string typeName;
  bool nameIsName = false;
  uint32_t nameId = 0;
  std::string nameName;
  uint32_t language = 0;
  uint32_t dataRva = 0;
  uint32_t size = 0;
  uint32_t codePage = 0;
  size_t languageEntryOffset = 0;  // file offset of the language level's 8-byte entry
  size_t dataEntryOffset = 0;  // file offset of the 16-byte data entry
  size_t dataOffset = 0;       // file offset of the resource's first byte
};

struct Image {
  uint16_t machine = 0;
  uint16_t fileCharacteristics = 0;
  uint16_t optionalMagic = 0;
  uint32_t checkSum = 0;
  size_t checkSumOffset = 0;  // file offset of the optional header's CheckSum
  std::vector<Section> sections;
  Directory directories[3];  // export, import, resource
  bool hasExports = false;
  std::string exportModuleName;
  uint32_t exportFunctionCount = 0;
  uint32_t exportNameCount = 0;
  std::vector<Export> exports;
  std::vector<std::string> imports;  // DLL names, in table order
  std::vector<Resource> resources;   // in directory order
};

struct ParseResult {
  std::optional<Image> image;
  std::string error;  // set when image is empty
};

ParseResult ParseImage(std::span<const uint8_t> file);

// File offset of the byte at rva, when a section's file data holds it and
// the count bytes that follow it.
std::optional<size_t> RvaToOffset(const Image &image, uint32_t rva, size_t count,
                                  size_t fileSize);

// The standard image checksum: 16-bit one's-complement-style sum of the file
// with the CheckSum field taken as zero, folded, plus the file length.
uint32_t ComputeCheckSum(std::span<const uint8_t> file, size_t checkSumOffset);

}  // namespace pelvor::pe
