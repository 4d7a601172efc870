/*
 * Builds test frames from a seeded xorshift generator and parses the WxH and WxH+X+Y geometry
 * texts. MakePattern draws one 32-bit number per sample and turns it into a byte, short or float
 * by depth. ParseSize and ParseRect share Number, which reads digits at a moving position so that
 * each caller can check the character that follows.
 */
#include "tools/ofx/frames.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace pelvor::ofxhost {

namespace {

// xorshift32: the same numbers from the same seed everywhere.
std::uint32_t Next(std::uint32_t &s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// A decimal integer 0..2^31-1 at text[pos..], advancing pos.
bool Number(const std::string &text, std::size_t &pos, std::int32_t &out) {
  std::size_t start = pos;
  std::int64_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    v = v * 10 + (text[pos] - '0');
    // Checked after every digit, so v stays far inside int64: "2147483647" passes, while
    // "2147483648" fails on its last digit.
    if (v > std::numeric_limits<std::int32_t>::max()) return false;
    ++pos;
  }
  // No digit at all, as in "x480", is a failure, and pos is then left where it was.
  if (pos == start) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

Frame MakePattern(std::int32_t width, std::int32_t height, Depth depth, std::uint32_t seed) {
  Frame f = MakeFrame(width, height, depth);
  // A zero seed is replaced, because xorshift from a zero state yields only zeros.
  std::uint32_t s = seed != 0 ? seed : 0x9e3779b9u;
  std::size_t samples = f.bytes.size() / SampleBytes(depth);
  for (std::size_t i = 0; i < samples; ++i) {
    std::uint32_t r = Next(s);
    switch (depth) {
      case Depth::Byte:
        f.bytes[i] = static_cast<unsigned char>(r >> 24);
        break;
      case Depth::Short: {
        auto v = static_cast<std::uint16_t>(r >> 16);
        std::memcpy(f.bytes.data() + 2 * i, &v, 2);
        break;
      }
      case Depth::Float: {
        float v;
        switch (r & 31u) {
          case 0: v = 0.0f; break;
          case 1: v = 1.0f; break;
          case 2: v = -0.5f; break;
          case 3: v = 3.0f; break;
          // r & 31 picks each of the four exact values 1 time in 32. Otherwise the top 24 bits
          // give a fraction in [0,1), scaled to -0.25..1.25: r>>8 = 8388608 gives 0.5*1.5-0.25 =
          // 0.5.
          default: v = -0.25f + 1.5f * static_cast<float>(r >> 8) / 16777216.0f;
        }
        std::memcpy(f.bytes.data() + 4 * i, &v, 4);
        break;
      }
    }
  }
  return f;
}

bool ParseSize(const std::string &text, std::int32_t &width, std::int32_t &height) {
  std::size_t pos = 0;
  if (!Number(text, pos, width) || pos >= text.size() || text[pos] != 'x') return false;
  ++pos;
  if (!Number(text, pos, height) || pos != text.size()) return false;
  // Zero sizes parse but are refused here. "640x480" gives 640 and 480, while "640x480 " fails the
  // end-of-text check.
  return width >= 1 && height >= 1;
}

bool ParseRect(const std::string &text, Rect &rect) {
  std::size_t plus = text.find('+');
  if (plus == std::string::npos) return false;
  if (!ParseSize(text.substr(0, plus), rect.width, rect.height)) return false;
  std::size_t pos = plus + 1;
  // For "100x50+10+20" the first '+' splits off "100x50". Then x=10, a second '+' and y=20 must
  // run to the end of the text.
  if (!Number(text, pos, rect.x) || pos >= text.size() || text[pos] != '+') return false;
  ++pos;
  return Number(text, pos, rect.y) && pos == text.size();
}

}  // namespace pelvor::ofxhost
