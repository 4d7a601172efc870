// Writing files without ever leaving a half-written one: the data goes into a
// temporary file beside the target (same folder, so the final rename cannot
// cross file systems), named ".NAME.tmp-PID.EXT" so that the extension still
// picks the file format, and is renamed over the target only once complete.
// The temporary file is removed on every failure, and on SIGINT, SIGTERM and
// SIGHUP while one is open.
#pragma once

#include <filesystem>
#include <string>

namespace pelvor::rendertool {

// ".NAME.tmp-PID.EXT" beside target (NAME is the whole file name).
std::filesystem::path TempPathFor(const std::filesystem::path &target, long pid);

// True when both paths exist and name the same file (same device and inode,
// through links and different spellings alike).
bool SameFile(const std::filesystem::path &a, const std::filesystem::path &b);

// One temporary file on its way to target. The destructor removes the
// temporary file unless commit() renamed it into place.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path target);
  ~PendingFile();
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;

  const std::filesystem::path &tempPath() const { return temp_; }
  const std::filesystem::path &target() const { return target_; }
  // Renames the temporary file over the target; throws a ToolError naming
  // the target when that fails (the temporary file is then removed).
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool done_ = false;
};

// Installs the signal handlers that remove an open temporary file. Call once
// at start-up.
void InstallTempFileCleanup();

}  // namespace pelvor::rendertool
