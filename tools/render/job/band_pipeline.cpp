#include "tools/render/job/band_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace pelvor::rendertool {

namespace {

class Pipeline {
 public:
  Pipeline(std::int32_t bands, int slots) : bands_(bands), slots_(std::max(slots, 1)) {}

  // Runs one stage over every band: waits until the band may enter it,
  // runs it, counts it done. Returns at the end or when a stage failed.
  void stage(std::int32_t Pipeline::*done, const std::function<void(std::int32_t, int)> &run,
             std::int32_t Pipeline::*before, std::int32_t lead) {
    for (std::int32_t band = 0; band < bands_; ++band) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || band < this->*before + lead; });
        if (failed_) return;
      }
      try {
        run(band, static_cast<int>(band % slots_));
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_) error_ = std::current_exception();
        failed_ = true;
        changed_.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++(this->*done);
      changed_.notify_all();
    }
  }

  void run(const BandStages &s) {
    // One band has nothing to overlap with: no threads for it.
    if (bands_ <= 1) {
      for (std::int32_t band = 0; band < bands_; ++band) {
        s.read(band, 0);
        s.render(band, 0);
        s.write(band, 0);
      }
      return;
    }
    // A band is read once its slot's previous band is written, rendered once
    // read, written once rendered.
    std::thread reader, writer;
    try {
      reader = std::thread([&] { stage(&Pipeline::read_, s.read, &Pipeline::written_, slots_); });
      writer = std::thread([&] { stage(&Pipeline::written_, s.write, &Pipeline::rendered_, 0); });
    } catch (...) {
      // A thread that could not start: stop the one that did, then report.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        changed_.notify_all();
      }
      if (reader.joinable()) reader.join();
      throw;
    }
    stage(&Pipeline::rendered_, s.render, &Pipeline::read_, 0);
    reader.join();
    writer.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const std::int32_t bands_;
  const std::int32_t slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int32_t read_ = 0, rendered_ = 0, written_ = 0;
  bool failed_ = false;
  std::exception_ptr error_;
};

}  // namespace

void RunBandPipeline(std::int32_t bands, int slots, const BandStages &stages) {
  Pipeline(bands, slots).run(stages);
}

}  // namespace pelvor::rendertool
