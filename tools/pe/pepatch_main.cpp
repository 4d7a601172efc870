// pelvor-pepatch <module.dll> <code page>: writes the code page into every
// resource data entry of a built module, in place. Runs on the build machine
// after the cross linker has made the module.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/pe/file_bytes.h"
#include "tools/pe/pe_patch.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelvor-pepatch <module.dll> <code page>\n");
    return 2;
  }
  char *end = nullptr;
  const unsigned long codePage = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || codePage > 0xffffu) {
    std::fprintf(stderr, "pelvor-pepatch: bad code page %s\n", argv[2]);
    return 2;
  }
  auto bytes = pelvor::pe::ReadFileBytes(argv[1]);
  if (!bytes) {
    std::fprintf(stderr, "pelvor-pepatch: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string error =
      pelvor::pe::SetResourceCodePage(*bytes, static_cast<uint32_t>(codePage));
  if (!error.empty()) {
    std::fprintf(stderr, "pelvor-pepatch: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!pelvor::pe::WriteFileBytes(argv[1], *bytes)) {
    std::fprintf(stderr, "pelvor-pepatch: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
