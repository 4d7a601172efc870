// The GEGL operation inside GEGL, in-process, on a 3840x2160 buffer at
// 8-bit, 16-bit and float R'G'B'A, with GEGL's own threads: the graph
// buffer-source -> operation -> write-buffer into an output buffer of the
// same format, processed whole, beside the same graph with gegl:nop in the
// operation's place (GEGL reading the source and writing the output, the
// floor under the operation).
//   Op/<depth>/<mode>   the graph with pelvor:levels-cmyk
//   Nop/<depth>         the graph with gegl:nop
// The module comes from GEGL_PATH where it is set (with GEGL's own
// operations), else from the build.
#include <gegl.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr const char *kOperation = "pelvor:levels-cmyk";

struct Depth {
  const char *name;
  const char *format;
};
constexpr Depth kDepths[] = {
    {"8bit", "R'G'B'A u8"}, {"16bit", "R'G'B'A u16"}, {"float", "R'G'B'A float"}};

// Colours and alphas across 0..1, through R'G'B'A float.
GeglBuffer *SourceBuffer(const Babl *format) {
  const GeglRectangle extent{0, 0, kWidth, kHeight};
  GeglBuffer *buffer = gegl_buffer_new(&extent, format);
  std::vector<float> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
  uint32_t state = 12345u;
  for (float &v : pixels) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / 16777216.0f;
  }
  gegl_buffer_set(buffer, &extent, 0, babl_format("R'G'B'A float"), pixels.data(),
                  GEGL_AUTO_ROWSTRIDE);
  return buffer;
}

void Run(benchmark::State &state, const Depth &depth, const char *operation, bool threshold) {
  const Babl *format = babl_format(depth.format);
  const GeglRectangle extent{0, 0, kWidth, kHeight};
  GeglBuffer *source = SourceBuffer(format);
  GeglBuffer *output = gegl_buffer_new(&extent, format);
  GeglNode *graph = gegl_node_new();
  GeglNode *from =
      gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", source, nullptr);
  GeglNode *op = gegl_node_new_child(graph, "operation", operation, nullptr);
  if (std::string(operation) == kOperation)
    gegl_node_set(op, "mode", threshold ? 1 : 0, "cyan-black", 20, "cyan-white", 235,
                  "magenta-black", 10, "magenta-white", 250, "yellow-black", 0, "yellow-white",
                  255, "key-black", 30, "key-white", 220, nullptr);
  GeglNode *to =
      gegl_node_new_child(graph, "operation", "gegl:write-buffer", "buffer", output, nullptr);
  gegl_node_link_many(from, op, to, nullptr);
  for (auto _ : state)
    gegl_node_process(to);
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6, benchmark::Counter::kIsRate);
  g_object_unref(graph);
  g_object_unref(output);
  g_object_unref(source);
}

} // namespace

int main(int argc, char **argv) {
  setenv("GEGL_PATH", PELVOR_GEGL_PATH, 0);
  setenv("GEGL_SWAP", "RAM", 0);
  gegl_init(nullptr, nullptr);
  if (!gegl_has_operation(kOperation)) {
    std::fprintf(stderr, "no %s in GEGL_PATH=%s\n", kOperation, std::getenv("GEGL_PATH"));
    return 1;
  }
  for (const Depth &depth : kDepths) {
    benchmark::RegisterBenchmark((std::string("Nop/") + depth.name).c_str(),
                                 [&depth](benchmark::State &s) { Run(s, depth, "gegl:nop", false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const bool threshold : {false, true})
      benchmark::RegisterBenchmark(
          (std::string("Op/") + depth.name + (threshold ? "/Threshold" : "/Levels")).c_str(),
          [&depth, threshold](benchmark::State &s) { Run(s, depth, kOperation, threshold); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gegl_exit();
  return 0;
}
