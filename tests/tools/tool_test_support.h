// Shared by the renderer's tests: scratch folders, running the pelvor-render
// binary as a child process, image files written and read with OpenImageIO
// directly, and the reference: the same pixels rendered in-process by the
// host model through the built plug-in module.
#pragma once

#include "host/pelvor_host.h"
#include "hostmodel/worlds.h"

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pelvor::tooltest {

namespace fs = std::filesystem;

// A fresh folder under the test temp folder, removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;
  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs pelvor-render (or another copy of it) with args and extra NAME=VALUE
// environment entries (replacing this process's entries of the same name);
// stdout and stderr are captured, stdin is /dev/null.
RunResult RunRender(const std::vector<std::string> &args,
                    const std::vector<std::string> &environment = {},
                    const fs::path &program = PELVOR_RENDER_EXE);

// pelvor-render as a child process the test can act on while it runs.
struct ChildOptions {
  std::vector<std::string> environment;  // extra NAME=VALUE entries
  std::uint64_t fileSizeLimit = 0;       // RLIMIT_FSIZE in bytes; 0: none
  std::vector<int> ignoredSignals;       // started with these ignored, as nohup does
  fs::path program = PELVOR_RENDER_EXE;
};

class RenderProcess {
 public:
  RenderProcess(const std::vector<std::string> &args, const ChildOptions &options);
  ~RenderProcess();  // kills and reaps a child still running
  RenderProcess(const RenderProcess &) = delete;
  RenderProcess &operator=(const RenderProcess &) = delete;
  int pid() const { return pid_; }
  // Waits until path exists: true, or false when the child ended first.
  // No time limit of its own (ctest's timeout ends a run that hangs).
  bool waitForFile(const fs::path &path) const;
  // Waits for the end; exitCode is 128 + the signal for a killed child.
  RunResult wait();

 private:
  ScratchFolder capture_;
  int pid_ = -1;
};

// A copy of pelvor-render with its decode worker, codec module and the
// plug-in module in folder (made readable and executable by everyone, for
// a test that runs it as another user); codec, when given, is copied as the
// codec module instead of the real one. Returns the program's path.
fs::path CopyOfProgram(const fs::path &folder, const fs::path &codec = {});

// Every file in folder (not recursive), by name.
std::vector<std::string> FileNames(const fs::path &folder);
// Whether any file in folder looks like one of the renderer's temporary files.
bool HasTempFiles(const fs::path &folder);
std::string ReadBytes(const fs::path &file);

// An image file's samples as stored (never premultiplied), in the sample
// type asked for.
template <class T>
struct FileImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  int alpha = -1;
  std::vector<std::string> names;
  OIIO::TypeDesc stored;  // the file's own sample type
  std::vector<T> samples;
};

template <class T>
OIIO::TypeDesc TypeOf();

template <class T>
FileImage<T> ReadFile(const fs::path &file);

// Writes samples (interleaved, channel names given) as stored values; the
// file's sample type is `stored` (defaults to T's type); compression, when
// given, is OpenImageIO's name for it ("none", "zip", ...).
template <class T>
void WriteFile(const fs::path &file, int width, int height, const std::vector<std::string> &names,
               const std::vector<T> &samples, OIIO::TypeDesc stored = OIIO::TypeDesc::UNKNOWN,
               const char *compression = nullptr);

// The effect's parameter values by index: Mode (1 Levels, 2 Threshold), then
// Cyan Black, Cyan White, ..., Key White.
struct Settings {
  std::int32_t values[9] = {1, 0, 255, 0, 255, 0, 255, 0, 255};
  std::vector<std::string> args() const;  // the same as pelvor-render options
};

// Renders pixels (width x height, row after row) through the built module
// with the host model, the whole frame at once.
template <class P>
std::vector<P> RenderReference(hostmodel::PixelDepth depth, int width, int height,
                               const std::vector<P> &pixels, const Settings &settings);

// xorshift64 stream for reproducible test pixels.
struct Random {
  std::uint64_t state;
  explicit Random(std::uint64_t seed) : state(seed | 1) {}
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

}  // namespace pelvor::tooltest
