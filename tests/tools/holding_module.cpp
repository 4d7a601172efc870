// A plug-in module for the renderer's interruption tests: it passes every
// command on to the real module (PELVOR_TEST_REAL_MODULE) and holds one
// smart render, the PELVOR_TEST_HOLD_RENDER-th (counting from 1): before
// passing it on it creates the file PELVOR_TEST_HOLD_MARK and waits until
// the file PELVOR_TEST_HOLD_GO exists. A test thus acts at a known point of
// a run (frames before it finished, the held one under way) without any
// timing.
#include "host/pelvor_host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#define STANDIN_EXPORT __attribute__((visibility("default")))

namespace {

EntryPointFuncPtr RealEntry() {
  static EntryPointFuncPtr entry = nullptr;
  if (entry != nullptr) return entry;
  const char *path = std::getenv("PELVOR_TEST_REAL_MODULE");
  void *module = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  void *symbol = module != nullptr ? dlsym(module, "EntryPointFunc") : nullptr;
  static_assert(sizeof entry == sizeof symbol);
  std::memcpy(&entry, &symbol, sizeof entry);
  return entry;
}

void Hold() {
  const char *mark = std::getenv("PELVOR_TEST_HOLD_MARK");
  const char *go = std::getenv("PELVOR_TEST_HOLD_GO");
  if (mark == nullptr || go == nullptr) return;
  const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  const timespec pause = {0, 2000000};
  while (access(go, F_OK) != 0) nanosleep(&pause, nullptr);
}

}  // namespace

extern "C" STANDIN_EXPORT PfErr PELVOR_CALL EntryPointFunc(PfCmd cmd, InData *in, OutData *out,
                                                           ParamDef **params, EffectWorld *world,
                                                           void *extra) {
  static long renders = 0;
  const EntryPointFuncPtr entry = RealEntry();
  if (entry == nullptr) return ErrInternalStructDamaged;
  if (cmd == CmdSmartRender) {
    const char *hold = std::getenv("PELVOR_TEST_HOLD_RENDER");
    if (hold != nullptr && ++renders == std::strtol(hold, nullptr, 10)) Hold();
  }
  return entry(cmd, in, out, params, world, extra);
}
