/*
 * Runs a plug-in's per-pixel function over a rectangle of two worlds, inline or spread over a
 * small thread pool. iterateWorlds validates the worlds, clips the area and fills a RowJob. It
 * then gives IteratePool::run runRow, which walks one row. The workers and the calling thread
 * claim chunks of rows from a shared atomic counter until the rows run out or an error is stored.
 * Workers sleep until the generation counter changes, so each run wakes them once. run waits until
 * busy_ falls to zero, so the job stays valid for the whole run.
 */
#include "hostmodel/iterate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pelvor::hostmodel {

// ---------------------------------------------------------------- the pool

IteratePool::IteratePool(int threads) { setThreads(threads); }

// All workers are joined before the members they read are destroyed.
IteratePool::~IteratePool() { stopWorkers(); }

void IteratePool::setThreads(int threads) {
  // runMutex_ stops a resize from racing a run in progress.
  std::lock_guard<std::mutex> run(runMutex_);
  stopWorkers();
  threads_ = std::max(1, threads);
  // The calling thread counts as one: setThreads(4) starts three workers, and 0 or a negative
  // value gives one thread and no workers.
  startWorkers(threads_ - 1);
}

int IteratePool::threads() const {
  std::lock_guard<std::mutex> run(runMutex_);
  return threads_;
}

void IteratePool::startWorkers(int count) {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ is cleared so the new workers do not exit at once after an earlier stop. The
    // captured generation makes them wait for the next run, not a past one.
    stopping_ = false;
    generation = generation_;
  }
  for (int i = 0; i < count; ++i) {
    workers_.emplace_back([this, generation] {
      std::uint64_t seen = generation;
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate is checked again after any wakeup, so a spurious wake does not start
          // work.
          wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
          if (stopping_) return;
          seen = generation_;
        }
        // work runs outside mutex_, so all threads claim rows at the same time.
        work();
        std::lock_guard<std::mutex> lock(mutex_);
        // The last worker to finish wakes run(); the calling thread is not counted in busy_.
        if (--busy_ == 0) done_.notify_all();
      }
    });
  }
}

void IteratePool::stopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread &t : workers_) t.join();
  workers_.clear();
}

void IteratePool::work() {
  for (;;) {
    // Each fetch_add claims chunk_ rows. A claim can start past the last row once others have
    // taken it, hence the check. For example, with 100 rows and chunk 3 the claim at 99 runs only
    // row 99.
    const std::int32_t first = next_.fetch_add(chunk_);
    if (first >= rows_) return;
    const std::int32_t end = std::min(rows_, first + chunk_);
    for (std::int32_t row = first; row < end; ++row) {
      // No row starts after an error, not even one of a run already taken.
      if (error_.load(std::memory_order_relaxed) != ErrNone) return;
      const PfErr e = fn_(context_, row);
      if (e != ErrNone) {
        PfErr expected = ErrNone;
        // Compare-exchange keeps the first error stored; later errors from other threads are
        // dropped.
        error_.compare_exchange_strong(expected, e);
        return;
      }
    }
  }
}

