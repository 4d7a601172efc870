/*
 * Drives the plug-in's entry point the way a host does and keeps the records needed to judge it
 * afterwards. Each call fills fresh InData and OutData from the stored time, downsample and
 * instance handles, and builds a null-terminated parameter list from the ParamStore. It then makes
 * this host's state active only for the entry call and afterwards adopts the handles the plug-in
 * returned. renderFrame runs the smart pre-render and render pair around the given layers and
 * records the outcome. leaks() gathers what the plug-in left open, skipping handles the host
 * itself still holds.
 */
#include "hostmodel/host.h"

#include "hostmodel/host_state.h"
#include "hostmodel/tables.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace pelvor::hostmodel {

// ---------------------------------------------------------------- LedgerBalance

bool LedgerBalance::clean() const {
  // The balance is clean only when all six lists are empty; a violation counts as imbalance just
  // as a leak does.
  return suitesNotReleased.empty() && handlesLeaked.empty() && paramCheckouts.empty() &&
         layerPixelCheckouts.empty() && effectObjects.empty() && violations.empty();
}

std::string LedgerBalance::describe() const {
  std::ostringstream text;
  const auto list = [&text](const char *title, const std::vector<std::string> &items) {
    if (items.empty()) return;
    text << title << ":\n";
    for (const std::string &item : items) text << "  " << item << "\n";
  };
  list("suites not released", suitesNotReleased);
  list("handles leaked", handlesLeaked);
  list("parameter checkouts open", paramCheckouts);
  list("layer pixel checkouts open", layerPixelCheckouts);
  list("effect objects alive", effectObjects);
  list("violations", violations);
  // A clean balance prints a single line instead of a set of empty headings.
  return clean() ? std::string("balanced\n") : text.str();
}

// The state is pushed on construction and popped on destruction, so it is active exactly for the
// lifetime of the activation object.
HostActivation::HostActivation(HostState *state) : state_(state) { pushActive(state_); }

HostActivation::~HostActivation() { popActive(state_); }

// ---------------------------------------------------------------- Host

Host::Host(EntryPointFuncPtr entry) : entry_(entry), state_(std::make_unique<HostState>()) {
  // Callbacks reach the OutData being filled through currentOut; out_ is a member, so the pointer
  // stays valid as long as the host exists.
  state_->currentOut = &out_;
  // Registration here is paired with unregisterState in the destructor.
  registerState(state_.get());
}

Host::~Host() { unregisterState(state_.get()); }

Ledger &Host::ledger() { return state_->ledger; }
FaultPlan &Host::faults() { return state_->faults; }
HandleRegistry &Host::handles() { return state_->handles; }
SuiteRegistry &Host::suites() { return state_->suites; }
ParamStore &Host::params() { return state_->params; }
void Host::setThreads(int threads) { state_->pool.setThreads(threads); }
int Host::threads() const { return state_->pool.threads(); }

EffectRef Host::effectRef() const { return state_->effectRef(); }

// These values are only stored here; they reach the plug-in at the next call through
// prepareInData.
void Host::setTime(std::int32_t time, std::int32_t timeStep, std::uint32_t timeScale) {
  time_ = time;
  timeStep_ = timeStep;
  timeScale_ = timeScale;
}

void Host::setDownsample(std::int32_t numerator, std::uint32_t denominator) {
  downsampleNum_ = numerator;
  downsampleDen_ = denominator;
}

void Host::setInDataHook(std::function<void(InData &)> hook) { inHook_ = std::move(hook); }
void Host::setOutDataHook(std::function<void(OutData &)> hook) { outHook_ = std::move(hook); }

// Each buffer is stored as a destination and capacity pair in the shared state, under its mutex.
void Host::registerTextBuffer(const char *dest, std::size_t capacity) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->textBuffers.emplace_back(dest, capacity);
}

