#include "tools/render/outputs/safe_write.h"

#include "tools/render/common/tool_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <system_error>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

constexpr const char *TempMark = ".tmp-";
constexpr std::size_t RandomLetters = 6;
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ---------------------------------------------------------------- signals

// The temporary file a signal handler removes: one at a time, by folder
// descriptor and name, set only while the three signals are blocked.
constexpr std::size_t MaxTempName = 512;
char g_tempName[MaxTempName];
volatile std::sig_atomic_t g_tempDirFd = -1;
volatile std::sig_atomic_t g_tempActive = 0;
volatile std::sig_atomic_t g_messageFd = STDERR_FILENO;
volatile std::sig_atomic_t g_stderrTerminal = 0;
std::atomic<long long> g_framesFinished{0};
std::atomic<long long> g_framesTotal{0};
static_assert(std::atomic<long long>::is_always_lock_free);

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the cleanup signals for the life of the object.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CleanupSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock &) = delete;
  SignalBlock &operator=(const SignalBlock &) = delete;

 private:
  sigset_t saved_;
};

// Appends text to a fixed buffer (async-signal-safe).
struct SignalText {
  char text[256];
  std::size_t size = 0;
  void add(const char *s) {
    while (*s != '\0' && size < sizeof text) text[size++] = *s++;
  }
  void add(long long n) {
    char digits[24];
    int k = 0;
    unsigned long long u = n < 0 ? 0ULL : static_cast<unsigned long long>(n);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0 && k < 24);
    while (k > 0 && size < sizeof text) text[size++] = digits[--k];
  }
};

const char *SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void OnCleanupSignal(int sig) {
  const int savedErrno = errno;
  if (g_tempActive != 0) unlinkat(g_tempDirFd, g_tempName, 0);
  g_tempActive = 0;
  SignalText line;
  if (g_stderrTerminal != 0) line.add("\r\033[K");  // over a progress bar
  line.add("pelvor-render: interrupted by ");
  line.add(SignalName(sig));
  line.add(": ");
  line.add(g_framesFinished.load());
  const long long total = g_framesTotal.load();
  if (total > 0) {
    line.add(" of ");
    line.add(total);
  }
  line.add(total == 1 ? " frame finished" : " frames finished");
  line.add(", nothing partial left\n");
  const ssize_t ignored = write(g_messageFd, line.text, line.size);
  (void)ignored;
  errno = savedErrno;
  signal(sig, SIG_DFL);
  raise(sig);
}

void Arm(int dirFd, const std::string &name) {
  g_tempActive = 0;
  if (name.size() >= MaxTempName) return;
  std::memcpy(g_tempName, name.c_str(), name.size() + 1);
  g_tempDirFd = dirFd;
  g_tempActive = 1;
}

void Disarm() { g_tempActive = 0; }

// ---------------------------------------------------------------- names

std::string RandomLettersText() {
  unsigned char bytes[RandomLetters];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    std::random_device device;
    for (unsigned char &b : bytes) b = static_cast<unsigned char>(device());
  }
  std::string text;
  for (unsigned char b : bytes) text += Alphabet[b % (sizeof Alphabet - 1)];
  return text;
}

fs::path FolderOf(const fs::path &target) {
  const fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

bool IsTempNameOf(const std::string &name, const std::string &targetName) {
  const std::string head = "." + targetName + TempMark;
  if (name.size() != head.size() + RandomLetters || name.compare(0, head.size(), head) != 0) {
    return false;
  }
  for (std::size_t i = head.size(); i < name.size(); ++i) {
    const char c = name[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Whether a writer still holds fd's file: every temporary file is locked
// (flock) by its writer from creation to rename, and the lock ends with the
// writer's process however it ends. On false the caller holds the lock
// until it closes fd. A file system without flock counts as no writer.
bool HeldByALiveWriter(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
  return errno == EWOULDBLOCK || errno == EINTR;
}

void RemoveLeftoverTemps(const std::vector<fs::path> &targets) {
  std::map<fs::path, std::set<std::string>> byFolder;
  for (const fs::path &t : targets) byFolder[FolderOf(t)].insert(t.filename().string());
  for (const auto &[folder, names] : byFolder) {
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) continue;
    const int listFd = dup(dirFd);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
      if (listFd >= 0) close(listFd);
      close(dirFd);
      continue;
    }
    std::vector<std::string> candidates;
    while (const dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const std::size_t mark = name.rfind(TempMark);
      if (name.empty() || name[0] != '.' || mark == std::string::npos || mark < 1) continue;
      const std::string targetName = name.substr(1, mark - 1);
      if (names.count(targetName) == 0 || !IsTempNameOf(name, targetName)) continue;
      candidates.push_back(name);
    }
    closedir(dir);
    for (const std::string &name : candidates) {
      // Opened without following a link or blocking on a FIFO; only our
      // own regular files count.
      const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && !HeldByALiveWriter(fd)) {
        // Still the file that was checked, under the same name.
        struct stat now {};
        if (fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino) {
          unlinkat(dirFd, name.c_str(), 0);
        }
      }
      close(fd);  // drops the lock taken by HeldByALiveWriter
    }
    close(dirFd);
  }
}

bool SameFile(const fs::path &a, const fs::path &b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

void CheckWritable(const fs::path &target) {
  const std::string name = target.string();
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    throw ToolError(name, "cannot write: " + ErrnoText(errno) + " (the existing file is not writable)");
  }
  const fs::path folder = FolderOf(target);
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw ToolError(name, "cannot write: " + ErrnoText(errno) + " (folder " + folder.string() + ")");
  }
}

