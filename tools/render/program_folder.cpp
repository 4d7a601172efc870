/*
 * Finds the running program's folder by reading the /proc/self/exe link, and gives an empty path
 * when that fails.
 */
#include "tools/render/program_folder.h"

#include <system_error>

namespace pelvor::rendertool {

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path();
}

}  // namespace pelvor::rendertool
