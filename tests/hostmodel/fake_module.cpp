// A loadable module exporting EntryPointFunc, for the module loader's tests:
// it answers the about command with a fixed text through the utility callbacks.
#include "host/pelvor_host.h"

#if defined(_WIN32)
#define FAKE_EXPORT __attribute__((dllexport))
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FAKE_EXPORT PfErr PELVOR_CALL EntryPointFunc(PfCmd cmd, InData *in, OutData *out,
                                                        ParamDef **, EffectWorld *, void *) {
  if (cmd == CmdAbout) in->utils->utilStrcpy(out->returnMsg, "fake module");
  return cmd == CmdLast + 1 ? 123 : ErrNone;
}
