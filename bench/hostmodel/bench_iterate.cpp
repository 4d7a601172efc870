// Host iteration throughput: a 3840 x 2160 8-bit frame through "PF Iterate8
// Suite" with a trivial pixel function, at 1 and 2 threads; and the cost of
// one run of the row pool by itself.
#include "hostmodel/host.h"
#include "hostmodel/tables.h"

#include <benchmark/benchmark.h>

namespace {

using namespace pelvor::hostmodel;

PfErr PELVOR_CALL Entry(PfCmd, InData *, OutData *, ParamDef **, EffectWorld *, void *) {
  return ErrNone;
}

PfErr PELVOR_CALL Invert(void *, std::int32_t, std::int32_t, const Pixel8 *in, Pixel8 *out) {
  out->alpha = in->alpha;
  out->red = static_cast<std::uint8_t>(255 - in->red);
  out->green = static_cast<std::uint8_t>(255 - in->green);
  out->blue = static_cast<std::uint8_t>(255 - in->blue);
  return ErrNone;
}

void BM_Iterate8Frame(benchmark::State &state) {
  Host host(&Entry);
  host.setThreads(static_cast<int>(state.range(0)));
  World src(PixelDepth::Eight, 3840, 2160);
  World dst(PixelDepth::Eight, 3840, 2160);
  src.fill(Pixel8{255, 10, 20, 30});
  InData in = host.prepareInData();
  const Iterate8Suite1 *suite = iterate8SuiteTable();
  for (auto _ : state) {
    const PfErr e = suite->iterate(&in, 0, 2160, src.get(), nullptr, nullptr, &Invert, dst.get());
    if (e != ErrNone) state.SkipWithError("iterate failed");
    host.ledger().clear();
    benchmark::DoNotOptimize(dst.bytes());
  }
  state.SetItemsProcessed(state.iterations() * 3840 * 2160);
}

BENCHMARK(BM_Iterate8Frame)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// What one run of the pool costs beyond its rows: two empty rows, so that a
// second thread is woken, takes one and is waited for.
PfErr EmptyRow(void *, std::int32_t) { return ErrNone; }

void BM_PoolRunOverhead(benchmark::State &state) {
  IteratePool pool(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (pool.run(2, &EmptyRow, nullptr) != ErrNone) state.SkipWithError("run failed");
  }
}

BENCHMARK(BM_PoolRunOverhead)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
