// Reading, rendering and writing bands of rows at the same time: while band
// N renders on the calling thread, band N + 1 is read and band N - 1 written,
// each on a thread of its own. At most `slots` bands are in memory: band N
// uses slot N % slots, and a slot is read into again only after its band has
// been written. Bands go through each stage in order.
//
// The first stage to throw stops the others (no stage starts a band after
// it) and its exception is rethrown once every thread has finished; a band
// is written only after it was read and rendered.
#pragma once

#include <cstdint>
#include <functional>

namespace pelvor::rendertool {

struct BandStages {
  std::function<void(std::int32_t band, int slot)> read, render, write;
};

// Runs bands 0..bands-1 through the three stages; slots is at least 1.
void RunBandPipeline(std::int32_t bands, int slots, const BandStages &stages);

}  // namespace pelvor::rendertool
