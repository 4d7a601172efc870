/*
 * Declares the effect's nine OpenFX parameters and reads them back into the record the pixel code
 * uses. DefineParams declares the choice "mode" first, then one integer per entry of the Levels
 * table, in table order. ReadParams looks the same names up at a given time and packs the values
 * into a PreRenderData. Because both functions walk the Levels table, the table's names and order
 * are what tie a declared parameter to its field in the record. Define and ReadInt turn every host
 * failure, including a call that succeeds but returns a null handle, into a status, and the
 * calling loop stops at the first failure.
 */
#include "ofx/ofx_params.h"

#include <algorithm>
#include <cstdint>

namespace pelvor::ofx {
namespace {

constexpr const char *ModeName = "mode";
// Must stay equal to the option index that DefineParams gives "Threshold".
constexpr int ModeThreshold = 1; // option index of "Threshold"

constexpr const char *ModeHint =
    "Levels stretches each ink so that its black level becomes no ink and its white level "
    "full ink, and puts the pixel back together with its alpha. Threshold keeps a pixel whose "
    "cyan, magenta, yellow and key inks all lie inside their black..white windows and makes "
    "every other pixel transparent black.";

struct LevelParam {
  const char *name;
  const char *label;
  const char *hint;
  int defaultValue;
};

// The ink argument is joined by string-literal concatenation, so each call must pass a literal.
#define PELVOR_BLACK_HINT(ink)                                                                     \
  "Levels: the " ink " level, 0..255, that becomes no ink; less " ink " stays at no ink. "         \
  "Threshold: the lower end of the " ink " window; a pixel with less " ink " turns "               \
  "transparent black."
#define PELVOR_WHITE_HINT(ink)                                                                     \
  "Levels: the " ink " level, 0..255, that becomes full ink; more " ink " stays at full ink. "     \
  "Threshold: the upper end of the " ink " window; a pixel with more " ink " turns "               \
  "transparent black."

// In the order of PreRenderData's levels.
constexpr LevelParam Levels[8] = {
    {"cyanBlack", "Cyan black", PELVOR_BLACK_HINT("cyan"), 0},
    {"cyanWhite", "Cyan white", PELVOR_WHITE_HINT("cyan"), 255},
    {"magentaBlack", "Magenta black", PELVOR_BLACK_HINT("magenta"), 0},
    {"magentaWhite", "Magenta white", PELVOR_WHITE_HINT("magenta"), 255},
    {"yellowBlack", "Yellow black", PELVOR_BLACK_HINT("yellow"), 0},
    {"yellowWhite", "Yellow white", PELVOR_WHITE_HINT("yellow"), 255},
    {"keyBlack", "Key black", PELVOR_BLACK_HINT("key (black ink)"), 0},
    {"keyWhite", "Key white", PELVOR_WHITE_HINT("key (black ink)"), 255},
};

#undef PELVOR_BLACK_HINT
#undef PELVOR_WHITE_HINT

// Keeps host values that lie beyond the declared range inside 0..255; for example, 300 becomes 255
// and -4 becomes 0.
int32_t Level(int value) { return std::clamp<int32_t>(value, 0, 255); }

// A new parameter's property set, or the host's status (kOfxStatFailed for
// a null set).
OfxStatus Define(const Suites &s, OfxParamSetHandle paramSet, const char *type, const char *name,
                 OfxPropertySetHandle &props) {
  // Cleared first so that a host that reports success without writing the handle is still caught
  // as a null set.
  props = nullptr;
  const OfxStatus st = s.param->paramDefine(paramSet, type, name, &props);
  if (st != kOfxStatOK)
    return st;
  return props != nullptr ? kOfxStatOK : kOfxStatFailed;
}

OfxStatus ReadInt(const Suites &s, OfxParamSetHandle paramSet, const char *name, OfxTime time,
                  int &value) {
  OfxParamHandle param = nullptr;
  // The parameter's property set is not needed, so nullptr is passed for it. Every host status
  // other than OK is reported as kOfxStatFailed.
  if (s.param->paramGetHandle(paramSet, name, &param, nullptr) != kOfxStatOK || param == nullptr)
    return kOfxStatFailed;
  return s.param->paramGetValueAtTime(param, time, &value) == kOfxStatOK ? kOfxStatOK
                                                                         : kOfxStatFailed;
}

} // namespace

OfxStatus DefineParams(const Suites &s, OfxParamSetHandle paramSet) {
  if (paramSet == nullptr)
    return kOfxStatErrBadHandle;
  const OfxPropertySuiteV1 &p = *s.property;

  OfxPropertySetHandle props = nullptr;
  if (const OfxStatus st = Define(s, paramSet, kOfxParamTypeChoice, ModeName, props);
      st != kOfxStatOK)
    return st;
  p.propSetString(props, kOfxParamPropChoiceOption, 0, "Levels");
  p.propSetString(props, kOfxParamPropChoiceOption, 1, "Threshold");
  // Default 0 is the "Levels" option set just above.
  p.propSetInt(props, kOfxParamPropDefault, 0, 0);
  p.propSetString(props, kOfxPropLabel, 0, "Mode");
  p.propSetString(props, kOfxParamPropHint, 0, ModeHint);

  // The same props handle is reused for each parameter. A failure returns at once and leaves the
  // parameters already declared in place.
  for (const LevelParam &level : Levels) {
    if (const OfxStatus st = Define(s, paramSet, kOfxParamTypeInteger, level.name, props);
        st != kOfxStatOK)
      return st;
    p.propSetInt(props, kOfxParamPropDefault, 0, level.defaultValue);
    p.propSetInt(props, kOfxParamPropMin, 0, 0);
    p.propSetInt(props, kOfxParamPropMax, 0, 255);
    p.propSetInt(props, kOfxParamPropDisplayMin, 0, 0);
    p.propSetInt(props, kOfxParamPropDisplayMax, 0, 255);
    p.propSetString(props, kOfxPropLabel, 0, level.label);
    p.propSetString(props, kOfxParamPropHint, 0, level.hint);
  }
  return kOfxStatOK;
}

OfxStatus ReadParams(const Suites &s, OfxParamSetHandle paramSet, OfxTime time,
                     PreRenderData &record) {
  if (paramSet == nullptr)
    return kOfxStatErrBadHandle;
  int mode = 0;
  int levels[8] = {};
  if (ReadInt(s, paramSet, ModeName, time, mode) != kOfxStatOK)
    return kOfxStatFailed;
  // levels[i] pairs with Levels[i], so the record's fields below take the values by table
  // position.
  for (int i = 0; i < 8; ++i)
    if (ReadInt(s, paramSet, Levels[i].name, time, levels[i]) != kOfxStatOK)
      return kOfxStatFailed;
  // The caller's record is overwritten only after all nine reads have succeeded, so a failed read
  // leaves it unchanged.
  record = PreRenderData{
      1.0,
      mode == ModeThreshold ? LevelsModeThreshold : LevelsModeLevels,
      Level(levels[0]),
      Level(levels[1]),
      Level(levels[2]),
      Level(levels[3]),
      Level(levels[4]),
      Level(levels[5]),
      Level(levels[6]),
      Level(levels[7]),
  };
  return kOfxStatOK;
}

} // namespace pelvor::ofx
