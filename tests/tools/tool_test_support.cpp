/*
 * Runs the pelvor-render tool as a child process for tests and collects what it produced.
 * RunRender spawns a program and blocks until it exits, with stdin read from /dev/null and stdout
 * and stderr written to files in a ScratchFolder. RenderProcess forks a child that a test can poll
 * for a file, then wait on; if the test never waits, the child is killed and reaped on
 * destruction. Both build the child's argv and environment with ChildCommand. The remaining
 * helpers read and write images through OIIO and compute expected pixels by driving the plugin
 * module through a model host.
 */
#include "tests/tools/tool_test_support.h"

#include "hostmodel/host.h"
#include "hostmodel/plugin_module.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process environment, which ChildCommand copies into the child's environment.
extern char **environ;

namespace pelvor::tooltest {

namespace {

// Part of every ScratchFolder path, so folders made in the same process never share a path, even
// when one test makes several; it is atomic so concurrent constructors still get distinct numbers.
std::atomic<int> g_folderCount{0};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string Slurp(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child's argument and environment vectors (this process's environment
// with extra entries added or replaced), owning the strings they point into.
class ChildCommand {
 public:
  ChildCommand(const fs::path &program, const std::vector<std::string> &args,
               const std::vector<std::string> &environment) {
    argStrings_.push_back(program.string());
    argStrings_.insert(argStrings_.end(), args.begin(), args.end());
    // An extra entry replaces this process's entry of the same name.
    const auto named = [](const std::string &entry) { return entry.substr(0, entry.find('=') + 1); };
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      // The inherited entry is dropped if any extra entry has the same key.
      for (const std::string &extra : environment) replaced = replaced || named(extra) == named(entry);
      if (!replaced) envStrings_.push_back(entry);
    }
    // Extras go after the inherited entries, so a replaced variable moves to the end; two extras
    // with the same name are both kept.
    envStrings_.insert(envStrings_.end(), environment.begin(), environment.end());
    // Pointers are taken only after both string vectors are complete, since growing a vector may
    // move its strings and leave earlier pointers dangling.
    for (std::string &a : argStrings_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string &e : envStrings_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  // Copying is deleted because a copy's argv_ and envp_ would still point into the original's
  // strings.
  ChildCommand(const ChildCommand &) = delete;
  ChildCommand &operator=(const ChildCommand &) = delete;

  // The program path is both argv[0] and the file that is executed.
  const std::string &program() const { return argStrings_.front(); }
  char *const *argv() const { return argv_.data(); }
  char *const *envp() const { return envp_.data(); }

 private:
  std::vector<std::string> argStrings_;
  std::vector<std::string> envStrings_;
  std::vector<char *> argv_;
  std::vector<char *> envp_;
};

}  // namespace

// Copies the render executable, its decoder and both shared objects from the build folder into
// folder with mode 0755. A non-empty codec replaces only pelvor-render-oiio.so. Returns the copied
// executable's path.
fs::path CopyOfProgram(const fs::path &folder, const fs::path &codec) {
  const fs::path built = fs::path(PELVOR_RENDER_EXE).parent_path();
  fs::create_directories(folder);
  for (const char *name : {"pelvor-render", "pelvor-render-decode", "pelvor-render-oiio.so", "PelvorLevelsCMYK.so"}) {
    const fs::path from = codec.empty() || std::string(name) != "pelvor-render-oiio.so" ? built / name : codec;
    fs::copy_file(from, folder / name, fs::copy_options::overwrite_existing);
    fs::permissions(folder / name, fs::perms(0755));
  }
  fs::permissions(folder, fs::perms(0755));
  return folder / "pelvor-render";
}

// Folder name is TempDir/pelvor-render-test-<pid>-<count>-<test>; for example, pid 4321, count 2
// and test "Writes/1" give "pelvor-render-test-4321-2-Writes_1".
ScratchFolder::ScratchFolder() {
  const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->name()) : "scratch";
  for (char &c : name) {
    // Parameterized test names contain '/', which would otherwise create nested folders.
    if (c == '/') c = '_';
  }
  path_ = fs::path(::testing::TempDir()) /
          ("pelvor-render-test-" + std::to_string(getpid()) + "-" +
           std::to_string(g_folderCount++) + "-" + name);
  // Clears anything left at this path before creating it fresh.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

RunResult RunRender(const std::vector<std::string> &args,
                    const std::vector<std::string> &environment, const fs::path &program) {
  ScratchFolder capture;
  const fs::path outFile = capture / "stdout";
  const fs::path errFile = capture / "stderr";
  const ChildCommand command(program, args, environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin is /dev/null, so a child that reads input sees end of file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn returns an error number instead of setting errno, and it runs the exact path
  // without searching PATH.
  const int rc = posix_spawn(&pid, command.program().c_str(), &actions, nullptr, command.argv(), command.envp());
  // The actions are destroyed before the result check, so they are released on the throwing path
  // too.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + command.program());
  int status = 0;
  // A wait interrupted by a signal is retried.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost the child process");
  }
  RunResult result;
  // A signal death is reported as 128 plus the signal number, so SIGKILL (9) gives 137, while a
  // normal exit(3) gives 3.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The files are read only after the child exits, so they are complete; the capture folder is
  // removed when this function returns.
  result.out = Slurp(outFile);
  result.err = Slurp(errFile);
  return result;
}

RenderProcess::RenderProcess(const std::vector<std::string> &args, const ChildOptions &options) {
  const ChildCommand command(options.program, args, options.environment);
  // These paths are built before fork, so the child does not have to allocate them.
  const std::string outFile = (capture_ / "stdout").string();
  const std::string errFile = (capture_ / "stderr").string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    if (options.fileSizeLimit != 0) {
      // Soft and hard limits are equal, so the child cannot raise the limit. A write past it
      // raises SIGXFSZ, which kills the child unless ignoredSignals ignores it; if ignored, the
      // write fails with EFBIG.
      const rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    // Ignored dispositions survive execve, so they apply to the executed program.
    for (int sig : options.ignoredSignals) signal(sig, SIG_IGN);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Any setup failure exits with 127, which wait() reports as the exit code.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(127);
    }
    execve(command.program().c_str(), command.argv(), command.envp());
    _exit(127);
  }
}

RenderProcess::~RenderProcess() {
  // A positive pid_ means the child was never reaped, so it is killed and reaped here to avoid a
  // zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

RunResult RenderProcess::wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost the child process");
  }
  // Marks the child as reaped, so the destructor does nothing more.
  pid_ = -1;
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = Slurp(capture_ / "stdout");
  result.err = Slurp(capture_ / "stderr");
  return result;
}

bool RenderProcess::waitForFile(const fs::path &path) const {
  // Polls every 2 ms (2,000,000 ns), with no timeout, until the file exists or the child has
  // exited.
  const timespec pause = {0, 2000000};
  while (access(path.c_str(), F_OK) != 0) {
    siginfo_t info{};
    // WNOWAIT leaves an exited child unreaped, so a later wait() still gets its status; false
    // means the child exited before the file appeared.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return false;
    }
    nanosleep(&pause, nullptr);
  }
  return true;
}

