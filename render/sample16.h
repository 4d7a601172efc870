// 16-bit samples: files and most hosts hold 0..65535, the effect's Pixel16
// holds 0..32768.
// Both directions round to nearest; 0 and full scale map exactly, and every
// host value survives HostToFile16 followed by FileToHost16 unchanged.
#pragma once

#include <cstdint>

namespace pelvor {

// h = floor((v * 32768 + 32767) / 65535), nearest with no ties since 65535
// is odd. For v in 0..65535 that equals (v + 1) / 2: v * 32768 / 65535 is
// v / 2 + v / 131070, and the second term lies in 0..0.5.
constexpr std::uint16_t FileToHost16(std::uint16_t v) {
  return static_cast<std::uint16_t>((std::uint32_t{v} + 1u) >> 1);
}

// v = floor((h * 65535 + 16384) / 32768), nearest with the one tie (h =
// 16384) rounded up. For h in 0..32768 that equals 2h, less 1 when h is
// above 16384: h * 65535 / 32768 is 2h - h / 32768. Host values above 32768
// are taken as 32768.
constexpr std::uint16_t HostToFile16(std::uint16_t h) {
  const std::uint32_t c = h > 32768u ? 32768u : h;
  return static_cast<std::uint16_t>(2u * c - (c > 16384u ? 1u : 0u));
}

}  // namespace pelvor