PendingFile::PendingFile(fs::path target) : target_(std::move(target)) {
  const std::string name = target_.string();
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot write: " + cause); };
  const fs::path folder = FolderOf(target_);
  dirFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) throw fail(ErrnoText(errno) + " (folder " + folder.string() + ")");
  const std::string targetName = target_.filename().string();

  // A replaced file's permission bits carry over; a new file gets the
  // usual 0666 less the umask.
  struct stat old {};
  const bool replacing = fstatat(dirFd_, targetName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(old.st_mode);

  int err = EEXIST;
  {
    SignalBlock block;
    for (int attempt = 0; attempt < 100 && fd_ < 0 && err == EEXIST; ++attempt) {
      tempName_ = "." + targetName + TempMark + RandomLettersText();
      fd_ = openat(dirFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      err = fd_ < 0 ? errno : 0;
      // Locked as ours, so that another run cleaning up after killed ones
      // leaves it alone. Such a run may have taken it in the moment between
      // creation and lock, and removed it: then another name is tried.
      struct stat st {};
      while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
      if (fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_nlink == 0) {
        close(fd_);
        fd_ = -1;
        err = EEXIST;
      }
    }
    if (fd_ >= 0) Arm(dirFd_, tempName_);
  }
  if (fd_ < 0) {
    close(dirFd_);
    dirFd_ = -1;
    throw fail(ErrnoText(err) + " (creating a file in " + folder.string() + ")");
  }
  if (replacing && fchmod(fd_, old.st_mode & 0777) != 0) {
    const int e = errno;
    discard();
    throw fail(ErrnoText(e));
  }
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (dirFd_ >= 0) {
    {
      SignalBlock block;
      if (!done_) unlinkat(dirFd_, tempName_.c_str(), 0);
      Disarm();
    }
    close(dirFd_);
    dirFd_ = -1;
  }
}

void PendingFile::commit() {
  const std::string name = target_.string();
  const auto fail = [&](const std::string &cause) { return ToolError(name, "cannot write: " + cause); };
  if (fsync(fd_) != 0) throw fail(ErrnoText(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) throw fail(ErrnoText(errno));
  {
    SignalBlock block;
    if (renameat(dirFd_, tempName_.c_str(), dirFd_, target_.filename().c_str()) != 0) {
      throw fail("cannot move the finished file into place: " + ErrnoText(errno));
    }
    done_ = true;
    Disarm();
  }
  // The new name lasts only once the folder is on disk too. A file system
  // that cannot sync folders says EINVAL; the rename stands there anyway.
  if (fsync(dirFd_) != 0 && errno != EINVAL) {
    throw fail("the file is in place, but its folder could not be synced: " + ErrnoText(errno));
  }
}

void InstallSignalHandling() {
  signal(SIGXFSZ, SIG_IGN);
  g_stderrTerminal = isatty(STDERR_FILENO) ? 1 : 0;
  for (int sig : CleanupSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnCleanupSignal;
    sigemptyset(&action.sa_mask);
    for (int other : CleanupSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
}

void NoteFramesFinished(std::int64_t finished, std::int64_t total) {
  g_framesFinished.store(finished);
  g_framesTotal.store(total);
}

void SetInterruptMessageFd(int fd) { g_messageFd = fd < 0 ? STDERR_FILENO : fd; }

}  // namespace pelvor::rendertool
