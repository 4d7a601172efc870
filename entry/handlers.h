// The command handlers that EntryPointFunc routes the host's selectors to.
// Each returns an error code; a SuiteCache inside may throw the int32_t 516,
// which only EntryPointFunc catches.
#pragma once

#include "host/pelvor_host.h"

namespace pelvor {

PfErr About(InData *in, OutData *out);
PfErr GlobalSetup(InData *in, OutData *out);
PfErr CompletelyGeneral(InData *in, OutData *out, const void *extra);
PfErr ParamsSetup(InData *in, OutData *out);
PfErr SequenceSetup(InData *in, OutData *out);
PfErr SequenceSetdown(InData *in, OutData *out);
PfErr UserChangedParam(InData *in, OutData *out);
PfErr SmartPreRender(InData *in, OutData *out, PreRenderExtra *extra);
PfErr SmartRender(InData *in, OutData *out, SmartRenderExtra *extra);

}  // namespace pelvor
