// Parameter indices in the host's list. Index and id coincide for every
// declared parameter; index 0 is the host's input layer.
#pragma once

#include <cstdint>

namespace pelvor {

enum ParamIndex : int32_t {
  ParamInput = 0,
  ParamMode = 1,
  ParamCyanBlack = 2,
  ParamCyanWhite = 3,
  ParamMagentaBlack = 4,
  ParamMagentaWhite = 5,
  ParamYellowBlack = 6,
  ParamYellowWhite = 7,
  ParamKeyBlack = 8,
  ParamKeyWhite = 9,
  ParamCount = 10  // the input layer plus the nine declared parameters
};

inline constexpr const char *kModeChoices = "Levels|Threshold";

}  // namespace pelvor
