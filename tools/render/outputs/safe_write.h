// Writing files without ever leaving a half-written one, and without ever
// writing through a name someone else controls.
//
// The data goes into a temporary file beside the target (same folder, so the
// final rename cannot cross file systems), named ".NAME.tmp-XXXXXX" with six
// random letters and digits and created exclusively (O_CREAT | O_EXCL |
// O_NOFOLLOW): an existing file or a planted link of that name is never
// opened, and the name cannot be guessed beforehand. Every codec writes
// through the one descriptor opened here. The file is synced, closed (each
// step checked) and renamed over the target only once complete, and the
// folder is synced after the rename. A rename replaces a link at the target's
// name; the file the link pointed to is never touched. A replaced target's
// permission bits go to the new file.
//
// The temporary file is removed on every failure, and on SIGINT, SIGTERM and
// SIGHUP while one is open. Its writer holds a lock on it (flock) until the
// rename. One left by a process killed outright (SIGKILL) is recognised by
// its name and its free lock, and removed by the next run writing the same
// target (RemoveLeftoverTemps); a run still writing keeps its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelvor::rendertool {

// Whether name (a file name, no folder) is one of targetName's temporary
// files: "." + targetName + ".tmp-" + six letters or digits.
bool IsTempNameOf(const std::string &name, const std::string &targetName);

// Removes the temporary files of these targets left behind by earlier runs:
// regular files of this user named as IsTempNameOf says, in each target's
// folder, that no writer holds locked. Links, other people's files and the
// files of runs still writing are left alone.
void RemoveLeftoverTemps(const std::vector<std::filesystem::path> &targets);

// True when both paths exist and name the same file (same device and inode,
// through links and different spellings alike).
bool SameFile(const std::filesystem::path &a, const std::filesystem::path &b);

// Checks made before anything is rendered, as cp would make them: an
// existing target that is a regular file its user may not write (a
// read-only file) is refused, and so is a folder in which the user may not
// create files. Throws a ToolError naming the target.
void CheckWritable(const std::filesystem::path &target);

// One temporary file on its way to target. The destructor removes the
// temporary file unless commit() renamed it into place.
class PendingFile {
 public:
  // Creates the temporary file; throws a ToolError "TARGET: cannot write:
  // CAUSE" when that fails.
  explicit PendingFile(std::filesystem::path target);
  ~PendingFile();
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;

  // The temporary file's descriptor, opened for writing. Writers must not
  // close it.
  int fd() const { return fd_; }
  const std::filesystem::path &target() const { return target_; }
  // The temporary file's name (in the target's folder), for tests.
  const std::string &tempName() const { return tempName_; }
  // Syncs and closes the file, renames it over the target and syncs the
  // folder; throws a ToolError naming the target when any step fails (the
  // temporary file is then removed).
  void commit();

 private:
  // Closes what is open and removes the temporary file unless committed.
  void discard();

  std::filesystem::path target_;
  std::string tempName_;
  int dirFd_ = -1;
  int fd_ = -1;
  bool done_ = false;
};

// Signal handling, installed once at start-up:
// - SIGXFSZ is ignored, so that a write beyond the file-size limit fails
//   with EFBIG and is reported like a full disk;
// - SIGINT, SIGTERM and SIGHUP remove the open temporary file, print a last
//   line with the frames finished, and end the process by the same signal
//   (a shell shows status 128 + the signal's number). A signal that the
//   program was started with ignored (nohup, a background job) stays
//   ignored.
void InstallSignalHandling();

// What the last line says after an interruption: "N of TOTAL frames
// finished" (total 0: "N frames finished").
void NoteFramesFinished(std::int64_t finished, std::int64_t total);

// Where the last line goes while standard error is redirected (a
// StderrCapture): the descriptor of the real standard error; -1 restores 2.
void SetInterruptMessageFd(int fd);

}  // namespace pelvor::rendertool
