/*
 * Reports suite failures to the user through OutData instead of throwing. ReportError sets the
 * display-error flag and writes the text. The acquire and release wrappers call it when the basic
 * suite or its entry is missing, or when acquiring leaves the table null.
 */
#include "host/suite_message.h"

#include <cstring>

namespace pelvor {

void ReportError(InData *in, OutData *out, const char *text) {
  out->outFlags |= OutFlagDisplayErrorMessage;
  if (in->utils != nullptr && in->utils->utilSprintf != nullptr) {
    // The texts passed here carry no conversions, so they print as written.
    (void)in->utils->utilSprintf(out->returnMsg, text);
    return;
  }
  // With no host formatter, copies at most 255 characters so the terminator always fits; a
  // 300-character text gives n = 255 and the zero goes at index 255.
  const size_t n = strnlen(text, ReturnMessageSize - 1);
  std::memcpy(out->returnMsg, text, n);
  out->returnMsg[n] = '\0';
}

PfErr AcquireSuiteWithMessage(InData *in, OutData *out, const char *name, int32_t version,
                              const char *text, const void **suite) {
  if (in->basicSuite != nullptr && in->basicSuite->acquireSuite != nullptr) {
    (void)in->basicSuite->acquireSuite(name, version, suite);
    // The host's code is ignored here, so a table delivered together with an error still counts as
    // acquired.
    if (*suite != nullptr) return ErrNone;
  }
  ReportError(in, out, text != nullptr ? text : kDefaultAcquireText);
  return ErrBadCallbackParam;
}

PfErr ReleaseSuiteWithMessage(InData *in, OutData *out, const char *name, int32_t version,
                              const char *text) {
  if (in->basicSuite != nullptr && in->basicSuite->releaseSuite != nullptr) {
    (void)in->basicSuite->releaseSuite(name, version);
    return ErrNone;
  }
  ReportError(in, out, text != nullptr ? text : kDefaultReleaseText);
  return ErrBadCallbackParam;
}

}  // namespace pelvor
