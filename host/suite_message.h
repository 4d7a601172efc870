// Acquiring one host suite outside a SuiteCache, reporting failure to the
// user through OutData's return message instead of throwing.
#pragma once

#include <cstdint>

#include "host/pelvor_host.h"

namespace pelvor {

inline constexpr const char *kDefaultAcquireText = "Not able to acquire AEFX Suite.";
inline constexpr const char *kDefaultReleaseText = "Not able to release AEFX Suite.";

// Success is decided by the table alone: a non-null table counts even with a
// non-zero code. On failure: out-flag 0x100, the text (or the default when
// text is null) in the return message, and 516. *suite must be null on entry.
PfErr AcquireSuiteWithMessage(InData *in, OutData *out, const char *name, int32_t version,
                              const char *text, const void **suite);

// ErrNone whenever a basic suite exists, whatever the host's release returned;
// otherwise the failure report as above and 516.
PfErr ReleaseSuiteWithMessage(InData *in, OutData *out, const char *name, int32_t version,
                              const char *text);

// Puts text into the return message through UtilSprintf and sets out-flag
// 0x100. Without the host's formatter the text is copied directly, bounded by
// the message's 256 bytes.
void ReportError(InData *in, OutData *out, const char *text);

// One suite held through the two functions above for the length of a scope:
// released on every way out, including when a SuiteCache throws through it,
// with releaseText as the failure message (null for the default).
class ScopedCheckedSuite {
 public:
  ScopedCheckedSuite(InData *in, OutData *out, const char *name, int32_t version,
                     const char *releaseText)
      : in_(in), out_(out), name_(name), version_(version), releaseText_(releaseText) {}
  ~ScopedCheckedSuite() {
    if (table_ != nullptr) (void)Release();
  }
  ScopedCheckedSuite(const ScopedCheckedSuite &) = delete;
  ScopedCheckedSuite &operator=(const ScopedCheckedSuite &) = delete;

  PfErr Acquire(const char *text) {
    return AcquireSuiteWithMessage(in_, out_, name_, version_, text, &table_);
  }
  // Releases now and reports the release's own code.
  PfErr Release() {
    table_ = nullptr;
    return ReleaseSuiteWithMessage(in_, out_, name_, version_, releaseText_);
  }
  template <typename Table>
  const Table *Get() const {
    return static_cast<const Table *>(table_);
  }

 private:
  InData *in_;
  OutData *out_;
  const char *name_;
  int32_t version_;
  const char *releaseText_;
  const void *table_ = nullptr;
};

}  // namespace pelvor
