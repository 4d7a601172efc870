// The filter's frei0r parameters: mode (a string) and the eight levels as
// doubles in 0..1, kept as the effect's own PreRenderData record.
#pragma once

#include <cstdint>

#include "render/pre_render_data.h"

namespace pelvor::frei0r {

inline constexpr int ParamCount = 9;
inline constexpr int ParamModeIndex = 0;

struct ParamInfo {
  const char *name;
  int type; // F0R_PARAM_STRING or F0R_PARAM_DOUBLE
  const char *explanation;
};

// The table in parameter order; nullptr outside 0..ParamCount-1.
const ParamInfo *ParamAt(int index);

// What an instance holds: the record the pixels read and the mode's text,
// which f0r_get_param_value hands out.
struct ParamState {
  PreRenderData record;
  char modeText[16];
};

// Levels, every black level 0 and every white level 255.
ParamState DefaultParams();

// "threshold" is Threshold; anything else, a null string included, is Levels.
void SetMode(ParamState &state, const char *text);

// A level from a double: round(value * 255) with halves up, clamped to
// 0..255; NaN counts as 0.
int32_t LevelFromUnit(double value);
// The level as the double handed back: level / 255.
double UnitFromLevel(int32_t level);

// The level field of parameters 1..8; nullptr for any other index.
int32_t *LevelAt(ParamState &state, int index);

} // namespace pelvor::frei0r
