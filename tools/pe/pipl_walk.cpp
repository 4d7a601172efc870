/*
 * Parses a property list front to back: the header words at offsets 0, 2 and 6, then each
 * property's 16-byte head and padded value, each checked against the bytes left before it is read.
 * The first overrun stops the walk, with the offset reached kept in end and the properties read so
 * far kept. Values are spans into the input, so the input must outlive the walk.
 */
#include "tools/pe/pipl_walk.h"

namespace pelvor::pe {

std::string FourCcText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<uint8_t>(code >> shift);
    // Bytes outside printable ASCII become '?', so FourCcText(FourCc("kind")) gives "kind" back.
    text.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  }
  return text;
}

uint32_t LittleU32(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return 0;
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

PiplWalk WalkPipl(std::span<const uint8_t> bytes) {
  PiplWalk walk;
  if (bytes.size() < 10) {
    walk.error = "shorter than the 10-byte header";
    return walk;
  }
  walk.leadingWord = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  walk.listVersion = LittleU32(bytes.subspan(2));
  walk.count = LittleU32(bytes.subspan(6));
  size_t at = 10;
  for (uint32_t i = 0; i < walk.count; ++i) {
    // at never passes bytes.size() here, so the subtraction cannot wrap.
    if (bytes.size() - at < 16) {
      walk.error = "property " + std::to_string(i + 1) + " header runs past the end";
      walk.end = at;
      return walk;
    }
    PiplProperty p;
    p.start = at;
    p.vendor = LittleU32(bytes.subspan(at));
    p.key = LittleU32(bytes.subspan(at + 4));
    p.id = LittleU32(bytes.subspan(at + 8));
    p.length = LittleU32(bytes.subspan(at + 12));
    // Padding is counted from the value's start: round the length up to 4.
    const uint64_t padded = (uint64_t{p.length} + 3) / 4 * 4;
    // padded is 64-bit, so a stored length of 0xFFFFFFFF plus 3 cannot wrap; e.g. length 5 pads to
    // 8. The padding must lie in the file, though value leaves it out.
    if (bytes.size() - at - 16 < padded) {
      walk.error = "property " + std::to_string(i + 1) + " value runs past the end";
      walk.end = at;
      return walk;
    }
    p.value = bytes.subspan(at + 16, p.length);
    walk.properties.push_back(p);
    at += 16 + static_cast<size_t>(padded);
  }
  walk.end = at;
  // Trailing bytes are an error, yet every counted property is still returned.
  if (at != bytes.size())
    walk.error = std::to_string(bytes.size() - at) + " bytes after the last property";
  return walk;
}

const PiplProperty *FindProperty(const PiplWalk &walk, std::string_view key) {
  for (const PiplProperty &p : walk.properties)
    if (p.key == FourCc(key)) return &p;
  return nullptr;
}

}  // namespace pelvor::pe
