// EntryPointFunc: the module's one export. A flat switch over the selector;
// the int32_t 516 thrown by a SuiteCache becomes the result here and nowhere
// else, so nothing is thrown across the module boundary.
#include <cstdint>

#include "entry/handlers.h"

#if defined(_WIN32)
#define PELVOR_EXPORT __declspec(dllexport)
#else
#define PELVOR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PELVOR_EXPORT PfErr PELVOR_CALL EntryPointFunc(PfCmd cmd, InData *in, OutData *out,
                                                          ParamDef *params[],
                                                          EffectWorld *output, void *extra) {
  (void)params;  // the host's parameter list is never read
  (void)output;  // both worlds come from the smart-render callbacks
  PfErr result = ErrNone;
  try {
    switch (cmd) {
      case CmdAbout:
      case CmdGlobalSetup:
      case CmdParamsSetup:
      case CmdSequenceSetup:
      case CmdSequenceResetup:
      case CmdSequenceSetdown:
      case CmdUserChangedParam:
      case CmdUpdateParamsUi:
      case CmdCompletelyGeneral:
      case CmdSmartPreRender:
      case CmdSmartRender:
        // Every handled command works through both records.
        if (in == nullptr || out == nullptr) return ErrBadCallbackParam;
        break;
      default:
        return ErrNone;
    }
    switch (cmd) {
      case CmdAbout: result = pelvor::About(in, out); break;
      case CmdGlobalSetup: result = pelvor::GlobalSetup(in, out); break;
      case CmdParamsSetup: result = pelvor::ParamsSetup(in, out); break;
      case CmdSequenceSetup:
      case CmdSequenceResetup: result = pelvor::SequenceSetup(in, out); break;
      case CmdSequenceSetdown: result = pelvor::SequenceSetdown(in, out); break;
      case CmdUserChangedParam:
      case CmdUpdateParamsUi: result = pelvor::UserChangedParam(in, out); break;
      case CmdCompletelyGeneral: result = pelvor::CompletelyGeneral(in, out, extra); break;
      case CmdSmartPreRender:
        result = pelvor::SmartPreRender(in, out, static_cast<PreRenderExtra *>(extra));
        break;
      case CmdSmartRender:
        result = pelvor::SmartRender(in, out, static_cast<SmartRenderExtra *>(extra));
        break;
      default: break;
    }
  } catch (const int32_t &thrown) {
    result = thrown;
  }
  return result;
}
