/*
 * Turns the options into frame tasks, checks those tasks before any rendering, and runs them
 * through the plugin. PlanTasks pairs each input with an output, and CheckTasks rejects bad
 * outputs before anything is written. RunTasks then loops over the tasks and hands each to a
 * BandRenderer. The renderer first tries streaming TIFF to TIFF and otherwise reads the frame into
 * memory. The renderer keeps its worlds and thread pool across frames, so frames of one size and
 * depth reuse the same worlds. RunTasks gathers totals that SummaryLine and FailedFramesLine turn
 * into text.
 */
#include "tools/render/job/render_job.h"

#include "tools/render/job/band_pipeline.h"

#include "hostmodel/worlds.h"
#include "tools/render/codecs/tiff_file.h"
#include "tools/render/job/frame_pattern.h"
#include "tools/render/plugin/host_pixels.h"
#include "tools/render/codecs/image_file.h"
#include "tools/render/job/progress.h"
#include "tools/render/outputs/safe_write.h"
#include "tools/render/common/message_text.h"
#include "tools/render/common/tool_error.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

// This is true for text ending in '/', even before that folder exists, or for an existing folder.
// A failed status check counts as not a folder, through ec, instead of throwing.
bool NamesFolder(const std::string &text) {
  std::error_code ec;
  return (!text.empty() && text.back() == '/') || fs::is_directory(text, ec);
}

// The input and output worlds of one band of rows, kept from band to band
// and frame to frame while their size and depth stay the same.
struct WorldPair {
  std::optional<hostmodel::World> input;
  std::optional<hostmodel::World> output;
  // Only the input world is compared, because fit always builds both worlds together with the same
  // depth and size.
  void fit(SampleDepth depth, std::int32_t width, std::int32_t height) {
    const auto d = HostDepth(depth);
    if (input && input->depth() == d && input->view().width == width &&
        input->view().height == height) {
      return;
    }
    output.reset();
    input.reset();
    input.emplace(d, width, height);
    output.emplace(d, width, height);
  }
};

using FileId = std::pair<dev_t, ino_t>;

// Device and inode identify a file whatever path names it, so two spellings or links of one file
// compare equal. The result is nullopt when stat fails, as it does for an output not yet present.
std::optional<FileId> IdOf(const fs::path &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

}  // namespace

std::vector<FrameTask> PlanTasks(const Options &o) {
  const auto inPattern = ParseFramePattern("INPUT", o.input);
  const auto outPattern = ParseFramePattern("-o", o.output);
  const bool outFolder = !outPattern && NamesFolder(o.output);
  std::vector<FrameTask> tasks;
  // For example, -o out/ with input a/b.exr gives out/b.exr. A pattern -o takes precedence, and
  // only a non-pattern -o can name a folder.
  const auto outputFor = [&](const fs::path &input, std::int64_t frame) -> fs::path {
    if (outPattern) return outPattern->pathOf(frame);
    if (outFolder) return fs::path(o.output) / input.filename();
    return fs::path(o.output);
  };
  // A plain file as INPUT gives exactly one task, with frame 0.
  if (!inPattern) {
    if (outPattern) throw UsageError("-o", "an output pattern needs a frame pattern as INPUT");
    tasks.push_back({fs::path(o.input), outputFor(o.input, 0), 0});
    return tasks;
  }
  if (!outPattern && !outFolder) {
    throw UsageError("-o", "a sequence needs an output pattern or folder, got " + o.output);
  }
  const std::vector<std::int64_t> frames =
      o.frames ? ParseFrameList(*o.frames) : FindFrames(*inPattern);
  if (frames.empty()) throw ToolError(o.input, "no files match this frame pattern");
  for (std::int64_t f : frames) {
    const fs::path in = inPattern->pathOf(f);
    tasks.push_back({in, outputFor(in, f), f});
  }
  return tasks;
}