InData &Host::prepareInData() {
  // Every call starts from a zeroed InData so nothing from the previous selector carries over; the
  // hook runs last and can override any field.
  in_ = InData{};
  in_.interact = interactCallbacksTable();
  in_.utils = utilCallbacksTable();
  in_.effectRef = state_->effectRef();
  in_.currentTime = time_;
  in_.timeStep = timeStep_;
  in_.timeScale = timeScale_;
  in_.downsampleXNum = downsampleNum_;
  in_.downsampleXDen = downsampleDen_;
  in_.globalData = global_;
  in_.sequenceData = sequence_;
  in_.basicSuite = basicSuiteTable();
  if (inHook_) inHook_(in_);
  return in_;
}

OutData &Host::prepareOutData() {
  // As with InData, the hook sees the fresh record with the host's current instance handles
  // already filled in.
  out_ = OutData{};
  out_.globalData = global_;
  out_.sequenceData = sequence_;
  if (outHook_) outHook_(out_);
  return out_;
}

InData &Host::inData() { return in_; }
OutData &Host::outData() { return out_; }
HostActivation Host::activate() { return HostActivation(state_.get()); }

HostHandle Host::globalData() const { return global_; }
HostHandle Host::sequenceData() const { return sequence_; }
void Host::setGlobalData(HostHandle h) { global_ = h; }
void Host::setSequenceData(HostHandle h) { sequence_ = h; }
std::vector<HostHandle> Host::pendingPreRenderData() const { return pendingPreRender_; }

PfErr Host::call(PfCmd cmd, void *extra, EffectWorld *output) {
  // With no entry point, the attempt is logged as a violation and the call returns at once, before
  // any InData or OutData is built.
  if (entry_ == nullptr) {
    state_->ledger.addViolation("host: no entry point to call");
    return ErrBadCallbackParam;
  }
  prepareInData();
  prepareOutData();
  if (cmd == CmdSmartPreRender) {
    // A new frame: its layer checkouts replace the last frame's.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->layerCheckouts.clear();
  }
  // The parameter list as a host passes it (the plug-in does not read it).
  const std::int32_t count = state_->params.count();
  // Every copy is made before any pointer is taken, because pushing into paramCopies_ can
  // reallocate and move earlier entries.
  paramCopies_.clear();
  paramPointers_.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    // A missing definition becomes a default ParamDef, so the list keeps one slot for each index.
    paramCopies_.push_back(state_->params.definitionAt(i, time_).value_or(ParamDef{}));
  }
  for (ParamDef &def : paramCopies_) paramPointers_.push_back(&def);
  // The list ends with a null pointer placed after the count entries.
  paramPointers_.push_back(nullptr);
  PfErr result = ErrNone;
  {
    // The state is active only while the entry point runs; the handles the plug-in left in OutData
    // are checked afterwards.
    HostActivation active(state_.get());
    result = entry_(cmd, &in_, &out_, paramPointers_.data(), output, extra);
  }
  // adopt runs even when the entry point returned an error, so handles left in OutData are still
  // taken over or reported.
  adopt(cmd, extra);
  return result;
}

HostHandle Host::adoptHandle(const char *field, HostHandle h) {
  // A null handle is accepted silently, because the plug-in holds nothing there.
  if (h == nullptr) return nullptr;
  if (state_->handles.status(h) == HandleStatus::Live) {
    // The instance records are handed over unlocked; PreRenderData stays locked.
    const auto info = state_->handles.info(h);
    // Only pre-render data may come back locked; an instance record that is still locked is
    // reported but still kept.
    if (info && info->lockCount > 0 && std::string(field) != "PreRenderOutput.preRenderData") {
      state_->ledger.addViolation(std::string("host: ") + field + " holds " + info->name +
                                  " still locked " + std::to_string(info->lockCount));
    }
    return h;
  }
  // A disposed or unknown handle is reported by its registry name and dropped, so the host never
  // passes it back.
  state_->ledger.addViolation(std::string("host: ") + field + " holds " +
                              state_->handles.name(h));
  return nullptr;
}

