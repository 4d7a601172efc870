// Where the running program lives, and where it finds the modules it loads:
// the plug-in module and the OpenImageIO codec module sit beside it in a
// build folder, and in the installed module folder (PELVOR_MODULE_DIR_FROM_BIN,
// relative to the program's own folder) once installed.
#pragma once

#include <filesystem>
#include <string_view>

namespace pelvor::rendertool {

// The folder of /proc/self/exe; empty when it cannot be read.
std::filesystem::path ProgramFolder();

// The module file NAME beside the program when one is there, else in the
// installed module folder (whether or not it exists there: the error that
// follows names the place where it was last looked for).
std::filesystem::path CompanionModule(std::string_view name);

}  // namespace pelvor::rendertool
