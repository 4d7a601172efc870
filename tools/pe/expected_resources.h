// What the module's two resources must hold, byte for byte, written down
// here on their own rather than derived from the files that produce them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pelvor::pe {

// One field of the property list: where it starts, its bytes, what it is.
struct PiplField {
  size_t offset;
  std::string_view bytes;
  std::string_view meaning;
};

inline constexpr size_t kPiplSize = 310;
inline constexpr uint32_t kPiplResourceId = 16000;
inline constexpr uint32_t kManifestType = 24;
inline constexpr uint32_t kManifestId = 2;
inline constexpr uint32_t kLanguageEnglishUs = 1033;
inline constexpr uint32_t kCodePageWestern = 1252;
inline constexpr std::string_view kEntryPointName = "EntryPointFunc";

std::span<const PiplField> ExpectedPiplFields();
std::vector<uint8_t> ExpectedPiplBytes();
// The field holding a given offset, or null past the end.
const PiplField *PiplFieldAt(size_t offset);

std::string_view ExpectedManifest();

}  // namespace pelvor::pe
