// The records of the two render passes, as the host fills them, and what the
// host keeps of a frame.
//
// Host::renderFrame builds these itself. A test that drives the passes one at
// a time builds them here and hands extra() to Host::call:
//   PreRenderRecords pre(request);                  // output rects start empty
//   host.setLayers(&in, &out);
//   host.call(CmdSmartPreRender, pre.extra());
//   EXPECT_EQ(host.layerCheckouts()[0].request.preserveRgbOfZeroAlpha, 1);
//   SmartRenderRecords smart(pre);                   // carries the PreRenderData handle
//   host.call(CmdSmartRender, smart.extra());
//   host.releasePreRenderData();                     // what renderFrame does at the end
// extra() re-points the records' inner pointers, so copies stay usable.
#pragma once

#include "host/pelvor_host.h"

#include <cstdint>
#include <vector>

namespace pelvor::hostmodel {

// One checkoutLayer made during pre-render, with the plug-in's request as it
// was passed.
struct LayerCheckout {
  std::int32_t index = 0;
  std::int32_t checkoutId = 0;
  RenderRequest request{};
  std::int32_t time = 0;
  std::int32_t timeStep = 0;
  std::uint32_t timeScale = 0;
};

class PreRenderRecords {
 public:
  PreRenderRecords();
  explicit PreRenderRecords(const RenderRequest &request, std::int16_t bitDepth = 8);
  PreRenderExtra *extra();

  PreRenderInput input{};
  PreRenderOutput output{};

 private:
  PreRenderExtra extra_{};
};

class SmartRenderRecords {
 public:
  SmartRenderRecords();
  // Takes the request, depth and PreRenderData handle of a finished pre-render.
  explicit SmartRenderRecords(const PreRenderRecords &pre);
  SmartRenderExtra *extra();

  SmartRenderInput input{};

 private:
  SmartRenderExtra extra_{};
};

// How Host::renderFrame sets up a frame. The default request asks for the
// output world's extent hint, all channels, keep-colour flag 0.
struct FrameOptions {
  bool useRequest = false;
  RenderRequest request{};
  LRect initialResult{};      // the pre-render output's rects before the call
  LRect initialMaxResult{};
};

// What the host keeps of the last frame that renderFrame ran.
struct FrameRecord {
  PfErr preRenderResult = ErrNone;
  bool renderRan = false;
  PfErr renderResult = ErrNone;
  PreRenderOutput preRenderOutput{};           // as the plug-in left it
  std::vector<unsigned char> preRenderBytes;   // the PreRenderData block before disposal
  std::vector<LayerCheckout> layerCheckouts;
};

}  // namespace pelvor::hostmodel
