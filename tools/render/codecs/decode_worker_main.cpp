// pelvor-render-decode: the decode worker of pelvor-render and pelvor-ofx
// (decode_worker.h). They start it with its channel as descriptor 3; it is
// not a program to run by hand.

#include "tools/render/codecs/decode_worker.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  struct stat st {};
  const bool served = argc == 2 && std::strcmp(argv[1], "--serve") == 0 && fstat(3, &st) == 0 && S_ISSOCK(st.st_mode);
  if (!served) {
    std::fprintf(stderr,
                 "pelvor-render-decode: the image decoder of pelvor-render; the renderer starts it, "
                 "it is not run by hand\n");
    return 2;
  }
  // Ends with its caller, even in the middle of a file.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  return pelvor::rendertool::ServeDecodeRequests(3);
}
