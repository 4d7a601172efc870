// Where the running program lives: the plug-in module and the OpenImageIO
// codec module are looked for beside it.
#pragma once

#include <filesystem>

namespace pelvor::rendertool {

// The folder of /proc/self/exe; empty when it cannot be read.
std::filesystem::path ProgramFolder();

}  // namespace pelvor::rendertool