void Host::adopt(PfCmd cmd, void *extra) {
  // Global data is adopted after every selector and replaces whatever the host held before.
  global_ = adoptHandle("OutData.globalData", out_.globalData);
  // After selector 8 the instance has ended; its record was the plug-in's to dispose.
  sequence_ = cmd == CmdSequenceSetdown ? nullptr
                                        : adoptHandle("OutData.sequenceData", out_.sequenceData);
  // Each pre-render data handle is queued once, to be disposed after the frame.
  if (cmd == CmdSmartPreRender && extra != nullptr) {
    const auto *pre = static_cast<const PreRenderExtra *>(extra);
    if (pre->output != nullptr && pre->output->preRenderData != nullptr) {
      HostHandle h = adoptHandle("PreRenderOutput.preRenderData", pre->output->preRenderData);
      if (h != nullptr && std::find(pendingPreRender_.begin(), pendingPreRender_.end(), h) ==
                              pendingPreRender_.end()) {
        pendingPreRender_.push_back(h);
      }
    }
  }
}

PfErr Host::about() { return call(CmdAbout); }
PfErr Host::globalSetup() { return call(CmdGlobalSetup); }
PfErr Host::globalSetdown() { return call(CmdGlobalSetdown); }
PfErr Host::paramsSetup() { return call(CmdParamsSetup); }
PfErr Host::sequenceSetup() { return call(CmdSequenceSetup); }
PfErr Host::sequenceResetup() { return call(CmdSequenceResetup); }
PfErr Host::sequenceSetdown() { return call(CmdSequenceSetdown); }
PfErr Host::userChangedParam() { return call(CmdUserChangedParam); }
PfErr Host::updateParamsUi() { return call(CmdUpdateParamsUi); }

PfErr Host::generalRequest(const char *text) {
  // adopt reads extra only for SmartPreRender, so the host itself never writes through the cast
  // pointer.
  return call(CmdCompletelyGeneral, const_cast<char *>(text));
}

void Host::setLayers(World *input, World *output) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->input = input;
  state_->output = output;
}

void Host::preCheckoutLayer(std::int32_t checkoutId) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  LayerCheckout c;
  c.checkoutId = checkoutId;
  state_->layerCheckouts.push_back(c);
}

PfErr Host::renderFrame(World &input, World &output, const FrameOptions &options) {
  // The current layers are saved here and restored at the end, so renderFrame leaves the host's
  // layers as it found them.
  World *previousInput = nullptr;
  World *previousOutput = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    previousInput = state_->input;
    previousOutput = state_->output;
  }
  setLayers(&input, &output);
  RenderRequest request{};
  if (options.useRequest) {
    request = options.request;
  } else {
    // Without an explicit request, the whole output extent is asked for.
    request.rect = output.view().extentHint;
    request.channelMask = 0xF;  // alpha, red, green, blue
  }
  // Any depth other than Eight or Sixteen is passed on as 32.
  const std::int16_t bitDepth = input.depth() == PixelDepth::Eight     ? 8
                                : input.depth() == PixelDepth::Sixteen ? 16
                                                                       : 32;
  PreRenderRecords pre(request, bitDepth);
  // The plug-in starts from the caller's initial rectangles and may overwrite them during
  // pre-render.
  pre.output.resultRect = options.initialResult;
  pre.output.maxResultRect = options.initialMaxResult;

  FrameRecord record;
  record.preRenderResult = call(CmdSmartPreRender, pre.extra());
  record.preRenderOutput = pre.output;
  // Layer checkouts are copied right after pre-render, before the next frame's pre-render clears
  // them.
  record.layerCheckouts = layerCheckouts();
  PfErr result = record.preRenderResult;
  // Render runs only when pre-render returned ErrNone; otherwise the frame reports the pre-render
  // code and renderRan stays false.
  if (result == ErrNone) {
    SmartRenderRecords smart(pre);
    record.renderRan = true;
    record.renderResult = call(CmdSmartRender, smart.extra());
    result = record.renderResult;
  }
  // The pre-render bytes are copied before releasePreRenderData disposes the block; a null or
  // non-live handle gives no view and leaves the bytes empty.
  if (const auto block = state_->handles.block(pre.output.preRenderData)) {
    record.preRenderBytes.assign(block->data, block->data + block->size);
  }
  releasePreRenderData();
  lastFrame_ = std::move(record);
  setLayers(previousInput, previousOutput);
  return result;
}

