// Counts and prints the end-to-end checks: one line per check, then the
// closing line "N passed, N failed".
#pragma once

#include <cstdio>
#include <string>

namespace pelvor::e2e {

class Tally {
 public:
  bool Check(const std::string &name, bool ok, const std::string &detail = "") {
    std::printf("%-4s %s%s%s\n", ok ? "ok" : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    (ok ? passed_ : failed_) += 1;
    return ok;
  }
  int Finish() const {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    std::fflush(stdout);
    return failed_ == 0 ? 0 : 1;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

}  // namespace pelvor::e2e