// All input identities are gathered first, so that each output is compared against every input and
// not only its own. Outputs are compared in two ways. Files already present are compared by device
// and inode. The normalised absolute path catches outputs that do not exist yet.
void CheckTasks(const std::vector<FrameTask> &tasks, const Options &o) {
  std::set<FileId> inputs;
  for (const FrameTask &t : tasks) {
    CheckInputFile(t.input);
    if (const auto id = IdOf(t.input)) inputs.insert(*id);
  }
  // The '/'-ended folder is made here, before the per-output folder check below. Without this
  // step, that check would reject every output in the folder.
  if (!o.output.empty() && o.output.back() == '/') {
    std::error_code ec;
    fs::create_directories(o.output, ec);
    if (ec) throw ToolError(o.output, "cannot make output folder: " + ec.message());
  }
  std::set<FileId> outputs;
  std::set<std::string> outputNames;
  std::set<std::string> formatsChecked;  // extensions
  for (const FrameTask &t : tasks) {
    const std::string name = t.output.string();
    std::error_code ec;
    if (fs::is_directory(t.output, ec)) throw ToolError(name, "cannot write: is a folder");
    if (const auto id = IdOf(t.output)) {
      if (inputs.count(*id) != 0) throw ToolError(name, "refusing to overwrite an input file");
      if (!outputs.insert(*id).second) throw ToolError(name, "two frames would write this file");
    }
    // For example, out/a.exr and out/./a.exr normalise to the same path and collide here, even
    // when neither file exists.
    if (!outputNames.insert(fs::absolute(t.output, ec).lexically_normal().string()).second) {
      throw ToolError(name, "two frames would write this file");
    }
    const fs::path folder = t.output.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
      throw ToolError(name, "cannot write: no folder " + folder.string());
    }
    // Each extension's format is checked once, not once per frame.
    if (formatsChecked.insert(t.output.extension().string()).second) CheckOutputFormat(t.output);
    if (o.compression != TiffCompression::Keep && !IsTiffName(t.output)) {
      throw ToolError(name, "cannot write: --compression applies to TIFF outputs only");
    }
    CheckWritable(t.output);
  }
}

namespace {

// A frame big enough for a progress bar of its own.
bool Large(const Image &layout) {
  // For example, 2 * 262144 = 524288. A 1024 by 513 frame has 525312 pixels and counts as large; a
  // 1024 by 512 frame does not.
  return std::int64_t{layout.width} * layout.height > 2 * BandPixels;
}

// Renders frames a band of rows at a time. An effect that renders each
// pixel from the same pixel alone gets bands of about BandPixels pixels, so
// that the worlds stay small and in the caches; any other effect gets the
// whole frame as one band.
class BandRenderer {
 public:
  BandRenderer(const Options &o, PluginRunner &runner) : o_(o), runner_(runner), pool_(o.threads) {}

  std::int32_t bandRows(const Image &layout) const {
    // An effect that is not pixel-independent always gets the whole frame as one band.
    if (!runner_.pixelIndependent()) return layout.height;
    // For example, width 4000 gives 262144 / 4000 = 65 rows. A frame wider than BandPixels still
    // gets one row, and no band exceeds the frame's height. The max with 1 keeps a zero width from
    // dividing by zero.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(BandPixels / std::max(layout.width, 1), 1, layout.height));
  }

  // count rows of src from srcRow through the effect, into dst from dstRow.
  void render(const FrameTask &t, const Image &src, std::int32_t srcRow, std::int32_t count,
              std::int32_t rows, Image &dst, std::int32_t dstRow) {
    // Full bands and the shorter final band keep separate world pairs, so neither pair is rebuilt
    // from band to band or frame to frame. For example, height 150 with 65-row bands gives bands
    // of 65, 65 and 20 rows, and the 20-row band uses lastBand_.
    WorldPair &worlds = count == rows ? band_ : lastBand_;
    worlds.fit(src.depth, src.width, count);
    ImageToHost(src, srcRow, BufferOf(*worlds.input, src.depth), &pool_);
    try {
      runner_.render(*worlds.input, *worlds.output, static_cast<std::int32_t>(t.frame));
    } catch (const ToolError &e) {
      // The plugin's error is rethrown under the input file's name, so the message says which
      // frame failed.
      throw ToolError(t.input.string(), e.what());
    }
    HostToImage(BufferOf(*worlds.output, src.depth), dst, dstRow, &pool_);
  }

