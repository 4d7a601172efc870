// pelvor-pecheck <module.dll>: checks a built Windows module and prints one
// line per check; exits 0 only when every check passed.
#include <cstdio>

#include "tools/pe/file_bytes.h"
#include "tools/pe/module_checks.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pelvor-pecheck <module.dll>\n");
    return 2;
  }
  const auto bytes = pelvor::pe::ReadFileBytes(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "pelvor-pecheck: cannot read %s\n", argv[1]);
    return 1;
  }
  const auto results = pelvor::pe::CheckModule(*bytes);
  int failed = 0;
  for (const auto &r : results) {
    std::printf("%-4s %s: %s\n", r.ok ? "ok" : "FAIL", r.name.c_str(), r.detail.c_str());
    failed += r.ok ? 0 : 1;
  }
  std::printf("pelvor-pecheck: %zu checks, %d failed\n", results.size(), failed);
  return pelvor::pe::AllPassed(results) ? 0 : 1;
}
