// A stand-in for pelvor-render-oiio.so that misbehaves as image libraries
// do on hostile files, chosen by the input file's first word:
//   abort  prints a line and aborts        segv  ends in SIGSEGV
//   hang   never returns                   exit  ends the process, status 3
//   hang N (a number) declares N pixels, as a header would, then never returns
//   warn   prints a warning, reads a 4x3 RGB 8-bit image
//   good   reads a 4x3 RGB 8-bit image     other fails with a long, binary text
//   lies   reads a 4x3 RGB 8-bit image described with a negative resolution,
//          which no reader gives: the reply is malformed
#include "tools/render/codecs/oiio_codec.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

namespace rt = pelvor::rendertool;

namespace {

void Small(rt::Image *image) {
  rt::Image &im = *image;
  im = rt::Image();
  im.width = 4;
  im.height = 3;
  im.channels = 3;
  im.channelNames = {"R", "G", "B"};
  im.fileFormat = "fake";
  im.allocate();
  for (std::size_t i = 0; i < im.samples8.size(); ++i) im.samples8[i] = static_cast<std::uint8_t>(i * 20);
}

bool Read(const char *path, int, std::uint64_t, rt::Image *image, bool *morePages,
          void (*declared)(void *context, std::uint64_t pixels), void *context, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string word = text.substr(0, text.find_first_of(" \n"));
  *morePages = false;
  if (word == "abort") {
    std::fprintf(stderr, "fake library: gave up on this file\n");
    std::abort();
  }
  // The signal a wild pointer ends in (raised, so that no undefined
  // behaviour is needed for it).
  if (word == "segv") std::raise(SIGSEGV);
  if (word == "hang") {
    if (text.size() > 5) declared(context, std::strtoull(text.c_str() + 5, nullptr, 10));
    for (;;) pause();
  }
  if (word == "exit") {
    std::fprintf(stderr, "fake library: cannot go on\n");
    std::_Exit(3);
  }
  if (word == "warn") std::fprintf(stderr, "fake library: odd chunk skipped\n");
  if (word == "warn" || word == "good") {
    Small(image);
    return true;
  }
  if (word == "lies") {
    Small(image);
    auto described = std::make_shared<rt::OiioFileInfo>("described");
    described->xResolution = -72.0f;
    image->fileInfo = std::move(described);
    return true;
  }
  *error = "bad data: bad data: \x01\x02\xff\n" + std::string(2000, 'x');
  return false;
}

bool Write(int, const char *, const rt::Image *, const char *, const char *, std::string *error) {
  *error = "the fake codec writes nothing";
  return false;
}

const char *Version() { return "0.0.0"; }

bool CanWrite(const char *, std::string *error) {
  *error = "the fake codec writes nothing";
  return false;
}

bool Draw(rt::Image *, int, int, const char *, int, const char *, float, std::string *error) {
  *error = "the fake codec draws nothing";
  return false;
}

bool Describe(const char *, const char *, int *, int *, int *, std::string *error) {
  *error = "the fake codec describes nothing";
  return false;
}

constexpr rt::OiioCodecTable Table = {sizeof(rt::OiioCodecTable), &Read, &Write, &Version, &CanWrite, &Draw,
                                      &Describe};

}  // namespace

extern "C" __attribute__((visibility("default"))) const rt::OiioCodecTable *PelvorRenderOiioCodec() {
  return &Table;
}
