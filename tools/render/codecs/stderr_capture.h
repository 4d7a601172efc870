// Some image libraries under OpenImageIO print their own complaints straight
// to standard error ("libpng error: ..."), beside the error that OpenImageIO
// reports anyway. While a StderrCapture lives, file descriptor 2 goes to a
// temporary file instead; release() restores it and returns what was
// printed, and the destructor restores it and passes the text on unchanged.
#pragma once

#include <string>

namespace pelvor::rendertool {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture &) = delete;
  StderrCapture &operator=(const StderrCapture &) = delete;

  // Restores standard error and returns the captured text (once; later
  // calls return nothing).
  std::string release();

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace pelvor::rendertool
