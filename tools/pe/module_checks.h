// The checks run on the built Windows module: machine, exports, imports,
// the two resources byte for byte, and the property list's agreement with
// what the code announces at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pelvor::pe {

struct CheckResult {
  std::string name;
  bool ok = false;
  std::string detail;
};

std::vector<CheckResult> CheckModule(std::span<const uint8_t> file);

// True when every check passed.
bool AllPassed(const std::vector<CheckResult> &results);

}  // namespace pelvor::pe
