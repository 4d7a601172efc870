// A scripted stand-in for a plug-in: tests set script() to what the plug-in
// should do for a command, and hand ScriptedEntry to the Host.
#pragma once

#include "host/pelvor_host.h"
#include "hostmodel/host.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace pelvor::hostmodel::fake {

using Script = std::function<PfErr(PfCmd cmd, InData *in, OutData *out, void *extra)>;

// The script ScriptedEntry runs; reset to "return ErrNone" by ScriptGuard.
Script &script();

PfErr PELVOR_CALL ScriptedEntry(PfCmd cmd, InData *in, OutData *out, ParamDef *params[],
                                EffectWorld *output, void *extra);

// Installs a script for one test and clears it again.
class ScriptGuard {
 public:
  explicit ScriptGuard(Script s);
  ~ScriptGuard();
};

// Acquires a suite through in's basic suite as a plug-in would; null on refusal.
template <class Table>
const Table *acquire(const InData *in, const char *name, std::int32_t version) {
  const void *table = nullptr;
  if (in->basicSuite->acquireSuite(name, version, &table) != ErrNone) return nullptr;
  return static_cast<const Table *>(table);
}

// Names a table-driven test case by its row's name field.
struct ByName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row> &row) const {
    return row.param.name;
  }
};

}  // namespace pelvor::hostmodel::fake

namespace pelvor::hostmodel {
namespace {

// Prints a table row by its name, so test listings stay short and stable.
template <class Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(row.name, os) {
  return os << row.name;
}

}  // namespace
}  // namespace pelvor::hostmodel
