// Second pass of a frame: takes back the PreRenderData record, checks out the
// two worlds, picks the depth from the input's pixel format, tests the
// geometry and has the host's iteration suite run the pixel function over the
// output's extent hint.
#include <cstdint>

#include "entry/handlers.h"
#include "host/suite_cache.h"
#include "host/suite_message.h"
#include "render/pixel_ops.h"
#include "render/pre_render_data.h"

namespace pelvor {

namespace {

constexpr const char *kLoadSuiteText = "Couldn't load suite.";
constexpr const char *kReleaseSuiteText = "Couldn't release suite.";

enum class Depth { Eight, Sixteen, Float, None };

Depth DepthOf(PixelFormat format) {
  switch (format) {
    case PixelFormatAe32: return Depth::Float;
    case PixelFormatAe16: return Depth::Sixteen;
    case PixelFormatArgb: return Depth::Eight;
    default: return Depth::None;
  }
}

// log2 of the bytes per pixel: 4, 8 and 16.
int RowShift(Depth depth) {
  switch (depth) {
    case Depth::Eight: return 2;
    case Depth::Sixteen: return 3;
    default: return 4;
  }
}

// True when a row of the world (row bytes read as unsigned) holds width
// pixels; width is positive.
bool RowHolds(const EffectWorld &world, int shift, int32_t width) {
  const uint32_t pixels = static_cast<uint32_t>(world.rowBytes) >> shift;
  return static_cast<uint32_t>(width) <= pixels;
}

// Both worlds non-empty, of the same height, and each row long enough for
// the input's width. Nothing here can overflow: the sizes are tested for
// being positive before they are compared as unsigned values.
bool GeometryFits(const EffectWorld &input, const EffectWorld &output, int shift) {
  if (input.width <= 0 || input.height <= 0 || output.width <= 0 || output.height <= 0) {
    return false;
  }
  return RowHolds(input, shift, input.width) && RowHolds(output, shift, input.width) &&
         input.height == output.height;
}

// Gives the input layer back on every way out once it was checked out.
class LayerLease {
 public:
  LayerLease(InData *in, const SmartRenderCallbacks *cb) : in_(in), cb_(cb) {}
  ~LayerLease() {
    if (held_ && cb_->checkinLayerPixels != nullptr) {
      (void)cb_->checkinLayerPixels(in_->effectRef, 0);
    }
  }
  LayerLease(const LayerLease &) = delete;
  LayerLease &operator=(const LayerLease &) = delete;

  PfErr Checkout(EffectWorld **world) {
    const PfErr err = cb_->checkoutLayerPixels(in_->effectRef, 0, world);
    held_ = err == ErrNone && *world != nullptr;  // a null world was never handed over
    return err;
  }

 private:
  InData *in_;
  const SmartRenderCallbacks *cb_;
  bool held_ = false;
};

}  // namespace

PfErr SmartRender(InData *in, OutData *out, SmartRenderExtra *extra) {
  // A missing record handle is not handed to the host's lock.
  if (extra == nullptr || extra->input == nullptr || extra->input->preRenderData == nullptr ||
      extra->cb == nullptr || extra->cb->checkoutLayerPixels == nullptr ||
      extra->cb->checkoutOutput == nullptr) {
    return ErrBadCallbackParam;
  }
  SuiteCache suites(in->basicSuite);
  PixelFormat format = PixelFormatBad;

  // The pixel functions read a whole record: a block too small for one is no record.
  const HostHandle recordHandle = extra->input->preRenderData;
  if (suites.Handle()->getSize(recordHandle) < sizeof(PreRenderData)) return ErrBadCallbackParam;
  void *record = suites.Handle()->lockHandle(recordHandle);
  if (record == nullptr) return ErrBadCallbackParam;

  EffectWorld *input = nullptr;
  EffectWorld *output = nullptr;
  LayerLease layer(in, extra->cb);
  ScopedCheckedSuite worldSuite(in, out, SuiteNameWorld, SuiteVersionWorld, kReleaseSuiteText);

  PfErr err = layer.Checkout(&input);
  if (err == ErrNone) err = extra->cb->checkoutOutput(in->effectRef, &output);
  if (err == ErrNone && (input == nullptr || output == nullptr)) err = ErrBadCallbackParam;
  if (err == ErrNone) err = worldSuite.Acquire(kLoadSuiteText);
  if (err == ErrNone) err = worldSuite.Get<WorldSuite2>()->getPixelFormat(input, &format);

  // Without a known format (including every failure before it was written)
  // there is nothing to render; the failing call's own code is not returned.
  const Depth depth = DepthOf(format);
  if (depth == Depth::None) return ErrBadCallbackParam;

  const int shift = RowShift(depth);
  if (!GeometryFits(*input, *output, shift)) return ErrWorldGeometry;

  // All three are taken whatever the depth; a missing one throws 516.
  const Iterate8Suite1 *iterate8 = suites.Iterate8();
  const Iterate16Suite1 *iterate16 = suites.Iterate16();
  const IterateFloatSuite1 *iterateFloat = suites.IterateFloat();

  if (err == ErrNone) {
    const LRect *area = &output->extentHint;
    switch (depth) {
      case Depth::Eight:
        err = iterate8->iterate(in, 0, input->height, input, area, record, &ProcessPixel8, output);
        break;
      case Depth::Sixteen:
        err = iterate16->iterate(in, 0, input->height, input, area, record, &ProcessPixel16,
                                 output);
        break;
      case Depth::Float:
        err = iterateFloat->iterate(in, 0, input->height, input, area, record,
                                    &ProcessPixelFloat, output);
        break;
      case Depth::None: break;
    }
  }

  const PfErr releaseErr = worldSuite.Release();
  if (err == ErrNone) err = releaseErr;
  return err;
}

}  // namespace pelvor
