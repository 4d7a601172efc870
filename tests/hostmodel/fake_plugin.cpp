/*
 * Keeps one process-wide script in a function-local static; ScriptedEntry forwards every command
 * to it, or returns ErrNone when none is set, and ScriptGuard sets and clears it.
 */
#include "fake_plugin.h"

#include <utility>

namespace pelvor::hostmodel::fake {

Script &script() {
  static Script s;
  return s;
}

PfErr PELVOR_CALL ScriptedEntry(PfCmd cmd, InData *in, OutData *out, ParamDef **,
                                EffectWorld *, void *extra) {
  return script() ? script()(cmd, in, out, extra) : ErrNone;
}

ScriptGuard::ScriptGuard(Script s) { script() = std::move(s); }
ScriptGuard::~ScriptGuard() { script() = nullptr; }

}  // namespace pelvor::hostmodel::fake
