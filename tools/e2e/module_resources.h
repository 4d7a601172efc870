// What a host does with the module file before its first call: on Windows,
// finds the property list and the manifest through the loader's resource
// functions, and the entry point by the name the property list gives.
// Elsewhere a module carries no resources and nothing is checked.
#pragma once

#include <string>

#include "host/pelvor_host.h"
#include "tools/e2e/tally.h"

namespace pelvor::e2e {

// Checks the loaded module's resources; entry is the entry point that the
// host model's loader found by its plain name.
void CheckModuleResources(const std::string &path, EntryPointFuncPtr entry, Tally &tally);

}  // namespace pelvor::e2e
