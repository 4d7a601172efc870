/*
 * Output goes to a temporary file beside the target, and commit() renames it into place; a
 * PendingFile destroyed before commit removes it. A global copy of the temporary path lets a
 * signal handler unlink it: the constructor arms it, and commit and the destructor disarm it. The
 * handler exists only once InstallTempFileCleanup has run.
 */
#include "tools/render/safe_write.h"

#include "tools/render/tool_error.h"

#include <csignal>
#include <cstring>
#include <system_error>

#include <unistd.h>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

// The temporary file a signal handler removes; one at a time, written only
// outside the handler while no signal can see a half-copied name.
constexpr std::size_t MaxTempPath = 4096;
char g_tempPath[MaxTempPath];
volatile std::sig_atomic_t g_tempActive = 0;

// The default action is restored and the signal raised again, so the process still ends as that
// signal would end it.
void RemoveTempAndReraise(int sig) {
  if (g_tempActive != 0) unlink(g_tempPath);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void Arm(const fs::path &temp) {
  const std::string text = temp.string();
  // Cleared before copying so the handler never unlinks a half-copied name; a path too long to fit
  // leaves cleanup off.
  g_tempActive = 0;
  if (text.size() >= MaxTempPath) return;
  std::memcpy(g_tempPath, text.c_str(), text.size() + 1);
  g_tempActive = 1;
}

void Disarm() { g_tempActive = 0; }

}  // namespace

fs::path TempPathFor(const fs::path &target, long pid) {
  const std::string name = target.filename().string();
  // For example out/a.png with pid 123 gives out/.a.png.tmp-123.png.
  return target.parent_path() /
         ("." + name + ".tmp-" + std::to_string(pid) + target.extension().string());
}

bool SameFile(const fs::path &a, const fs::path &b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

PendingFile::PendingFile(fs::path target)
    : target_(std::move(target)), temp_(TempPathFor(target_, static_cast<long>(getpid()))) {
  Arm(temp_);
}

PendingFile::~PendingFile() {
  if (!done_) {
    std::error_code ec;
    fs::remove(temp_, ec);
  }
  Disarm();
}

void PendingFile::commit() {
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) throw ToolError(target_.string(), "cannot move the finished file into place: " + ec.message());
  done_ = true;
  Disarm();
}

void InstallTempFileCleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempAndReraise);
}

}  // namespace pelvor::rendertool
