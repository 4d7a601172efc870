// ParamStore: the parameters of one effect instance as the host keeps them.
//
// Index 0 is the input layer, which the host supplies itself; every addParam
// of the plug-in appends a copy of its ParamDef (the popup choice text is
// copied too, so the plug-in may reuse its record at once). A parameter has
// one value for all times, and optionally values keyed at single times: a
// checkout at time t gives the keyed value at exactly t when there is one,
// and the all-times value otherwise. The value is the first 32-bit field of
// the type-dependent part, as for popups and sliders alike.
//
//   host.paramsSetup();                       // plug-in declares 9 parameters
//   host.params().setValue(2, 40);            // Cyan Black 40 at all times
//   host.params().setValueAt(1, 100, 2);      // Mode Threshold at time 100 only
//   ParamState s = host.params().capture();
//   host.params().setValue(3, 200);
//   EXPECT_TRUE(host.params().differs(s));
//
// The captured ParamState is 16 bytes: a 64-bit FNV-1a hash of every value,
// then a 64-bit count of value changes, so a state differs from the current
// one whenever any value changed since the capture (even when changed back).
//
// Checkouts made through checkoutParam are tracked until checked in. Thread-safe.
#pragma once

#include "host/pelvor_host.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelvor::hostmodel {

struct ParamCheckout {
  std::int32_t index = 0;
  std::int32_t time = 0;
  const ParamDef *record = nullptr;  // the plug-in's record that received the value
};

class ParamStore {
 public:
  ParamStore();

  std::int32_t add(const ParamDef &def);  // returns the new index
  std::int32_t count() const;             // the input layer included
  std::optional<ParamDef> definition(std::int32_t index) const;

  bool setValue(std::int32_t index, std::int32_t value);
  bool setValueAt(std::int32_t index, std::int32_t time, std::int32_t value);
  std::optional<std::int32_t> valueAt(std::int32_t index, std::int32_t time) const;
  // The stored definition carrying its value at time.
  std::optional<ParamDef> definitionAt(std::int32_t index, std::int32_t time) const;

  ParamState capture() const;
  bool differs(const ParamState &state) const;
  std::uint64_t changeCount() const;

  void noteCheckout(std::int32_t index, std::int32_t time, const ParamDef *record);
  // The index of the checkout made into record; none when there is no such checkout.
  std::optional<std::int32_t> noteCheckin(const ParamDef *record);
  std::vector<ParamCheckout> openCheckouts() const;

  void reset();  // back to the input layer alone, no checkouts

  static std::int32_t valueOf(const ParamDef &def);
  static void setValueOf(ParamDef &def, std::int32_t value);

 private:
  struct Stored {
    ParamDef def{};
    std::unique_ptr<std::string> choices;  // own copy of the popup text
    std::int32_t value = 0;                // all times
    std::map<std::int32_t, std::int32_t> keyed;
  };
  bool valid(std::int32_t index) const;
  std::uint64_t hashLocked() const;
  void bump(std::int32_t before, std::int32_t after);

  mutable std::mutex mutex_;
  std::vector<Stored> params_;
  std::vector<ParamCheckout> checkouts_;
  std::uint64_t changes_ = 0;
};

}  // namespace pelvor::hostmodel
