#include "tools/render/codecs/decode_worker.h"

#include "tools/render/codecs/oiio_codec.h"
#include "tools/render/common/message_text.h"
#include "tools/render/common/program_folder.h"
#include "tools/render/common/tool_error.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t RequestMagic = 0x50524451;   // "PRDQ"
constexpr std::uint32_t ResponseMagic = 0x50524452;  // "PRDR"
constexpr std::uint32_t DeclaredMagic = 0x50524453;  // "PRDS"
constexpr std::uint32_t LoadedMagic = 0x5052444C;    // "PRDL"
// Strings in a reply (error, channel names, format, file description).
constexpr std::uint32_t MaxTextBytes = 16u << 20;
// What is kept of the worker's standard error per file: its last bytes.
constexpr std::size_t LibraryTextKept = 16384;

enum RequestKind : std::uint32_t { ReadRequest = 0, DescribeRequest = 1 };

// Followed by the path and, for a description, the name whose extension
// gives the format.
struct RequestHead {
  std::uint32_t magic;
  std::uint32_t kind;
  std::int32_t forced;  // -1 or a SampleDepth
  std::uint64_t maxPixels;
  std::uint32_t pathBytes;
  std::uint32_t formatOfBytes;
};

// Sent by the worker before the reply, once the file's header is read: the
// pixels it declares (UnknownPixels: our own reader decodes it whole).
struct DeclaredNote {
  std::uint32_t magic;
  std::uint32_t unused;
  std::uint64_t pixels;
};

// Followed by the error, channel names, format, file description,
// compression, text fields (EncodeTexts) and ICC profile, then the samples.
// A resolution of 0 is none; resolutionUnit 0 is none, else libtiff's 1..3.
struct ResponseHead {
  std::uint32_t magic;
  std::uint32_t ok;
  std::uint32_t morePages;
  std::int32_t width, height, channels, red, green, blue, alpha, depth, writeType;
  std::int32_t orientation;
  std::uint32_t associatedAlpha;
  std::uint32_t errorBytes, namesBytes, formatBytes, infoBytes, compressionBytes;
  float xResolution, yResolution;
  std::uint32_t resolutionUnit;
  std::uint32_t textsBytes, profileBytes;
  std::uint64_t sampleBytes;
};
static_assert(sizeof(ResponseHead) == 26 * 4, "no padding goes down the pipe");

// Text fields as one byte, their index in TextTagNames (in increasing
// order), then the text and a NUL.
std::string EncodeTexts(const std::vector<std::pair<std::uint32_t, std::string>> &texts) {
  std::string out;
  for (const auto &[tag, text] : texts) {
    for (std::size_t i = 0; i < std::size(TextTagNames); ++i) {
      if (TextTagNames[i].first != tag) continue;
      out += static_cast<char>(i);
      out.append(text.c_str(), std::strlen(text.c_str()) + 1);
    }
  }
  return out;
}

// The text fields EncodeTexts made; false when bytes is not such an encoding.
bool DecodeTexts(const std::string &bytes, std::vector<std::pair<std::uint32_t, std::string>> *texts) {
  std::size_t at = 0;
  int last = -1;
  while (at < bytes.size()) {
    const int index = static_cast<unsigned char>(bytes[at]);
    if (index <= last || index >= static_cast<int>(std::size(TextTagNames))) return false;
    const std::size_t end = bytes.find('\0', at + 1);
    if (end == std::string::npos) return false;
    texts->emplace_back(TextTagNames[static_cast<std::size_t>(index)].first, bytes.substr(at + 1, end - at - 1));
    last = index;
    at = end + 1;
  }
  return true;
}

// A resolution as sent (0 for none); false for one no file gives.
bool DecodeResolution(float sent, std::optional<float> *resolution) {
  if (sent == 0) return true;
  if (!std::isfinite(sent) || sent < 0) return false;
  *resolution = sent;
  return true;
}

std::uint64_t BytesPerSample(SampleDepth depth) {
  return depth == SampleDepth::Eight ? 1 : depth == SampleDepth::Sixteen ? 2 : 4;
}

// ---------------------------------------------------------------- both sides

