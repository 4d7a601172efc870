/*
 * Holds the pass records a test or renderFrame fills for the two render calls, and builds the
 * extra block each pass receives. Each extra() call points the block at this object's own fields
 * and the static callback table, so the pointers follow wherever the records now live.
 */
#include "hostmodel/render_records.h"

#include "hostmodel/tables.h"

namespace pelvor::hostmodel {

PreRenderRecords::PreRenderRecords() = default;

// Only the input side is set; output keeps its value-initialised rects and PreRenderData handle.
PreRenderRecords::PreRenderRecords(const RenderRequest &request, std::int16_t bitDepth) {
  input.request = request;
  input.bitDepth = bitDepth;
}

PreRenderExtra *PreRenderRecords::extra() {
  extra_.input = &input;
  extra_.output = &output;
  extra_.cb = preRenderCallbacksTable();
  return &extra_;
}

SmartRenderRecords::SmartRenderRecords() = default;

// Meant to follow a finished pre-render: the handle is read from pre.output, so a pre-render that
// set none passes that value on unchanged.
SmartRenderRecords::SmartRenderRecords(const PreRenderRecords &pre) {
  input.request = pre.input.request;
  input.bitDepth = pre.input.bitDepth;
  input.preRenderData = pre.output.preRenderData;
}

// Unlike the pre-render block, this one gets no output pointer; the smart pass reaches its output
// world through checkoutOutput.
SmartRenderExtra *SmartRenderRecords::extra() {
  extra_.input = &input;
  extra_.cb = smartRenderCallbacksTable();
  return &extra_;
}

}  // namespace pelvor::hostmodel
