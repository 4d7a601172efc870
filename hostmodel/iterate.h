// Pixel iteration: the engine behind the host's three iteration suites.
//
// iterate(area) calls the pixel function once for every pixel of the area,
// in world coordinates, with the source pixel at the same (x, y) as the
// destination pixel. Rules, checked before any pixel is touched:
//   - both worlds must be World views (findWorld) whose data pointer is still
//     their own buffer; otherwise the call is refused with ErrBadCallbackParam;
//   - a null area means the whole destination world;
//   - the area is clipped to both worlds' declared width x height (pixels
//     outside either world are skipped; the clip is noted in the record);
//   - the declared geometry of the clipped area must lie inside each world's
//     buffer (rowBytes and height checked at the four corners); otherwise the
//     call is refused with ErrBadCallbackParam and no pixel is touched.
// Rows are shared out over an IteratePool in runs of adjacent rows (about 32
// runs per thread, so that each thread streams through neighbouring rows and
// the threads finish close together); a pool of one thread runs inline on
// the calling thread, top row first. Rows that overlap in memory (row
// bytes shorter than the clipped row) always run on one thread. Pixels whose
// address is not aligned for the pixel type go through an aligned copy. The
// first non-zero code of the pixel function is the result, and no further row
// is handed out after it.
#pragma once

#include "host/pelvor_host.h"
#include "hostmodel/worlds.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelvor::hostmodel {

class IteratePool {
 public:
  explicit IteratePool(int threads = 1);
  ~IteratePool();
  IteratePool(const IteratePool &) = delete;
  IteratePool &operator=(const IteratePool &) = delete;

  void setThreads(int threads);  // at least 1; the calling thread counts as one
  int threads() const;

  using RowFn = PfErr (*)(void *context, std::int32_t row);
  // Runs fn for rows 0..rows-1; returns the first non-zero code.
  PfErr run(std::int32_t rows, RowFn fn, void *context, bool parallel = true);

 private:
  void startWorkers(int count);
  void stopWorkers();
  void workerLoop();
  void work();

  mutable std::mutex runMutex_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  int threads_ = 1;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  int busy_ = 0;
  RowFn fn_ = nullptr;
  void *context_ = nullptr;
  std::int32_t rows_ = 0;
  std::int32_t chunk_ = 1;  // rows handed out at a time
  // Written while rows run: each on a cache line of its own, away from the
  // fields above that every thread reads.
  alignas(64) std::atomic<std::int32_t> next_{0};
  alignas(64) std::atomic<PfErr> error_{ErrNone};
};

struct IterateRecord {
  std::string suite;             // "PF Iterate8 Suite", ...
  bool areaGiven = false;        // false: the whole destination was used
  LRect area{};                  // as passed (or the destination's bounds)
  LRect clipped{};               // what was iterated
  std::int32_t progressBase = 0;
  std::int32_t progressFinal = 0;
  void *refcon = nullptr;
  const InData *inData = nullptr;  // the InData the plug-in passed
  const EffectWorld *src = nullptr;
  const EffectWorld *dst = nullptr;
  std::int64_t pixels = 0;       // pixel-function calls made
  int threads = 1;               // threads used
  PfErr result = ErrNone;
  std::string note;              // "clipped", or why the call was refused
};

// The three depths' engines; the suites call these after their ledger and
// fault handling.
PfErr iterateWorlds8(IteratePool &pool, EffectWorld *src, const LRect *area, void *refcon,
                     PixelFunc8 fn, EffectWorld *dst, IterateRecord &record);
PfErr iterateWorlds16(IteratePool &pool, EffectWorld *src, const LRect *area, void *refcon,
                      PixelFunc16 fn, EffectWorld *dst, IterateRecord &record);
PfErr iterateWorldsFloat(IteratePool &pool, EffectWorld *src, const LRect *area, void *refcon,
                         PixelFuncFloat fn, EffectWorld *dst, IterateRecord &record);

}  // namespace pelvor::hostmodel
