/*
 * The frei0r parameter table, the defaults, and the conversions between frei0r's values and the
 * effect's own record. Index 0 is the mode text, and indices 1..8 are the black and white levels
 * of cyan, magenta, yellow and key, each stored as an integer 0..255 in the PreRenderData. A
 * double that is set goes through LevelFromUnit, and one that is read back goes through
 * UnitFromLevel, so a value only round-trips to the nearest 1/255. The mode text handed out points
 * into the state's own buffer, which only ever holds one of the two fixed texts.
 */
#include "frei0r/frei0r_params.h"

#include <cmath>
#include <cstring>

#include "frei0r/frei0r_api.h"

namespace pelvor::frei0r {
namespace {

#define PELVOR_LEVEL_TEXT(ink, end, full)                                                       \
  "The " ink " " end " level as a fraction of full scale, 0..1: level = round(value * 255), " \
  "halves up, clamped to 0..255 (NaN counts as 0). Default " full "."

// The entries must follow LevelAt's pointer array. Entry i describes the field that LevelAt
// returns for index i, and f0r_get_plugin_info reports ParamCount of them.
constexpr ParamInfo Table[ParamCount] = {
    {"mode", F0R_PARAM_STRING,
     "levels or threshold. Levels stretches each ink so that its black level becomes no ink "
     "and its white level full ink; threshold keeps a pixel whose four inks all lie inside "
     "their black..white windows and makes every other pixel transparent black. Any other "
     "text means levels. Default levels."},
    {"cyan black", F0R_PARAM_DOUBLE, PELVOR_LEVEL_TEXT("cyan", "black", "0")},
    {"cyan white", F0R_PARAM_DOUBLE, PELVOR_LEVEL_TEXT("cyan", "white", "1")},
    {"magenta black", F0R_PARAM_DOUBLE, PELVOR_LEVEL_TEXT("magenta", "black", "0")},
    {"magenta white", F0R_PARAM_DOUBLE, PELVOR_LEVEL_TEXT("magenta", "white", "1")},
    {"yellow black", F0R_PARAM_DOUBLE, PELVOR_LEVEL_TEXT("yellow", "black", "0")},
    {"yellow white", F0R_PARAM_DOUBLE, PELVOR_LEVEL_TEXT("yellow", "white", "1")},
    {"key black", F0R_PARAM_DOUBLE, PELVOR_LEVEL_TEXT("key (black ink)", "black", "0")},
    {"key white", F0R_PARAM_DOUBLE, PELVOR_LEVEL_TEXT("key (black ink)", "white", "1")},
};

#undef PELVOR_LEVEL_TEXT

constexpr char LevelsText[] = "levels";
constexpr char ThresholdText[] = "threshold";

// The static_assert rejects at compile time any text that does not fit the 16-byte modeText buffer
// with its terminator. N counts that terminator, so "threshold" copies 10 bytes.
template <size_t N> void CopyText(char (&to)[16], const char (&from)[N]) {
  static_assert(N <= sizeof to);
  std::memcpy(to, from, N);
}

} // namespace

const ParamInfo *ParamAt(int index) {
  return index >= 0 && index < ParamCount ? &Table[index] : nullptr;
}

ParamState DefaultParams() {
  ParamState state{PreRenderData{1.0, LevelsModeLevels, 0, 255, 0, 255, 0, 255, 0, 255}, {}};
  CopyText(state.modeText, LevelsText);
  return state;
}

void SetMode(ParamState &state, const char *text) {
  // The comparison is exact and case-sensitive, so "Threshold" or "threshold " selects Levels.
  const bool threshold = text != nullptr && std::strcmp(text, ThresholdText) == 0;
  state.record.mode = threshold ? LevelsModeThreshold : LevelsModeLevels;
  if (threshold)
    CopyText(state.modeText, ThresholdText);
  else
    CopyText(state.modeText, LevelsText);
}

int32_t LevelFromUnit(double value) {
  if (!(value > 0.0)) // NaN too
    return 0;
  if (value >= 1.0)
    return 255;
  // Halves round up. For example, 0.5 gives 127.5 + 0.5 = 128.0 and so level 128, and 0.002 gives
  // 0.51 + 0.5 = 1.01 and so level 1.
  return static_cast<int32_t>(std::floor(value * 255.0 + 0.5));
}

// Level 128 reads back as 128/255 ≈ 0.50196, which LevelFromUnit turns back into 128. Each level
// therefore survives a get followed by a set.
double UnitFromLevel(int32_t level) { return static_cast<double>(level) / 255.0; }

int32_t *LevelAt(ParamState &state, int index) {
  PreRenderData &r = state.record;
  int32_t *const levels[ParamCount] = {nullptr,        &r.cyanBlack,    &r.cyanWhite,
                                       &r.magentaBlack, &r.magentaWhite, &r.yellowBlack,
                                       &r.yellowWhite,  &r.keyBlack,     &r.keyWhite};
  // Slot 0 is the mode, not a level, so it holds nullptr and the range check starts at 1.
  return index >= 1 && index < ParamCount ? levels[index] : nullptr;
}

} // namespace pelvor::frei0r
