/*
 * Finds the program's folder through /proc/self/exe, then a module beside it or under
 * PELVOR_MODULE_DIR_FROM_BIN.
 */
#include "tools/render/common/program_folder.h"

#include <system_error>

#ifndef PELVOR_MODULE_DIR_FROM_BIN
#define PELVOR_MODULE_DIR_FROM_BIN "../lib/pelvor-levels-cmyk"
#endif

namespace pelvor::rendertool {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path makes CompanionModule look relative to the current directory.
  return ec ? std::filesystem::path() : self.parent_path();
}

std::filesystem::path CompanionModule(std::string_view name) {
  const std::filesystem::path folder = ProgramFolder();
  const std::filesystem::path beside = folder / name;
  std::error_code ec;
  // An error while checking counts as absent.
  if (std::filesystem::exists(beside, ec)) return beside;
  return (folder / PELVOR_MODULE_DIR_FROM_BIN / name).lexically_normal();
}

}  // namespace pelvor::rendertool
