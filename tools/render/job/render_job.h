// A render job: which files go where, the checks made before any pixel is
// rendered, and the frame loop. Each frame goes to the host in bands of rows
// when the effect is pixel-independent (whole otherwise); TIFF to TIFF
// streams those bands from file to file through libtiff (tiff_file.h), any
// other frame is read whole, rendered band by band and written whole.
#pragma once

#include "tools/render/job/options.h"
#include "tools/render/plugin/plugin_runner.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace pelvor::rendertool {

struct FrameTask {
  std::filesystem::path input;
  std::filesystem::path output;
  std::int64_t frame = 0;  // 0 for a single file
};

// The tasks of INPUT and -o:
//   file       -> file, or folder/NAME
//   pattern    -> pattern, or folder/NAME (NAME: each input's file name)
// A folder is an existing one or a name ending in '/'. The frames of a
// pattern come from --frames, else from the files present. Throws a
// ToolError for a combination that makes no sense or no frames found.
std::vector<FrameTask> PlanTasks(const Options &options);

// Before rendering: every input exists and is a file; no output is an input
// (same file by device and inode) or a folder, and no two tasks share an
// output; output folders exist (a '/'-ended -o folder is created). Throws a
// ToolError naming the offending file.
void CheckTasks(const std::vector<FrameTask> &tasks, const Options &options);

struct RunTotals {
  std::int64_t frames = 0;
  std::int64_t pixels = 0;
  bool skipping = false;     // --skip-existing was given
  std::int64_t skipped = 0;  // frames whose output was already present
  std::vector<FrameTask> failed;  // with --keep-going: frames reported and passed over
};

// Pixels per band of rows handed to a pixel-independent effect.
inline constexpr std::int64_t BandPixels = 262144;

// Reads, renders and writes every task in order; stops at the first failure
// with a ToolError naming the file (frames already finished stay). With
// --keep-going a failed frame is reported on standard error, leaves nothing
// behind, is listed in failed, and the next frame follows. With
// --skip-existing a task whose output is already a file is left alone and
// counted as skipped: outputs only ever appear complete, so what is there
// is a finished frame.
RunTotals RunTasks(const std::vector<FrameTask> &tasks, const Options &options,
                   PluginRunner &runner);

// "rendered 3 frames, 786432 pixels in 0.412 s, 1.91 Mpixel/s"; with
// --skip-existing
// "rendered 3 frames, skipped 2 already present, 786432 pixels in ..."
std::string SummaryLine(const RunTotals &totals, double seconds);

// "2 of 10 frames failed: 3, 7" (frame numbers; file names for single
// files), at most about 30 of them named.
std::string FailedFramesLine(const RunTotals &totals, std::size_t frames);

}  // namespace pelvor::rendertool
