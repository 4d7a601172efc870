// The band pipeline: every band through read, render and write in order, a
// band entering a stage only after the one before it, at most `slots` bands
// in memory, and the first failure stopping the run and reaching the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/render/job/band_pipeline.h"

namespace pelvor::rendertool {
namespace {

enum Stage { Read, Render, Write };

struct Event {
  Stage stage;
  std::int32_t band;
  int slot;
};

// Runs the pipeline, recording every stage entry in order of completion;
// the stage `failing` throws at band `failAt` (-1: nothing fails).
struct Recorder {
  std::mutex mutex;
  std::vector<Event> events;
  int inMemory = 0, mostInMemory = 0;

  void run(std::int32_t bands, int slots, Stage failing = Read, std::int32_t failAt = -1) {
    const auto step = [&](Stage s) {
      return [this, s, failing, failAt](std::int32_t band, int slot) {
        if (s == failing && band == failAt) throw std::runtime_error("stage failed");
        std::lock_guard<std::mutex> lock(mutex);
        if (s == Read) mostInMemory = std::max(mostInMemory, ++inMemory);
        if (s == Write) --inMemory;
        events.push_back({s, band, slot});
      };
    };
    RunBandPipeline(bands, slots, BandStages{step(Read), step(Render), step(Write)});
  }

  // Index of a stage's entry for a band, or -1.
  long find(Stage s, std::int32_t band) const {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].stage == s && events[i].band == band) return static_cast<long>(i);
    return -1;
  }
};

TEST(BandPipeline, EveryBandThroughEveryStageInOrder) {
  const struct {
    std::int32_t bands;
    int slots;
  } cases[] = {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {32, 3}, {7, 1}, {9, 2}, {5, 8}};
  for (const auto &c : cases) {
    Recorder r;
    r.run(c.bands, c.slots);
    SCOPED_TRACE(std::to_string(c.bands) + " bands, " + std::to_string(c.slots) + " slots");
    ASSERT_EQ(r.events.size(), static_cast<std::size_t>(c.bands) * 3);
    std::int32_t next[3] = {0, 0, 0};
    for (const Event &e : r.events) {
      EXPECT_EQ(e.band, next[e.stage]++);  // each stage takes the bands in order
      EXPECT_EQ(e.slot, e.band % c.slots);
    }
    for (std::int32_t b = 0; b < c.bands; ++b) {
      EXPECT_LT(r.find(Read, b), r.find(Render, b));
      EXPECT_LT(r.find(Render, b), r.find(Write, b));
      // A slot is read into again only after its previous band is written.
      if (b >= c.slots) {
        EXPECT_LT(r.find(Write, b - c.slots), r.find(Read, b));
      }
    }
    EXPECT_LE(r.mostInMemory, c.slots);
  }
}

// A failure in any stage, at the first, a middle or the last band: the
// caller gets it, the failing stage goes no further, and nothing is written
// that was not rendered.
TEST(BandPipeline, FirstFailureStopsTheRunAndIsRethrown) {
  for (Stage failing : {Read, Render, Write}) {
    for (std::int32_t at : {0, 4, 9}) {
      Recorder r;
      SCOPED_TRACE("stage " + std::to_string(failing) + " band " + std::to_string(at));
      EXPECT_THROW(r.run(10, 3, failing, at), std::runtime_error);
      for (std::int32_t b = at; b < 10; ++b) EXPECT_EQ(r.find(failing, b), -1);
      for (const Event &e : r.events) {
        if (e.stage == Write) {
          EXPECT_LT(r.find(Render, e.band), r.find(Write, e.band));
        } else if (e.stage == Render) {
          EXPECT_LT(r.find(Read, e.band), r.find(Render, e.band));
        }
      }
    }
  }
}

}  // namespace
}  // namespace pelvor::rendertool
