// Declares the Mode popup and the eight level sliders, in index order.
#include <cstring>

#include "entry/handlers.h"
#include "params/param_ids.h"

namespace pelvor {

namespace {

// id is the ParamIndex under which the slider is declared; dephault is used for both the default
// and the starting value.
struct SliderInfo {
  int32_t id;
  const char *name;
  int32_t dephault;
};

constexpr SliderInfo kSliders[] = {
    {ParamCyanBlack, "Cyan Black", 0},       {ParamCyanWhite, "Cyan White", 255},
    {ParamMagentaBlack, "Magenta Black", 0}, {ParamMagentaWhite, "Magenta White", 255},
    {ParamYellowBlack, "Yellow Black", 0},   {ParamYellowWhite, "Yellow White", 255},
    {ParamKeyBlack, "Key Black", 0},         {ParamKeyWhite, "Key White", 255},
};

}  // namespace

PfErr ParamsSetup(InData *in, OutData *out) {
  // Each callback used below is checked before anything is declared, so a missing one adds no
  // parameters.
  if (in->interact.addParam == nullptr || in->utils == nullptr ||
      in->utils->utilStrcpy == nullptr) {
    return ErrBadCallbackParam;
  }
  // One record, cleared before each declaration: the host copies it during addParam.
  ParamDef def;
  std::memset(&def, 0, sizeof def);
  def.paramType = ParamTypePopup;
  (void)in->utils->utilStrcpy(def.name, "Mode");
  def.u.popup.numChoices = 2;
  def.u.popup.dephault = 1;
  def.u.popup.value = 1;
  def.u.popup.choices = kModeChoices;
  def.id = ParamMode;
  // The first error is returned as it stands, and any parameters already added stay with the host.
  if (const PfErr err = in->interact.addParam(in->effectRef, -1, &def); err != ErrNone) return err;

  for (const SliderInfo &slider : kSliders) {
    std::memset(&def, 0, sizeof def);
    def.paramType = ParamTypeSlider;
    (void)in->utils->utilStrcpy(def.name, slider.name);
    def.u.slider.valueText[0] = '\0';
    def.u.slider.valueDesc[0] = '\0';
    def.u.slider.validMin = 0;
    def.u.slider.sliderMin = 0;
    def.u.slider.validMax = 255;
    def.u.slider.sliderMax = 255;
    def.u.slider.dephault = slider.dephault;
    def.u.slider.value = slider.dephault;
    def.id = slider.id;
    if (const PfErr err = in->interact.addParam(in->effectRef, -1, &def); err != ErrNone) {
      return err;
    }
  }
  // Set only after every addParam has succeeded; the count includes the input layer as well as the
  // nine declared parameters.
  out->numParams = ParamCount;
  return ErrNone;
}

}  // namespace pelvor
