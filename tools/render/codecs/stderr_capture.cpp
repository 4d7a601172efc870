/*
 * Sends file descriptor 2 into an unlinked temporary file while a StderrCapture lives. The
 * constructor swaps the file in. release() swaps the saved descriptor back and reads the text. The
 * destructor releases and prints that text again.
 */
#include "tools/render/codecs/stderr_capture.h"

#include "tools/render/outputs/safe_write.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace pelvor::rendertool {

StderrCapture::StderrCapture() {
  // Flushes what is already buffered, so text printed before the capture does not land in the
  // file.
  std::fflush(stderr);
  char name[] = "/tmp/pelvor-render-stderr-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) return;
  // The file stays reachable only through file_, so it disappears once file_ is closed.
  unlink(name);
  saved_ = dup(STDERR_FILENO);
  if (saved_ < 0 || dup2(file_, STDERR_FILENO) < 0) {
    if (saved_ >= 0) close(saved_);
    close(file_);
    saved_ = file_ = -1;
    return;
  }
  SetInterruptMessageFd(saved_);
}

StderrCapture::~StderrCapture() {
  const std::string text = release();
  if (!text.empty()) std::fputs(text.c_str(), stderr);
}

std::string StderrCapture::release() {
  if (file_ < 0) return {};
  std::fflush(stderr);
  dup2(saved_, STDERR_FILENO);
  SetInterruptMessageFd(-1);
  close(saved_);
  std::string text;
  if (lseek(file_, 0, SEEK_SET) == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(file_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(file_);
  saved_ = file_ = -1;
  return text;
}

}  // namespace pelvor::rendertool