const FrameRecord &Host::lastFrame() const { return lastFrame_; }

std::vector<LayerCheckout> Host::layerCheckouts() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->layerCheckouts;
}

std::map<std::int32_t, int> Host::openPixelCheckouts() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pixelCheckouts;
}

std::vector<IterateRecord> Host::iterations() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->iterations;
}

void Host::releasePreRenderData() {
  // Disposal goes straight to the registry rather than through the suite, so it adds no ledger
  // entry; a handle that is no longer live just returns its status unchanged.
  for (HostHandle h : pendingPreRender_) state_->handles.dispose(h);
  pendingPreRender_.clear();
}

std::vector<Registration> Host::registrations() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->registrations;
}

std::size_t Host::effectObjectsAlive() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->effects.size();
}

LedgerBalance Host::leaks() const {
  LedgerBalance b;
  for (const SuiteUse &u : state_->suites.outstanding()) {
    // The count leaves out optional opens: open 3 with optionalOpen 1 is reported as "open 2".
    b.suitesNotReleased.push_back(u.name + "," + std::to_string(u.version) + " open " +
                                  std::to_string(u.open - u.optionalOpen));
  }
  std::vector<std::string> held;
  // Handles the host still holds are live by design; they are matched by name and left out of the
  // leak list.
  for (HostHandle h : {global_, sequence_}) {
    if (h != nullptr) held.push_back(state_->handles.name(h));
  }
  for (HostHandle h : pendingPreRender_) held.push_back(state_->handles.name(h));
  for (const HandleInfo &info : state_->handles.alive()) {
    if (std::find(held.begin(), held.end(), info.name) != held.end()) continue;
    b.handlesLeaked.push_back(info.name + " (" + std::to_string(info.size) + " bytes, " +
                              info.origin + ", locked " + std::to_string(info.lockCount) + ")");
  }
  for (const ParamCheckout &c : state_->params.openCheckouts()) {
    b.paramCheckouts.push_back("index " + std::to_string(c.index) + " at time " +
                               std::to_string(c.time));
  }
  {
    // Pixel checkouts and effect objects share the state mutex, so both are read under one lock.
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto &entry : state_->pixelCheckouts) {
      std::string text = "checkout id ";
      text += std::to_string(entry.first);
      text += " open ";
      text += std::to_string(entry.second);
      b.layerPixelCheckouts.push_back(std::move(text));
    }
    std::vector<std::uint64_t> serials;
    for (const auto &entry : state_->effects) serials.push_back(entry.second);
    // Effect objects are listed by serial, so the report order does not depend on the map's key
    // order.
    std::sort(serials.begin(), serials.end());
    for (std::uint64_t serial : serials) {
      std::string text = "e";
      text += std::to_string(serial);
      b.effectObjects.push_back(std::move(text));
    }
  }
  b.violations = state_->ledger.violations();
  return b;
}

void Host::shutdown() {
  // Pending pre-render data is released first, then the instance handles. Each slot is cleared
  // even when it was already null, so a second shutdown disposes nothing.
  releasePreRenderData();
  for (HostHandle *slot : {&global_, &sequence_}) {
    if (*slot != nullptr) state_->handles.dispose(*slot);
    *slot = nullptr;
  }
}

}  // namespace pelvor::hostmodel