std::vector<std::string> FileNames(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorted, so tests can compare listings regardless of directory order.
  std::sort(names.begin(), names.end());
  return names;
}

bool HasTempFiles(const fs::path &folder) {
  for (const std::string &name : FileNames(folder)) {
    // Matches ".tmp-" anywhere in the name; for example, "out.png.tmp-7" counts.
    if (name.find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

std::string ReadBytes(const fs::path &file) { return Slurp(file); }

// Maps each sample type to the OIIO format used for conversion on read and write.
template <>
OIIO::TypeDesc TypeOf<std::uint8_t>() {
  return OIIO::TypeDesc::UINT8;
}
template <>
OIIO::TypeDesc TypeOf<std::uint16_t>() {
  return OIIO::TypeDesc::UINT16;
}
template <>
OIIO::TypeDesc TypeOf<float>() {
  return OIIO::TypeDesc::FLOAT;
}

template <class T>
FileImage<T> ReadFile(const fs::path &file) {
  OIIO::ImageSpec config;
  // Asks for unassociated alpha, so colour samples are not premultiplied.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(file.string(), &config);
  if (!in) throw std::runtime_error("cannot open " + file.string() + ": " + OIIO::geterror());
  FileImage<T> image;
  OIIO::ImageSpec s;
  if (!in->seek_subimage(0, 0, s)) throw std::runtime_error("cannot read " + file.string());
  image.width = s.width;
  image.height = s.height;
  image.channels = s.nchannels;
  image.alpha = s.alpha_channel;
  image.names = s.channelnames;
  image.stored = s.format;
  // Samples are interleaved row by row; for example, a 4×3 RGBA image needs 48 values.
  image.samples.resize(static_cast<std::size_t>(s.width) * s.height * s.nchannels);
  // OIIO converts from the file's format, kept in stored, to T.
  if (!in->read_image(0, 0, 0, s.nchannels, TypeOf<T>(), image.samples.data())) {
    throw std::runtime_error("cannot read " + file.string() + ": " + in->geterror());
  }
  in->close();
  return image;
}

template <class T>
void WriteFile(const fs::path &file, int width, int height, const std::vector<std::string> &names,
               const std::vector<T> &samples, OIIO::TypeDesc stored, const char *compression) {
  // UNKNOWN means the file stores T's own format.
  if (stored == OIIO::TypeDesc::UNKNOWN) stored = TypeOf<T>();
  OIIO::ImageSpec imgSpec(width, height, static_cast<int>(names.size()), stored);
  imgSpec.channelnames = names;
  imgSpec.alpha_channel = -1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Alpha is the channel named "A"; the last match wins, and -1 means none.
    if (names[i] == "A") imgSpec.alpha_channel = static_cast<int>(i);
  }
  imgSpec.attribute("oiio:UnassociatedAlpha", 1);
  if (compression != nullptr) imgSpec.attribute("compression", compression);
  auto out = OIIO::ImageOutput::create(file.string());
  if (!out || !out->open(file.string(), imgSpec) ||
      !out->write_image(TypeOf<T>(), samples.data()) || !out->close()) {
    throw std::runtime_error("cannot write " + file.string() + ": " +
                             (out ? out->geterror() : OIIO::geterror()));
  }
}

// Only these sample types are instantiated for linking.
template FileImage<std::uint8_t> ReadFile(const fs::path &);
template FileImage<std::uint16_t> ReadFile(const fs::path &);
template FileImage<float> ReadFile(const fs::path &);
template void WriteFile(const fs::path &, int, int, const std::vector<std::string> &,
                        const std::vector<std::uint8_t> &, OIIO::TypeDesc, const char *);
template void WriteFile(const fs::path &, int, int, const std::vector<std::string> &,
                        const std::vector<std::uint16_t> &, OIIO::TypeDesc, const char *);
template void WriteFile(const fs::path &, int, int, const std::vector<std::string> &,
                        const std::vector<float> &, OIIO::TypeDesc, const char *);

std::vector<std::string> Settings::args() const {
  static const char *const inks[4] = {"--cyan", "--magenta", "--yellow", "--key"};
  // values[0] == 1 selects levels, and any other value selects threshold. Each ink then takes a
  // pair: values {1,10,20,...} give "--mode levels --cyan 10:20 ...", 10 strings in all.
  std::vector<std::string> a = {"--mode", values[0] == 1 ? "levels" : "threshold"};
  for (int i = 0; i < 4; ++i) {
    a.push_back(inks[i]);
    a.push_back(std::to_string(values[1 + 2 * i]) + ":" + std::to_string(values[2 + 2 * i]));
  }
  return a;
}

template <class P>
std::vector<P> RenderReference(hostmodel::PixelDepth depth, int width, int height,
                               const std::vector<P> &pixels, const Settings &settings) {
  // Produces expected pixels by loading the plugin and running setup, parameter change, render and
  // teardown in that order.
  hostmodel::PluginModule module(PELVOR_PLUGIN_MODULE);
  if (!module) throw std::runtime_error(module.error());
  hostmodel::Host host(module.entryPoint());
  if (host.globalSetup() != ErrNone || host.paramsSetup() != ErrNone ||
      host.sequenceSetup() != ErrNone) {
    throw std::runtime_error("reference host: setup failed");
  }
  // Parameter ids start at 1, so values[0] sets parameter 1.
  for (int i = 0; i < 9; ++i) host.params().setValue(i + 1, settings.values[i]);
  if (host.userChangedParam() != ErrNone) throw std::runtime_error("reference host: selector 13");
  hostmodel::World in(depth, width, height);
  hostmodel::World out(depth, width, height);
  for (int y = 0; y < height; ++y) {
    // pixels must hold width × height entries in row-major order.
    for (int x = 0; x < width; ++x) in.write(x, y, pixels[static_cast<std::size_t>(y) * width + x]);
  }
  if (host.renderFrame(in, out) != ErrNone) throw std::runtime_error("reference host: render failed");
  std::vector<P> result(pixels.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) result[static_cast<std::size_t>(y) * width + x] = out.read<P>(x, y);
  }
  host.sequenceSetdown();
  host.globalSetdown();
  host.shutdown();
  return result;
}

// Instantiated for the three pixel types the tests use.
template std::vector<Pixel8> RenderReference(hostmodel::PixelDepth, int, int,
                                             const std::vector<Pixel8> &, const Settings &);
template std::vector<Pixel16> RenderReference(hostmodel::PixelDepth, int, int,
                                              const std::vector<Pixel16> &, const Settings &);
template std::vector<PixelFloat> RenderReference(hostmodel::PixelDepth, int, int,
                                                 const std::vector<PixelFloat> &,
                                                 const Settings &);

}  // namespace pelvor::tooltest