  // TIFF to TIFF through libtiff, streaming bands from file to file; false
  // (nothing done) when the files are not of that kind.
  bool streamTiff(const FrameTask &t, bool showRows, std::int64_t &pixels) {
    // Streaming needs a TIFF output and a pixel-independent effect. When the reader cannot be
    // opened, false sends the frame to inMemory instead.
    if (!IsTiffName(t.output) || !runner_.pixelIndependent()) return false;
    std::string leftBecause;
    const auto reader = TiffReader::open(t.input, o_.depth, o_.maxPixels, &leftBecause);
    if (!reader) return false;
    const Image &layout = reader->layout();
    const Image outLayout = layout.grey() ? RgbLayoutFor(layout) : layout;
    // A grey file with extra channels goes whole (they are copied over).
    if (!CanWriteTiff(outLayout) || (layout.grey() && outLayout.channels > (layout.alpha >= 0 ? 4 : 3))) {
      return false;
    }
    if (reader->morePages()) WarnMorePages(t.input);

    const std::string name = t.output.string();
    // The output is committed only after every band is written and the writer has finished. A
    // throw before that point leaves the commit undone.
    PendingFile pending(t.output);
    const std::int32_t rows = bandRows(layout);
    TiffWriter writer(pending.fd(), name, outLayout, o_.compression, VersionText(),
                      static_cast<std::uint32_t>(rows));
    ProgressBar bar(showRows && Large(layout), layout.height, "rows");
    // Band N renders while N + 1 is read and N - 1 written.
    constexpr int Slots = 3;
    // Three slots of each buffer let reading, rendering and writing work on different bands at
    // once. outs is used only for grey input, whose result needs its own RGB buffer.
    std::vector<Image> ins(Slots, layout), outs(layout.grey() ? Slots : 0, outLayout);
    const auto count = [&](std::int32_t band) {
      // Only the last band can be shorter: height 150 with 65 rows gives 65, 65 and 20.
      return std::min(rows, layout.height - band * rows);
    };
    // Results go over the input band, or into an RGB band for grey.
    const auto result = [&](int slot) -> Image & { return layout.grey() ? outs[slot] : ins[slot]; };
    BandStages stages;
    stages.read = [&](std::int32_t band, int slot) {
      ins[slot].height = count(band);
      ins[slot].allocateForReading();
      reader->readRows(band * rows, ins[slot]);
    };
    stages.render = [&](std::int32_t band, int slot) {
      if (layout.grey()) {
        outs[slot].height = count(band);
        outs[slot].allocateForReading();
      }
      render(t, ins[slot], 0, count(band), rows, result(slot), 0);
      bar.update(band * rows + count(band), t.input.filename().string());
    };
    stages.write = [&](std::int32_t, int slot) { writer.writeRows(result(slot)); };
    // The band count rounds up: (150 + 64) / 65 = 3.
    RunBandPipeline((layout.height + rows - 1) / rows, Slots, stages);
    bar.finish();
    writer.finish();
    pending.commit();
    pixels = std::int64_t{layout.width} * layout.height;
    return true;
  }

  // Any file: read whole, render band by band, write whole.
  std::int64_t inMemory(const FrameTask &t, bool showRows) {
    Image image = ReadImage(t.input, o_.depth, o_.maxPixels);
    // Results go over the input's own samples (its extra channels stay), or
    // into an RGB image for a grey input.
    Image rgb;
    // A grey input renders into a separate RGB image. Its extra channels are copied across after
    // rendering, once every band is done.
    if (image.grey()) {
      rgb = RgbLayoutFor(image);
      rgb.allocate();
    }
    Image &result = image.grey() ? rgb : image;
    const std::int32_t rows = bandRows(image);
    ProgressBar bar(showRows && Large(image), image.height, "rows");
    for (std::int32_t top = 0; top < image.height; top += rows) {
      const std::int32_t count = std::min(rows, image.height - top);
      render(t, image, top, count, rows, result, top);
      bar.update(top + count, t.input.filename().string());
    }
    bar.finish();
    if (image.grey()) CopyExtraChannels(image, rgb);
    WriteImage(t.output, result, o_.compression);
    return std::int64_t{image.width} * image.height;
  }

 private:
  const Options &o_;
  PluginRunner &runner_;
  // Moving pixels between files and worlds shares rows out as the host does.
  hostmodel::IteratePool pool_;
  WorldPair band_;
  WorldPair lastBand_;
};

}  // namespace

