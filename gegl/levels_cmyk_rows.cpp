// The C interface of levels_cmyk_rows.h over the effect's row kernels:
// settings to PreRenderData, then one kernel call in GEGL's R'G'B'A order.
#include "gegl/levels_cmyk_rows.h"

#include <algorithm>

#include "render/pre_render_data.h"
#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"

namespace {

using pelvor::PreRenderData;

// Out-of-range values snap to the nearer end: -5 becomes 0 and 300 becomes 255, as the header's
// PelvorGeglLevels comment describes.
int32_t Level(int32_t value) { return std::clamp<int32_t>(value, 0, 255); }

// The leading 1.0 and the field order follow the frei0r DefaultParams record. Any nonzero
// threshold selects Threshold; GEGL's process() passes only 0 or 1.
PreRenderData Record(const PelvorGeglLevels &s) {
  return PreRenderData{
      1.0,
      s.threshold != 0 ? pelvor::LevelsModeThreshold : pelvor::LevelsModeLevels,
      Level(s.cyan_black),
      Level(s.cyan_white),
      Level(s.magenta_black),
      Level(s.magenta_white),
      Level(s.yellow_black),
      Level(s.yellow_white),
      Level(s.key_black),
      Level(s.key_white),
  };
}

} // namespace

extern "C" void pelvor_gegl_rows_u8(const PelvorGeglLevels *levels, const uint8_t *in,
                                    uint8_t *out, size_t count) {
  // A null pointer makes the call return without touching out. A count of 0 still reaches the
  // kernel.
  if (levels == nullptr || in == nullptr || out == nullptr)
    return;
  pelvor::ProcessRow8(Record(*levels), pelvor::ChannelOrder::Rgba, in, out, count);
}

extern "C" void pelvor_gegl_rows_u16(const PelvorGeglLevels *levels, const uint16_t *in,
                                     uint16_t *out, size_t count) {
  if (levels == nullptr || in == nullptr || out == nullptr)
    return;
  // This uses the full-range 16-bit kernel because GEGL's u16 samples span 0..65535.
  pelvor::ProcessRow16FullRange(Record(*levels), pelvor::ChannelOrder::Rgba, in, out, count);
}

extern "C" void pelvor_gegl_rows_float(const PelvorGeglLevels *levels, const float *in,
                                       float *out, size_t count) {
  if (levels == nullptr || in == nullptr || out == nullptr)
    return;
  pelvor::ProcessRowFloat(Record(*levels), pelvor::ChannelOrder::Rgba, in, out, count);
}
