// Fault injection: make chosen host calls fail the ways the plug-in can tell
// apart.
//
// A FaultRule picks calls (the n-th host call overall, or the n-th call of one
// named function, optionally only calls whose ledger args contain a text) and
// a Fault to apply there; andLater() keeps it firing for every later match.
// Calls are counted from the moment the rule is added. When several rules
// fire on one call the earliest added one wins.
//
// What each Fault does, by function:
//   Fault::error(code)       the function returns code and delivers nothing:
//                            acquireSuite writes a null table; getPixelFormat
//                            writes no format; checkoutLayerPixels and
//                            checkoutOutput write no world; functions without
//                            a code (newHandle, utilNewHandle, lockHandle,
//                            getSize) return null/0.
//   Fault::errorDelivering(c) the function does its work and delivers its
//                            result but returns c: acquireSuite writes a real
//                            table with a non-zero code; getPixelFormat writes
//                            the true format and returns c.
//   Fault::nullResult()      success without a result: acquireSuite returns 0
//                            with a null table; newHandle/utilNewHandle/
//                            lockHandle return null; checkoutLayerPixels and
//                            checkoutOutput return 0 with a null world;
//                            getPixelFormat returns 0 without writing;
//                            getNewEffectForEffect returns 0 with a null object.
//   Fault::badFormat(f)      getPixelFormat writes f and returns 0.
// A fault that means nothing for the function it lands on (unlockHandle,
// disposeHandle, the text writers) is used up but the call runs normally; its
// ledger entry says "fault not applicable".
//
// Sweep example: run once, N = host.ledger().size(); then for n in 1..N run a
// fresh host with host.faults().add(FaultRule::atCall(n, Fault::error(7))).
#pragma once

#include "host/pelvor_host.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelvor::hostmodel {

struct Fault {
  enum class Kind { Error, ErrorDelivering, NullResult, BadFormat };
  Kind kind = Kind::Error;
  PfErr code = ErrNone;
  PixelFormat format = PixelFormatBad;

  static Fault error(PfErr code);
  static Fault errorDelivering(PfErr code);
  static Fault nullResult();
  static Fault badFormat(PixelFormat format = PixelFormatBad);
};

struct FaultRule {
  std::string function;      // empty: any host call
  std::string argsContain;   // empty: any arguments
  std::uint64_t nth = 1;     // 1-based among matching calls since the rule was added
  bool persistent = false;   // also every later matching call
  Fault fault;

  static FaultRule atCall(std::uint64_t nth, Fault fault);
  static FaultRule atCallOf(std::string function, std::uint64_t nth, Fault fault);
  FaultRule &andLater();
  FaultRule &whereArgs(std::string text);
};

class FaultPlan {
 public:
  void add(FaultRule rule);
  void clear();
  bool empty() const;
  // Counts one host call against every rule; returns the fault to apply, if any.
  std::optional<Fault> onCall(const std::string &function, const std::string &args);
  std::uint64_t firedCount() const;

 private:
  struct Armed {
    FaultRule rule;
    std::uint64_t seen = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Armed> rules_;
  std::uint64_t fired_ = 0;
};

}  // namespace pelvor::hostmodel
