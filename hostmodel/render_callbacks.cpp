// The pre-render callbacks (checkoutLayer) and the smart-render callbacks
// (checkoutLayerPixels, checkinLayerPixels, checkoutOutput).
//
// checkoutLayer accepts the input layer (index 0) only and keeps the request
// for the frame; its result is the request's rect cut to the input world's
// bounds, and the maximum result is those bounds (the request's rect for
// both when no input world is set). checkoutLayerPixels needs a layer checkout
// of the same id from the frame's pre-render and delivers the input world;
// each delivery stays open until checkinLayerPixels gives it back.
#include "host/pelvor_host.h"
#include "hostmodel/host_state.h"
#include "hostmodel/reserved.h"
#include "hostmodel/tables.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace pelvor::hostmodel {
namespace {

// Records the call in the ledger first, then rejects a foreign effect, null pointers and any index
// but 0; only after that is the fault plan consulted, so an injected fault never hides a parameter
// violation.
PfErr PELVOR_CALL CheckoutLayer(EffectRef effect, std::int32_t index, std::int32_t checkoutId,
                                const RenderRequest *request, std::int32_t time,
                                std::int32_t timeStep, std::uint32_t timeScale,
                                CheckoutResult *result) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "checkoutLayer", std::to_string(index) + "," + std::to_string(checkoutId));
  if (!call.ownEffect(effect)) return call.done(ErrBadCallbackParam);
  if (request == nullptr || result == nullptr) {
    call.violation(request == nullptr ? "null request" : "null result");
    return call.done(ErrBadCallbackParam);
  }
  if (index != 0) {
    call.violation("no layer parameter at index " + std::to_string(index));
    return call.done(ErrBadCallbackParam);
  }
  // An injected Error returns before the checkout is stored, so checkoutLayerPixels on this id
  // will later fail as never checked out.
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  // The request is copied by value, so the record keeps it as passed even if the plug-in reuses
  // its own struct afterwards.
  LayerCheckout checkout{index, checkoutId, *request, time, timeStep, timeScale};
  LRect bounds = request->rect;
  LRect got = request->rect;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Duplicate ids are appended, not merged; every checkout stays in the list that
    // FrameRecord::layerCheckouts copies.
    s->layerCheckouts.push_back(checkout);
    if (s->input != nullptr) {
      const EffectWorld &v = s->input->view();
      bounds = LRect{0, 0, v.width, v.height};
      // Clamps each edge to the input's extent, e.g. a request {-10, 5, 120, 60} on a 100x50 input
      // gives {0, 5, 100, 50}; a rect wholly outside can come out with right < left.
      got = LRect{std::max(got.left, 0), std::max(got.top, 0), std::min(got.right, v.width),
                  std::min(got.bottom, v.height)};
    }
  }
  // Here the checkout is already stored but result stays as the plug-in passed it, while ErrNone
  // claims success.
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    return call.done(ErrNone);
  }
  // Zeroing first leaves every field this model does not set at 0, whatever the plug-in left
  // there.
  std::memset(result, 0, sizeof *result);
  result->resultRect = got;
  result->maxResultRect = bounds;
  result->parNum = 1;
  result->parDen = 1;
  // ErrorDelivering returns the injected code with result already filled, so the plug-in sees a
  // full result next to an error.
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

// Delivers the current input world for an id that any pre-render checkoutLayer used; each success
// raises that id's open count, which checkinLayerPixels lowers.
PfErr PELVOR_CALL CheckoutLayerPixels(EffectRef effect, std::int32_t checkoutId,
                                      EffectWorld **world) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "checkoutLayerPixels", std::to_string(checkoutId));
  if (!call.ownEffect(effect)) return call.done(ErrBadCallbackParam);
  if (world == nullptr) {
    call.violation("null world pointer");
    return call.done(ErrBadCallbackParam);
  }
  World *input = nullptr;
  bool checkedOut = false;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    input = s->input;
    // Scans the whole list rather than stopping at a match; only the id is compared, not the index
    // or time.
    for (const LayerCheckout &c : s->layerCheckouts) checkedOut |= c.checkoutId == checkoutId;
  }
  // The checkout test comes before the input test, so a missing checkout is a violation even when
  // no input world is set, while a missing input is only a note.
  if (!checkedOut) {
    call.violation("checkout id " + std::to_string(checkoutId) + " was not checked out in pre-render");
    return call.done(ErrBadCallbackParam);
  }
  if (input == nullptr) {
    call.note("no input world");
    return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  // A NullResult fault writes nullptr without raising the open count, so a checkin for it
  // afterwards is reported as a violation.
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    *world = nullptr;
    return call.done(ErrNone);
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Counted per id: two checkouts of id 3 leave pixelCheckouts[3] at 2 until two check-ins.
    ++s->pixelCheckouts[checkoutId];
  }
  *world = input->get();
  // With ErrorDelivering the world is delivered and the count stays raised, so the plug-in still
  // owes a checkin.
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

PfErr PELVOR_CALL CheckinLayerPixels(EffectRef effect, std::int32_t checkoutId) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "checkinLayerPixels", std::to_string(checkoutId));
  if (!call.ownEffect(effect)) return call.done(ErrBadCallbackParam);
  // An injected Error returns before the lookup, so the open count is left unchanged.
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto it = s->pixelCheckouts.find(checkoutId);
    if (it != s->pixelCheckouts.end() && it->second > 0) {
      open = true;
      // Erasing at zero keeps only ids with open deliveries in the map, e.g. count 2 -> 1 ->
      // erased, and a third checkin for that id finds nothing.
      if (--it->second == 0) s->pixelCheckouts.erase(it);
    }
  }
  if (!open) {
    call.violation("checkout id " + std::to_string(checkoutId) + " has no pixels checked out");
    return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

// Hands out the output world with no count and no matching checkin; repeated calls return the same
// view.
PfErr PELVOR_CALL CheckoutOutput(EffectRef effect, EffectWorld **world) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "checkoutOutput", "");
  if (!call.ownEffect(effect)) return call.done(ErrBadCallbackParam);
  if (world == nullptr) {
    call.violation("null world pointer");
    return call.done(ErrBadCallbackParam);
  }
  World *output = nullptr;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    output = s->output;
  }
  // The missing-output test precedes the fault plan, so injected faults only apply when there is
  // an output to deliver.
  if (output == nullptr) {
    call.note("no output world");
    return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    *world = nullptr;
    return call.done(ErrNone);
  }
  *world = output->get();
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

}  // namespace

const PreRenderCallbacks *preRenderCallbacksTable() {
  // Slot 2 is the reserved filler, so a call through it records a violation named for the
  // pre-render table's entry 2; the static table is built once and shared by every host.
  static const PreRenderCallbacks table{&CheckoutLayer,
                                        &ReservedEntry<ReservedTable::PreRender, 2>};
  return &table;
}

const SmartRenderCallbacks *smartRenderCallbacksTable() {
  static const SmartRenderCallbacks table{&CheckoutLayerPixels, &CheckinLayerPixels,
                                          &CheckoutOutput};
  return &table;
}

}  // namespace pelvor::hostmodel
