// A stand-in plug-in module for the renderer's error tests. It declares the
// nine parameters as the real module does and answers every command with
// success, except the selector named by PELVOR_TEST_FAIL_SELECTOR: that one
// returns PELVOR_TEST_FAIL_CODE (default 255) with the return message
// "stand-in failure".
#include "host/pelvor_host.h"

#include <cstdlib>
#include <cstring>

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace {

long EnvNumber(const char *name, long fallback) {
  const char *text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

PfErr DeclareParams(InData *in) {
  static const char *const names[9] = {"Mode",          "Cyan Black",   "Cyan White",
                                       "Magenta Black", "Magenta White", "Yellow Black",
                                       "Yellow White",  "Key Black",    "Key White"};
  for (int i = 0; i < 9; ++i) {
    ParamDef def;
    std::memset(&def, 0, sizeof def);
    def.id = i + 1;
    def.paramType = i == 0 ? ParamTypePopup : ParamTypeSlider;
    std::strncpy(def.name, names[i], sizeof def.name - 1);
    if (i == 0) {
      def.u.popup.value = 1;
      def.u.popup.numChoices = 2;
      def.u.popup.dephault = 1;
      def.u.popup.choices = "Levels|Threshold";
    } else {
      def.u.slider.validMax = def.u.slider.sliderMax = 255;
      def.u.slider.value = def.u.slider.dephault = (i % 2 == 0) ? 255 : 0;
    }
    const PfErr e = in->interact.addParam(in->effectRef, -1, &def);
    if (e != ErrNone) return e;
  }
  return ErrNone;
}

}  // namespace

extern "C" STANDIN_EXPORT PfErr PELVOR_CALL EntryPointFunc(PfCmd cmd, InData *in, OutData *out,
                                                           ParamDef **, EffectWorld *, void *) {
  if (static_cast<long>(cmd) == EnvNumber("PELVOR_TEST_FAIL_SELECTOR", -1)) {
    std::strncpy(out->returnMsg, "stand-in failure", ReturnMessageSize - 1);
    out->outFlags |= OutFlagDisplayErrorMessage;
    return static_cast<PfErr>(EnvNumber("PELVOR_TEST_FAIL_CODE", 255));
  }
  if (cmd == CmdParamsSetup) {
    const PfErr e = DeclareParams(in);
    if (e == ErrNone) out->numParams = 10;
    return e;
  }
  return ErrNone;
}