bool WriteAll(int fd, const void *data, std::size_t n) {
  const auto *p = static_cast<const char *>(data);
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// false at the end of the stream or on an error.
bool ReadAll(int fd, void *data, std::size_t n) {
  auto *p = static_cast<char *>(data);
  while (n > 0) {
    const ssize_t k = read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// ---------------------------------------------------------------- caller side

double timeoutSeconds = DefaultDecodeTimeout;

// The time one decode is allowed: its DecodeBudget, at most the limit; 0:
// none (--decode-timeout 0).
double AllowedSeconds(std::uint64_t fileBytes, std::uint64_t pixels) {
  if (timeoutSeconds <= 0) return 0;
  return std::min(timeoutSeconds, DecodeBudget(fileBytes, pixels));
}

std::string SignalName(int sig) {
  const char *abbrev = sigabbrev_np(sig);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// The last few non-empty lines of what the worker printed, as one line: an
// assertion names its file on one line and its condition on the next.
std::string LastWords(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::string joined;
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) joined += lines[i] + "\n";
  return CleanMessage(joined, MessageLimit / 2);
}

class Worker {
 public:
  ~Worker() { stop(false); }

  // A read (image given) or a description of path as formatOf's format
  // (into *described: width, height and channels only).
  DecodeResult request(const fs::path &path, std::optional<SampleDepth> forced, std::uint64_t maxPixels,
                       Image *image, const std::string &formatOf = {}, Image *described = nullptr) {
    DecodeResult result;
    libraryText_.clear();
    if (pid_ < 0 && !start(&result.error)) return result;
    const std::string name = path.string();
    const RequestHead head{RequestMagic, described != nullptr ? DescribeRequest : ReadRequest,
                           forced ? static_cast<std::int32_t>(*forced) : -1, maxPixels,
                           static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(formatOf.size())};
    // Loading the image library is not the file's work: until the worker
    // says it has the library, the limit applies. From then on, until the
    // worker tells the size the header declares, the file's length alone
    // sets the time allowed (a header takes little reading). A
    // description is of a file this run wrote, which some readers decode
    // whole to open (JPEG 2000): it is allowed the limit.
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(path, ec);
    const std::uint64_t fileBytes = ec ? 0 : std::uint64_t{length};
    auto started = std::chrono::steady_clock::now();
    allow(started, fileBytes, UnknownPixels);
    ResponseHead reply{};
    bool received = WriteAll(channel_, &head, sizeof head) && WriteAll(channel_, name.data(), name.size()) &&
                    WriteAll(channel_, formatOf.data(), formatOf.size()) &&
                    receive(&reply.magic, sizeof reply.magic);
    while (received && (reply.magic == LoadedMagic || reply.magic == DeclaredMagic)) {
      DeclaredNote note{};
      received = receive(reinterpret_cast<char *>(&note) + sizeof note.magic, sizeof note - sizeof note.magic);
      if (received && reply.magic == LoadedMagic) {
        started = std::chrono::steady_clock::now();
        allow(started, fileBytes, described != nullptr ? UnknownPixels : 0);
      } else if (received) {
        allow(started, fileBytes, note.pixels);
      }
      received = received && receive(&reply.magic, sizeof reply.magic);
    }
    received = received && reply.magic == ResponseMagic &&
               receive(reinterpret_cast<char *>(&reply) + sizeof reply.magic, sizeof reply - sizeof reply.magic);
    std::string error, names, format, info, compression, texts;
    std::vector<std::uint8_t> profile;
    const auto text = [&](std::string &s, std::uint32_t n) {
      if (n > MaxTextBytes) return false;
      s.resize(n);
      return receive(s.data(), n);
    };
    received = received && text(error, reply.errorBytes) && text(names, reply.namesBytes) &&
               text(format, reply.formatBytes) && text(info, reply.infoBytes) &&
               text(compression, reply.compressionBytes) && text(texts, reply.textsBytes) &&
               reply.profileBytes <= MaxIccProfileBytes;
    if (received) {
      profile.resize(reply.profileBytes);
      received = receive(profile.data(), profile.size());
    }
    if (received && reply.ok != 0 && described != nullptr) {
      described->width = reply.width;
      described->height = reply.height;
      described->channels = reply.channels;
    } else if (received && reply.ok != 0) {
      if (!Fill(reply, names, format, info, compression, texts, std::move(profile), maxPixels, image)) {
        result.error = "the image decoder sent a malformed reply";
        stop(true);
        return result;
      }
      received = receive(image->data(), static_cast<std::size_t>(reply.sampleBytes));
    }
    if (!received) {
      result.error = ended();
      return result;
    }
    drainLibraryText(false);
    result.libraryText = libraryText_;
    result.ok = reply.ok != 0;
    result.morePages = reply.morePages != 0;
    if (!result.ok) result.error = error.empty() ? "unknown error" : error;
    return result;
  }

 private:
  bool start(std::string *error) {
    const fs::path program = CompanionModule(DecodeWorkerFileName);
    int pair[2] = {-1, -1};
    int err[2] = {-1, -1};
    const auto failed = [&](const std::string &why) {
      for (int fd : {pair[0], pair[1], err[0], err[1]}) {
        if (fd >= 0) close(fd);
      }
      *error = "cannot start the image decoder " + program.string() + ": " + why;
      return false;
    };
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return failed(std::strerror(errno));
    if (pipe2(err, O_CLOEXEC) != 0) return failed(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The worker's end becomes descriptor 3 and its standard error the pipe;
    // dup2 clears close-on-exec on the copies, and nothing else is passed on.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::string arg0 = DecodeWorkerFileName;
    std::string arg1 = "--serve";
    char *argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return failed(std::strerror(rc));
    close(pair[1]);
    close(err[1]);
    pid_ = pid;
    channel_ = pair[0];
    err_ = err[0];
    errOpen_ = true;
    fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  // The deadline of a decode started at started, for a file of fileBytes
  // declaring pixels (UnknownPixels: only the cap applies).
  void allow(std::chrono::steady_clock::time_point started, std::uint64_t fileBytes, std::uint64_t pixels) {
    allowed_ = pixels == UnknownPixels ? timeoutSeconds : AllowedSeconds(fileBytes, pixels);
    deadline_ = allowed_ > 0 ? started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(allowed_))
                             : std::chrono::steady_clock::time_point::max();
  }

  // Closes the channel and reaps the worker; kill: end it first.
  void stop(bool kill) {
    if (pid_ < 0) return;
    if (kill) ::kill(pid_, SIGKILL);
    close(channel_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    close(err_);
    pid_ = channel_ = err_ = -1;
  }

  // Reads what the worker printed; wait: until it closes its end (it ended),
  // for at most a second.
  void drainLibraryText(bool wait) {
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      const ssize_t k = read(err_, buffer, sizeof buffer);
      if (k > 0) {
        libraryText_.append(buffer, static_cast<std::size_t>(k));
        if (libraryText_.size() > 2 * LibraryTextKept) libraryText_.erase(0, libraryText_.size() - LibraryTextKept);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k == 0) errOpen_ = false;
      if (k == 0 || !wait) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{err_, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  // n bytes from the worker before the deadline, taking in its standard
  // error meanwhile; false when it ended, broke off or ran out of time.
  bool receive(void *data, std::size_t n) {
    auto *p = static_cast<char *>(data);
    while (n > 0) {
      // A worker that closed its standard error is not polled there again.
      pollfd fds[2] = {{channel_, POLLIN, 0}, {errOpen_ ? err_ : -1, POLLIN, 0}};
      int wait = -1;
      if (deadline_ != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          timedOut_ = true;
          return false;
        }
        wait = static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30));
      }
      const int ready = poll(fds, 2, wait);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) drainLibraryText(false);
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t k = read(channel_, p, n);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  // Why the worker stopped answering, after which it is gone.
  std::string ended() {
    const bool timedOut = timedOut_;
    timedOut_ = false;
    if (timedOut) {
      char limit[64];
      stop(true);
      if (allowed_ < timeoutSeconds) {
        std::snprintf(limit, sizeof limit, allowed_ < 100 ? "%.3g" : "%.0f", allowed_);
        return std::string("the image library did not finish within ") + limit +
               " s, the time allowed for this file's size, and was stopped (--decode-timeout caps that time)";
      }
      std::snprintf(limit, sizeof limit, "%g", timeoutSeconds);
      return std::string("the image library did not finish within ") + limit +
             " s and was stopped (--decode-timeout sets the limit)";
    }
    close(channel_);
    channel_ = -1;
    drainLibraryText(true);
    int status = 0;
    pid_t done = 0;
    for (int tries = 0; tries < 100 && done == 0; ++tries) {
      done = waitpid(pid_, &status, WNOHANG);
      if (done == 0) usleep(10000);
    }
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    close(err_);
    pid_ = err_ = -1;
    std::string what;
    if (done > 0 && WIFSIGNALED(status)) {
      what = "the image library crashed (" + SignalName(WTERMSIG(status)) + ")";
    } else if (done > 0 && WIFEXITED(status)) {
      what = "the image library ended the decoder (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    } else {
      what = "the image decoder stopped answering";
    }
    const std::string words = LastWords(libraryText_);
    return words.empty() ? what : what + ": " + words;
  }

  // The image a reply describes, its samples allocated; false when the reply
  // does not hold together.
  static bool Fill(const ResponseHead &r, const std::string &names, const std::string &format,
                   const std::string &info, const std::string &compression, const std::string &texts,
                   std::vector<std::uint8_t> profile, std::uint64_t maxPixels, Image *image) {
    if (r.width < 1 || r.height < 1 || r.channels < 1 || r.channels > 64) return false;
    if (std::uint64_t(r.width) * std::uint64_t(r.height) > maxPixels) return false;
    const auto channel = [&](std::int32_t c) { return c >= 0 && c < r.channels; };
    if (!channel(r.red) || !channel(r.green) || !channel(r.blue) || (r.alpha != -1 && !channel(r.alpha))) {
      return false;
    }
    if (r.depth < 0 || r.depth > 2 || r.writeType < 0 || r.writeType > 3) return false;
    Image &im = *image;
    im = Image();
    im.width = r.width;
    im.height = r.height;
    im.channels = r.channels;
    im.red = r.red;
    im.green = r.green;
    im.blue = r.blue;
    im.alpha = r.alpha;
    im.depth = static_cast<SampleDepth>(r.depth);
    im.writeType = static_cast<FileSampleType>(r.writeType);
    if (r.sampleBytes != std::uint64_t(im.sampleCount()) * BytesPerSample(im.depth)) return false;
    std::size_t at = 0;
    while (at < names.size()) {
      const std::size_t end = names.find('\0', at);
      if (end == std::string::npos) return false;
      im.channelNames.push_back(names.substr(at, end - at));
      at = end + 1;
    }
    im.channelNames.resize(static_cast<std::size_t>(im.channels));
    im.fileFormat = format;
    if (!info.empty()) {
      auto described = std::make_shared<OiioFileInfo>(info);
      described->orientation = r.orientation;
      described->compression = compression;
      described->associatedAlpha = r.associatedAlpha != 0;
      if (!DecodeResolution(r.xResolution, &described->xResolution) ||
          !DecodeResolution(r.yResolution, &described->yResolution) || r.resolutionUnit > 3 ||
          !DecodeTexts(texts, &described->texts)) {
        return false;
      }
      if (r.resolutionUnit != 0) described->resolutionUnit = static_cast<std::uint16_t>(r.resolutionUnit);
      described->iccProfile = std::move(profile);
      im.fileInfo = std::move(described);
    } else if (!texts.empty() || !profile.empty() || r.xResolution != 0 || r.yResolution != 0 ||
               r.resolutionUnit != 0) {
      return false;
    }
    im.allocateForReading();
    return true;
  }

  pid_t pid_ = -1;
  int channel_ = -1;
  int err_ = -1;
  bool timedOut_ = false;
  bool errOpen_ = true;
  double allowed_ = 0;  // seconds, for the decode under way
  std::chrono::steady_clock::time_point deadline_{};
  std::string libraryText_;
};

std::mutex workerLock;

Worker &TheWorker() {
  static Worker worker;
  return worker;
}

}  // namespace

void SetDecodeTimeout(double seconds) { timeoutSeconds = seconds; }

double DecodeBudget(std::uint64_t fileBytes, std::uint64_t pixels) {
  return BudgetBaseSeconds + static_cast<double>(fileBytes) / 1e6 * BudgetSecondsPerMegabyte +
         static_cast<double>(pixels) / 1e6 * BudgetSecondsPerMegapixel;
}

DecodeResult DecodeInWorker(const fs::path &path, std::optional<SampleDepth> forced, std::uint64_t maxPixels,
                            Image *image) {
  const std::lock_guard<std::mutex> hold(workerLock);
  return TheWorker().request(path, forced, maxPixels, image);
}

DecodeResult DescribeInWorker(const fs::path &path, const std::string &formatOf, Image *described) {
  const std::lock_guard<std::mutex> hold(workerLock);
  return TheWorker().request(path, std::nullopt, 0, nullptr, formatOf, described);
}

namespace {

// Tells the caller the size a file's header declares (context: the channel).
void Declare(void *context, std::uint64_t pixels) {
  const DeclaredNote note{DeclaredMagic, 0, pixels};
  WriteAll(*static_cast<const int *>(context), &note, sizeof note);  // a broken channel fails the reply
}

}  // namespace

int ServeDecodeRequests(int channel) {
  for (;;) {
    RequestHead head{};
    if (!ReadAll(channel, &head, sizeof head)) return 0;  // the caller closed the channel
    if (head.magic != RequestMagic || head.kind > DescribeRequest || head.pathBytes > 65536 ||
        head.formatOfBytes > 65536 || head.forced < -1 || head.forced > 2) {
      return 2;
    }
    std::string path(head.pathBytes, '\0');
    std::string formatOf(head.formatOfBytes, '\0');
    if (!ReadAll(channel, path.data(), path.size()) || !ReadAll(channel, formatOf.data(), formatOf.size())) return 2;

    Image image;
    bool morePages = false;
    std::string error;
    bool ok = false;
    const bool describe = head.kind == DescribeRequest;
    try {
      const OiioCodecTable &codec = LoadOiioCodec();
      const DeclaredNote loaded{LoadedMagic, 0, 0};
      WriteAll(channel, &loaded, sizeof loaded);  // a broken channel fails the reply
      ok = describe ? codec.describe(path.c_str(), formatOf.c_str(), &image.width, &image.height, &image.channels,
                                     &error)
                    : codec.read(path.c_str(), head.forced, head.maxPixels, &image, &morePages, &Declare,
                                 &channel, &error);
    } catch (const ToolError &e) {
      error = e.what();
    }
    ResponseHead reply{};
    reply.magic = ResponseMagic;
    reply.ok = ok ? 1 : 0;
    std::string names, format, info, compression, texts;
    std::vector<std::uint8_t> profile;
    if (ok && describe) {
      reply.width = image.width;
      reply.height = image.height;
      reply.channels = image.channels;
    } else if (ok) {
      reply.morePages = morePages ? 1 : 0;
      reply.width = image.width;
      reply.height = image.height;
      reply.channels = image.channels;
      reply.red = image.red;
      reply.green = image.green;
      reply.blue = image.blue;
      reply.alpha = image.alpha;
      reply.depth = static_cast<std::int32_t>(image.depth);
      reply.writeType = static_cast<std::int32_t>(image.writeType);
      for (const std::string &n : image.channelNames) names.append(n.c_str(), std::strlen(n.c_str()) + 1);
      format = image.fileFormat;
      if (image.fileInfo && std::strcmp(image.fileInfo->kind(), "oiio") == 0) {
        const auto &described = static_cast<const OiioFileInfo &>(*image.fileInfo);
        info = described.encoded;
        reply.orientation = described.orientation;
        reply.associatedAlpha = described.associatedAlpha ? 1 : 0;
        compression = described.compression;
        reply.xResolution = described.xResolution.value_or(0.0f);
        reply.yResolution = described.yResolution.value_or(0.0f);
        reply.resolutionUnit = described.resolutionUnit.value_or(0);
        texts = EncodeTexts(described.texts);
        profile = described.iccProfile;
        // Metadata beyond the limits stays behind rather than failing the read.
        if (texts.size() > MaxTextBytes) texts.clear();
        if (profile.size() > MaxIccProfileBytes) profile.clear();
      }
      reply.sampleBytes = std::uint64_t(image.sampleCount()) * BytesPerSample(image.depth);
    }
    error.resize(std::min<std::size_t>(error.size(), MaxTextBytes));
    reply.errorBytes = static_cast<std::uint32_t>(error.size());
    reply.namesBytes = static_cast<std::uint32_t>(names.size());
    reply.formatBytes = static_cast<std::uint32_t>(format.size());
    reply.infoBytes = static_cast<std::uint32_t>(info.size());
    reply.compressionBytes = static_cast<std::uint32_t>(compression.size());
    reply.textsBytes = static_cast<std::uint32_t>(texts.size());
    reply.profileBytes = static_cast<std::uint32_t>(profile.size());
    if (names.size() > MaxTextBytes || format.size() > MaxTextBytes || info.size() > MaxTextBytes ||
        compression.size() > MaxTextBytes) {
      return 2;
    }
    const bool sent = WriteAll(channel, &reply, sizeof reply) && WriteAll(channel, error.data(), error.size()) &&
                      WriteAll(channel, names.data(), names.size()) &&
                      WriteAll(channel, format.data(), format.size()) && WriteAll(channel, info.data(), info.size()) &&
                      WriteAll(channel, compression.data(), compression.size()) &&
                      WriteAll(channel, texts.data(), texts.size()) &&
                      WriteAll(channel, profile.data(), profile.size()) &&
                      (!ok || describe ||
                       WriteAll(channel, image.data(), static_cast<std::size_t>(reply.sampleBytes)));
    if (!sent) return 1;
  }
}

}  // namespace pelvor::rendertool
