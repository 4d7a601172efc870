// First pass of a frame: gathers the parameter values into a PreRenderData
// record the host keeps for the render pass, requests the input layer and
// reports the output area.
#include <cstring>

#include "entry/handlers.h"
#include "host/suite_cache.h"
#include "params/param_ids.h"
#include "render/pre_render_data.h"
#include "render/union_rect.h"

namespace pelvor {

namespace {
constexpr int kLevelCount = ParamKeyWhite - ParamMode + 1;  // mode and the eight levels
}  // namespace

PfErr SmartPreRender(InData *in, OutData *out, PreRenderExtra *extra) {
  (void)out;
  if (extra == nullptr || extra->input == nullptr || extra->output == nullptr ||
      extra->cb == nullptr || extra->cb->checkoutLayer == nullptr ||
      in->interact.checkoutParam == nullptr) {
    return ErrBadCallbackParam;
  }
  RenderRequest request = extra->input->request;
  SuiteCache suites(in->basicSuite);

  HostHandle handle = suites.Handle()->newHandle(sizeof(PreRenderData));
  if (handle == nullptr) return ErrOutOfMemory;
  auto *record = static_cast<PreRenderData *>(suites.Handle()->lockHandle(handle));
  if (record == nullptr) {
    suites.Handle()->disposeHandle(handle);  // never reached the host
    return ErrOutOfMemory;
  }
  extra->output->preRenderData = handle;

  // Each value is copied as soon as it is checked out, and the checkout ended.
  int32_t values[kLevelCount] = {};
  for (int32_t index = ParamMode; index <= ParamKeyWhite; ++index) {
    ParamDef def;
    std::memset(&def, 0, sizeof def);
    const PfErr err = in->interact.checkoutParam(in->effectRef, index, in->currentTime,
                                                 in->timeStep, in->timeScale, &def);
    if (err != ErrNone) return err;
    values[index - ParamMode] = def.u.slider.value;  // popup and slider keep the value first
    if (in->interact.checkinParam != nullptr) (void)in->interact.checkinParam(in->effectRef, &def);
  }

  request.preserveRgbOfZeroAlpha = 1;
  CheckoutResult result;
  std::memset(&result, 0, sizeof result);
  const PfErr err = extra->cb->checkoutLayer(in->effectRef, ParamInput, 0, &request,
                                             in->currentTime, in->timeStep, in->timeScale, &result);
  if (err != ErrNone) return err;

  std::memset(record, 0, sizeof *record);
  // A zero denominator is not tested: the ratio is then infinite or not a number.
  record->downsampleX =
      static_cast<double>(in->downsampleXNum) / static_cast<double>(in->downsampleXDen);
  record->mode = values[0];
  record->cyanBlack = values[1];
  record->cyanWhite = values[2];
  record->magentaBlack = values[3];
  record->magentaWhite = values[4];
  record->yellowBlack = values[5];
  record->yellowWhite = values[6];
  record->keyBlack = values[7];
  record->keyWhite = values[8];

  UnionRect(result.resultRect, extra->output->resultRect);
  UnionRect(result.maxResultRect, extra->output->maxResultRect);
  return ErrNone;
}

}  // namespace pelvor