PfErr IteratePool::run(std::int32_t rows, RowFn fn, void *context, bool parallel) {
  std::lock_guard<std::mutex> run(runMutex_);
  // Zero or negative rows run nothing and succeed.
  if (rows <= 0) return ErrNone;
  // The inline path runs top row first and returns at the first error.
  if (!parallel || workers_.empty() || rows == 1) {
    for (std::int32_t row = 0; row < rows; ++row) {
      const PfErr e = fn(context, row);
      if (e != ErrNone) return e;
    }
    return ErrNone;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fn_ = fn;
    context_ = context;
    rows_ = rows;
    const auto threads = static_cast<std::int32_t>(workers_.size()) + 1;
    // For example, 1000 rows on 4 threads gives 1000 / 128 = 7 rows per claim; fewer than 128 rows
    // gives 1.
    chunk_ = std::max<std::int32_t>(1, rows / (threads * 32));
    next_.store(0);
    error_.store(ErrNone);
    // The job fields, busy_ and the new generation are all set under the lock the workers wait on,
    // so no worker sees the new generation before the job.
    busy_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  wake_.notify_all();
  // The calling thread claims rows too, then waits for the workers.
  work();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  return error_.load();
}

// ---------------------------------------------------------------- the engine

namespace {

template <class P, class Fn>
struct RowJob {
  unsigned char *srcBase = nullptr;
  std::int64_t srcRowBytes = 0;
  unsigned char *dstBase = nullptr;
  std::int64_t dstRowBytes = 0;
  LRect area{};
  void *refcon = nullptr;
  Fn fn = nullptr;
  // Added to by every row: on a cache line of its own, so that the fields
  // above, which every row reads, stay shared.
  alignas(64) std::atomic<std::int64_t> pixels{0};
};

bool isAligned(const unsigned char *p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

template <class P, class Fn>
PfErr runRow(void *context, std::int32_t row) {
  auto &job = *static_cast<RowJob<P, Fn> *>(context);
  // Rows count from the clipped top. y is 64-bit, so y * rowBytes cannot overflow 32 bits;
  // rowBytes may be negative.
  const std::int64_t y = static_cast<std::int64_t>(job.area.top) + row;
  const auto ps = static_cast<std::int64_t>(sizeof(P));
  unsigned char *s = job.srcBase + (y * job.srcRowBytes + job.area.left * ps);
  unsigned char *d = job.dstBase + (y * job.dstRowBytes + job.area.left * ps);
  // Alignment is checked once per row because each pixel advances by sizeof(P), a multiple of
  // alignof(P).
  const bool direct = isAligned(s, alignof(P)) && isAligned(d, alignof(P));
  std::int64_t count = 0;
  PfErr e = ErrNone;
  // The row stops at the first error; the failing call still counts as a pixel.
  for (std::int32_t x = job.area.left; x < job.area.right && e == ErrNone; ++x) {
    if (direct) {
      e = job.fn(job.refcon, x, static_cast<std::int32_t>(y), reinterpret_cast<const P *>(s),
                 reinterpret_cast<P *>(d));
    } else {
      // Misaligned rows: the pixel function works on aligned copies.
      P in{};
      P out{};
      std::memcpy(&in, s, sizeof(P));
      // The destination is copied in as well, so the function sees the pixel's current value; only
      // out is written back.
      std::memcpy(&out, d, sizeof(P));
      e = job.fn(job.refcon, x, static_cast<std::int32_t>(y), &in, &out);
      std::memcpy(d, &out, sizeof(P));
    }
    ++count;
    s += ps;
    d += ps;
  }
  // One atomic add per row, not per pixel.
  job.pixels.fetch_add(count);
  return e;
}

// True when every pixel of r lies inside the buffer by the view's geometry.
bool covers(const WorldBuffer &buffer, const EffectWorld &view, const LRect &r, std::int64_t ps) {
  // The offset is linear in x and y, so checking the four corners bounds every pixel. Example: r
  // {0,0,64,32}, rowBytes 256, 4-byte pixels; the far corner's offset is 31*256 + 63*4 = 8188, so
  // the buffer needs 8192 bytes.
  const std::int64_t xs[2] = {r.left, static_cast<std::int64_t>(r.right) - 1};
  const std::int64_t ys[2] = {r.top, static_cast<std::int64_t>(r.bottom) - 1};
  for (std::int64_t y : ys) {
    for (std::int64_t x : xs) {
      const std::int64_t off = y * view.rowBytes + x * ps;
      if (off < 0 || off + ps > static_cast<std::int64_t>(buffer.size)) return false;
    }
  }
  return true;
}

PfErr refuse(IterateRecord &record, const char *why) {
  record.note = why;
  record.result = ErrBadCallbackParam;
  return ErrBadCallbackParam;
}

template <class P, class Fn>
PfErr iterateWorlds(IteratePool &pool, EffectWorld *src, const LRect *area, void *refcon, Fn fn,
                    EffectWorld *dst, IterateRecord &record) {
  record.src = src;
  record.dst = dst;
  record.refcon = refcon;
  // A refused call reports one thread.
  record.threads = 1;
  if (fn == nullptr) return refuse(record, "no pixel function");
  const auto srcBuffer = findWorld(src);
  const auto dstBuffer = findWorld(dst);
  if (!srcBuffer) return refuse(record, "unknown source world");
  if (!dstBuffer) return refuse(record, "unknown destination world");
  // A world whose data pointer was moved off the start of its buffer is refused.
  if (src->data != srcBuffer->bytes) return refuse(record, "source data is not its buffer");
  if (dst->data != dstBuffer->bytes) return refuse(record, "destination data is not its buffer");

  record.areaGiven = area != nullptr;
  record.area = area != nullptr ? *area : LRect{0, 0, dst->width, dst->height};
  const LRect &a = record.area;
  // Clipped at 0 on the left and top and to the smaller size of the two worlds. Example: area
  // {-5,0,100,10} with widths 64 and 80 becomes {0,0,64,10}, noted as "clipped".
  LRect c{std::max(a.left, 0), std::max(a.top, 0),
          std::min({a.right, src->width, dst->width}),
          std::min({a.bottom, src->height, dst->height})};
  record.clipped = c;
  const bool whole = c.left == a.left && c.top == a.top && c.right == a.right &&
                     c.bottom == a.bottom;
  if (!whole) record.note = "clipped";
  // An empty clip succeeds without calling the function, and pixels stays 0.
  if (c.left >= c.right || c.top >= c.bottom) {
    record.result = ErrNone;
    return ErrNone;
  }
  const auto ps = static_cast<std::int64_t>(sizeof(P));
  if (!covers(*srcBuffer, *src, c, ps)) return refuse(record, "source buffer does not hold the area");
  if (!covers(*dstBuffer, *dst, c, ps)) {
    return refuse(record, "destination buffer does not hold the area");
  }

  RowJob<P, Fn> job;
  job.srcBase = srcBuffer->bytes;
  job.srcRowBytes = src->rowBytes;
  job.dstBase = dstBuffer->bytes;
  job.dstRowBytes = dst->rowBytes;
  job.area = c;
  job.refcon = refcon;
  job.fn = fn;
  const std::int64_t rowLength = (static_cast<std::int64_t>(c.right) - c.left) * ps;
  const std::int32_t rows = c.bottom - c.top;
  // Rows sharing bytes must not be written from two threads at once.
  const bool overlapping =
      rows > 1 && (std::abs(job.srcRowBytes) < rowLength || std::abs(job.dstRowBytes) < rowLength);
  record.threads = overlapping ? 1 : std::min(pool.threads(), rows);
  // The job lives on this stack frame, which is valid because run returns only after every worker
  // has finished.
  const PfErr e = pool.run(rows, &runRow<P, Fn>, &job, !overlapping);
  record.pixels = job.pixels.load();
  record.result = e;
  return e;
}

}  // namespace

PfErr iterateWorlds8(IteratePool &pool, EffectWorld *src, const LRect *area, void *refcon,
                     PixelFunc8 fn, EffectWorld *dst, IterateRecord &record) {
  return iterateWorlds<Pixel8>(pool, src, area, refcon, fn, dst, record);
}

PfErr iterateWorlds16(IteratePool &pool, EffectWorld *src, const LRect *area, void *refcon,
                      PixelFunc16 fn, EffectWorld *dst, IterateRecord &record) {
  return iterateWorlds<Pixel16>(pool, src, area, refcon, fn, dst, record);
}

PfErr iterateWorldsFloat(IteratePool &pool, EffectWorld *src, const LRect *area, void *refcon,
                         PixelFuncFloat fn, EffectWorld *dst, IterateRecord &record) {
  return iterateWorlds<PixelFloat>(pool, src, area, refcon, fn, dst, record);
}

}  // namespace pelvor::hostmodel