RunTotals RunTasks(const std::vector<FrameTask> &tasks, const Options &o, PluginRunner &runner) {
  RunTotals totals;
  totals.skipping = o.skipExisting;
  BandRenderer renderer(o, runner);
  // A sequence gets one bar counting frames. A single frame may instead get a bar counting rows
  // inside the renderer, so the two bars never draw together.
  const bool sequence = tasks.size() > 1;
  ProgressBar frameBar(!o.quiet && sequence, static_cast<std::int64_t>(tasks.size()), "frames");
  std::vector<fs::path> targets;
  for (const FrameTask &t : tasks) targets.push_back(t.output);
  // Leftover temporary files for these outputs are removed before any frame starts.
  RemoveLeftoverTemps(targets);
  const auto total = static_cast<std::int64_t>(tasks.size());
  // Finished and skipped frames are counted, starting from 0. Failed frames are not counted.
  NoteFramesFinished(0, total);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const FrameTask &t = tasks[i];
    frameBar.update(static_cast<std::int64_t>(i), t.input.filename().string());
    // A single large frame shows its rows instead.
    const bool showRows = !o.quiet && !sequence;
    if (o.skipExisting) {
      std::error_code ec;
      // A status error leaves ec set and returns false, so that frame is rendered rather than
      // skipped.
      if (fs::is_regular_file(t.output, ec)) {
        ++totals.skipped;
        NoteFramesFinished(totals.frames + totals.skipped, total);
        continue;
      }
    }
    std::int64_t pixels = 0;
    try {
      // When streamTiff declines a frame, the frame is read whole by inMemory instead.
      if (!renderer.streamTiff(t, showRows, pixels)) pixels = renderer.inMemory(t, showRows);
    } catch (const ToolError &e) {
      if (!o.keepGoing) throw;
      // The bar is cleared first so the error line starts on a clean line. The next update draws
      // the bar again.
      frameBar.finish();
      PrintErrorLine(e.what());
      totals.failed.push_back(t);
      continue;
    }
    ++totals.frames;
    totals.pixels += pixels;
    NoteFramesFinished(totals.frames + totals.skipped, total);
  }
  // The final update shows the bar full before finish clears it.
  frameBar.update(static_cast<std::int64_t>(tasks.size()), "");
  frameBar.finish();
  return totals;
}

std::string FailedFramesLine(const RunTotals &totals, std::size_t frames) {
  // At most 30 failures are named. For example, 35 failures give 30 entries followed by ", ... (5
  // more)".
  constexpr std::size_t Named = 30;
  std::string line = std::to_string(totals.failed.size()) + " of " + std::to_string(frames) + " frame" +
                     (frames == 1 ? "" : "s") + " failed: ";
  for (std::size_t i = 0; i < totals.failed.size() && i < Named; ++i) {
    const FrameTask &t = totals.failed[i];
    if (i > 0) line += ", ";
    // A lone task with frame 0 is named by its file. Any other failure is named by its frame
    // number.
    line += t.frame != 0 || frames > 1 ? std::to_string(t.frame) : t.input.filename().string();
  }
  if (totals.failed.size() > Named) line += ", ... (" + std::to_string(totals.failed.size() - Named) + " more)";
  return line;
}

std::string SummaryLine(const RunTotals &totals, double seconds) {
  // The rate is in millions of pixels per second, or 0 when no time was measured. For example,
  // 786432 / 0.412 / 1e6 gives 1.91.
  const double rate = seconds > 0 ? static_cast<double>(totals.pixels) / seconds / 1e6 : 0.0;
  char skipped[64] = "";
  if (totals.skipping) {
    std::snprintf(skipped, sizeof skipped, ", skipped %lld already present",
                  static_cast<long long>(totals.skipped));
  }
  // The buffer holds the fixed text, the skip clause of up to 63 characters and the numbers.
  // snprintf cuts off anything longer.
  char text[224];
  std::snprintf(text, sizeof text, "rendered %lld frame%s%s, %lld pixels in %.3f s, %.2f Mpixel/s",
                static_cast<long long>(totals.frames), totals.frames == 1 ? "" : "s", skipped,
                static_cast<long long>(totals.pixels), seconds, rate);
  return text;
}

}  // namespace pelvor::rendertool
