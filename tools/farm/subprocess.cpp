/*
 * Finds executables on PATH and runs one child process, feeding its stdin from a string and
 * collecting its stdout and stderr into strings. RunProcess makes three close-on-exec pipes and
 * spawns the child with its pipe ends duplicated onto fds 0 to 2. It then closes the child's ends
 * in the parent and polls until both outputs hit end of file and the input is written or
 * abandoned, then reaps the child. posix_spawn does not search PATH, unlike posix_spawnp, so
 * program must be a path such as FindOnPath returns.
 */
#include "tools/farm/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char **environ;

namespace pelvor::farm {

namespace fs = std::filesystem;

namespace {

// A pipe whose ends close with it.
struct Pipe {
  int fd[2] = {-1, -1};
  // O_CLOEXEC keeps every pipe end out of the child except the copies dup2 puts on fds 0 to 2.
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close(int end) {
    if (fd[end] >= 0) ::close(fd[end]);
    fd[end] = -1;
  }
  ~Pipe() {
    close(0);
    close(1);
  }
};

}  // namespace

std::string FindOnPath(const std::string &name) {
  const auto runnable = [](const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  // A name containing a slash is checked as given and never searched for.
  if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
  const char *path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string folders(path);
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH entry stands for the current folder.
    const std::string candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / name;
    if (runnable(candidate)) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input) {
  ProcessResult result;
  Pipe in;
  Pipe out;
  Pipe err;
  if (!in.open() || !out.open() || !err.open()) {
    result.err = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.err = "cannot run " + program + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  // Closing the parent's copies of the child's ends lets read return 0 once the child exits;
  // without this, the loop would wait forever.
  in.close(0);
  out.close(1);
  err.close(1);
  // Empty input closes stdin at once, so the child reads end of file instead of blocking.
  if (input.empty()) in.close(1);

  std::size_t written = 0;
  char buffer[65536];
  // poll interleaves writing and reading, so a child that fills an output pipe before reading all
  // its input cannot deadlock with the parent.
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    const auto add = [&](int fd, short events) {
      if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
    };
    add(in.fd[1], POLLOUT);
    add(out.fd[0], POLLIN);
    add(err.fd[0], POLLIN);
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == in.fd[1]) {
        const ssize_t w = write(fd, input.data() + written, input.size() - written);
        if (w < 0 && errno != EINTR && errno != EAGAIN) {
          in.close(1);  // the program stopped reading
        } else if (w > 0) {
          written += static_cast<std::size_t>(w);
          if (written == input.size()) in.close(1);
        }
        continue;
      }
      const ssize_t r = read(fd, buffer, sizeof buffer);
      if (r < 0 && errno == EINTR) continue;
      // Zero means end of file; a read error other than EINTR also retires that pipe.
      if (r <= 0) {
        if (fd == out.fd[0]) out.close(0);
        else err.close(0);
        continue;
      }
      (fd == out.fd[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      result.exitCode = -1;
      return result;
    }
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

}  // namespace pelvor::farm
