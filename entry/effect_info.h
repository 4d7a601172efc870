// What the effect announces about itself, at run time and in its property
// list; the two must agree.
#pragma once

#include <cstdint>

#include "host/pelvor_host.h"

namespace pelvor {

inline constexpr const char *kEffectName = "PelvorLevelsCMYK";
inline constexpr const char *kEffectDescription = "Ziduvudovoz!";
inline constexpr int kMajorVersion = 1;
inline constexpr int kMinorVersion = 0;

// major 1 (bits 19-21), minor 0 (15-18), revision 0 (11-14), stage 3 release (9-10), build 1 (0-8).
inline constexpr uint32_t kVersionWord = (1u << 19) | (0u << 15) | (0u << 11) | (3u << 9) | 1u;
static_assert(kVersionWord == 0x00080601u);

inline constexpr int32_t kOutFlags = OutFlagUseOutputExtent | OutFlagPixelIndependent |
                                     OutFlagICanShrinkBuffer | OutFlagDeepColourAware |
                                     OutFlagSendUpdateParamsUi;
static_assert(kOutFlags == 0x06001440);
inline constexpr int32_t kOutFlags2 = OutFlag2SupportsSmartRender | OutFlag2FloatColourAware;
static_assert(kOutFlags2 == 0x00001400);

// Name under which global setup registers with the host's general plug-in layer.
inline constexpr const char *kRegistrationName = "Error!";

// The plug-in's global record, kept in a host handle the host holds.
struct GlobalData {
  uint8_t initialized;  // 1 once global setup ran; parameter-change handling sets it again
  int32_t pluginId;     // written by the host during registration
};

}  // namespace pelvor
