// "PF World Suite" 2 (getPixelFormat) and the three iteration suites, each
// version 1: "PF Iterate8 Suite", "PF iterate16 Suite", "PF iterateFloat Suite".
// Each iterate is one ledger entry; the pixel-function calls are not host
// calls. Every iterate is also kept as an IterateRecord.
#include "host/pelvor_host.h"
#include "hostmodel/host_state.h"
#include "hostmodel/iterate.h"
#include "hostmodel/reserved.h"
#include "hostmodel/tables.h"

#include <string>

namespace pelvor::hostmodel {
namespace {

// "input" / "output" for the frame's worlds, "world" for another World view.
std::string worldName(HostState &s, const EffectWorld *world) {
  if (world == nullptr) return "null";
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.input != nullptr && world == s.input->get()) return "input";
    if (s.output != nullptr && world == s.output->get()) return "output";
  }
  // Any other address is looked up with findWorld after s.mutex is released; no match gives
  // "unknown", which GetPixelFormat refuses.
  return findWorld(world) ? "world" : "unknown";
}

// Writes the world's pixel format to *format. Only "null" and "unknown" worlds are refused, so
// input, output and any world findWorld knows are served.
PfErr PELVOR_CALL GetPixelFormat(const EffectWorld *world, PixelFormat *format) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  const std::string name = worldName(*s, world);
  CallScope call(*s, "getPixelFormat", name);
  if (format == nullptr || name == "null" || name == "unknown") {
    call.violation(format == nullptr ? "null format pointer" : name + " world");
    return call.done(ErrBadCallbackParam);
  }
  if (call.faultIs(Fault::Kind::Error)) return call.done(call.injectCode());
  if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    return call.done(ErrNone);
  }
  // A BadFormat fault hands the plug-in the format stored in the fault rule in place of the
  // world's own.
  if (call.faultIs(Fault::Kind::BadFormat)) {
    call.markInjected();
    *format = call.fault()->format;
    return call.done(ErrNone);
  }
  *format = world->format;
  if (call.faultIs(Fault::Kind::ErrorDelivering)) return call.done(call.injectCode());
  call.notApplicable();
  return call.done(ErrNone);
}

std::string rectText(const LRect &r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// Shared body of the three iterate entries: Fn is the pixel-function type and Engine the routine
// that walks the worlds. An IterateRecord is filled and appended to s->iterations on every path,
// refusals included, so each call leaves both a ledger entry and a record.
template <class Fn, class Engine>
PfErr iterateCall(const char *suite, const InData *inData, std::int32_t progressBase, std::int32_t progressFinal,
                  EffectWorld *src, const LRect *area, void *refcon, Fn fn, EffectWorld *dst,
                  Engine engine) {
  HostState *s = activeState();
  if (s == nullptr) return ErrBadCallbackParam;
  CallScope call(*s, "iterate", suite);
  IterateRecord record;
  record.suite = suite;
  record.progressBase = progressBase;
  record.progressFinal = progressFinal;
  record.inData = inData;
  record.refcon = refcon;
  record.src = src;
  record.dst = dst;
  if (area != nullptr) {
    record.areaGiven = true;
    record.area = *area;
  }
  PfErr result = ErrNone;
  // A null InData is logged, but the iteration still runs.
  if (inData == nullptr) call.violation("null InData");
  if (fn == nullptr) {
    call.violation("null pixel function");
    result = ErrBadCallbackParam;
    record.note = "no pixel function";
  } else if (call.faultIs(Fault::Kind::Error)) {
    result = call.injectCode();
    record.note = "fault";
  } else if (call.faultIs(Fault::Kind::NullResult)) {
    call.markInjected();
    record.note = "fault: nothing iterated";
  } else {
    // The engine receives the record and fills in what it did, including the pixel count used in
    // the note below.
    result = engine(s->pool, src, area, refcon, fn, dst, record);
    // ErrorDelivering replaces only a successful result, and only after the engine has already
    // written dst; an engine error stands as it is.
    if (result == ErrNone && call.faultIs(Fault::Kind::ErrorDelivering)) {
      result = call.injectCode();
    } else {
      call.notApplicable();
    }
  }
  record.result = result;
  // An area of 0,0,640,480 with progress 0 to 480 gives "area 0,0,640,480 progress 0..480 pixels"
  // followed by record.pixels.
  call.note("area " + rectText(record.area) + " progress " + std::to_string(progressBase) +
            ".." + std::to_string(progressFinal) + " pixels " + std::to_string(record.pixels));
  if (!record.note.empty()) call.note(record.note);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->iterations.push_back(record);
  }
  return call.done(result);
}

// The three entries differ only in suite name, pixel-function type and engine.
PfErr PELVOR_CALL Iterate8(InData *inData, std::int32_t progressBase, std::int32_t progressFinal,
                           EffectWorld *src, const LRect *area, void *refcon, PixelFunc8 fn,
                           EffectWorld *dst) {
  return iterateCall(SuiteNameIterate8, inData, progressBase, progressFinal, src, area, refcon, fn, dst,
                     &iterateWorlds8);
}

PfErr PELVOR_CALL Iterate16(InData *inData, std::int32_t progressBase, std::int32_t progressFinal,
                            EffectWorld *src, const LRect *area, void *refcon, PixelFunc16 fn,
                            EffectWorld *dst) {
  return iterateCall(SuiteNameIterate16, inData, progressBase, progressFinal, src, area, refcon, fn, dst,
                     &iterateWorlds16);
}

PfErr PELVOR_CALL IterateFloat(InData *inData, std::int32_t progressBase, std::int32_t progressFinal,
                               EffectWorld *src, const LRect *area, void *refcon,
                               PixelFuncFloat fn, EffectWorld *dst) {
  return iterateCall(SuiteNameIterateFloat, inData, progressBase, progressFinal, src, area, refcon, fn,
                     dst, &iterateWorldsFloat);
}

WorldSuite2 makeWorldSuite() {
  WorldSuite2 t{};
  // The two reserved slots are filled before getPixelFormat is set.
  fillReserved<ReservedTable::World, 1>(t.reserved1to2, std::make_index_sequence<2>());
  t.getPixelFormat = &GetPixelFormat;
  return t;
}

}  // namespace

const WorldSuite2 *worldSuiteTable() {
  static const WorldSuite2 table = makeWorldSuite();
  return &table;
}

// A one-entry table, built once on the first call and shared after that.
const Iterate8Suite1 *iterate8SuiteTable() {
  static const Iterate8Suite1 table{&Iterate8};
  return &table;
}

const Iterate16Suite1 *iterate16SuiteTable() {
  static const Iterate16Suite1 table{&Iterate16};
  return &table;
}

const IterateFloatSuite1 *iterateFloatSuiteTable() {
  static const IterateFloatSuite1 table{&IterateFloat};
  return &table;
}

}  // namespace pelvor::hostmodel
