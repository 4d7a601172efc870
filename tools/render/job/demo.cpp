/*
 * Produces the demo set: the test chart is built and written at three depths, then each of two
 * settings is applied once and rendered at every depth, and all nine images feed a captioned
 * contact sheet. images keeps each chart next to its two results, and the sheet's grid points
 * straight into it.
 */
#include "tools/render/job/demo.h"

#include "hostmodel/worlds.h"
#include "tools/render/outputs/contact_sheet.h"
#include "tools/render/plugin/host_pixels.h"
#include "tools/render/codecs/image_file.h"
#include "tools/render/outputs/safe_write.h"
#include "tools/render/job/test_chart.h"
#include "tools/render/common/tool_error.h"

#include <array>
#include <string>
#include <system_error>
#include <vector>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

// The suffix also chooses the output format by extension: PNG for both integer depths, EXR for
// float.
struct DemoDepth {
  SampleDepth depth;
  const char *suffix;  // file name ending
};

constexpr std::array<DemoDepth, 3> Depths = {{
    {SampleDepth::Eight, "8bit.png"},
    {SampleDepth::Sixteen, "16bit.png"},
    {SampleDepth::Float, "float.exr"},
}};

}  // namespace

std::string SettingsCaption(const EffectSettings &s) {
  // pair("C", {0, 200}) gives " C 0:200", so the caption is the mode name followed by four such
  // pairs.
  const auto pair = [](const char *ink, const InkLevels &l) {
    return std::string(" ") + ink + " " + std::to_string(l.black) + ":" + std::to_string(l.white);
  };
  return ModeName(s.mode) + pair("C", s.cyan) + pair("M", s.magenta) + pair("Y", s.yellow) + pair("K", s.key);
}

EffectSettings DemoLevels() {
  EffectSettings s;
  s.mode = LevelsMode::Levels;
  // Every ink has at least one end moved away from 0:255.
  s.cyan = {0, 200};
  s.magenta = {40, 255};
  s.yellow = {0, 160};
  s.key = {30, 220};
  return s;
}

EffectSettings DemoThreshold() {
  EffectSettings s;
  s.mode = LevelsMode::Threshold;
  s.cyan = {0, 200};
  // Only cyan and key differ from the full 0:255 here.
  s.magenta = {0, 255};
  s.yellow = {0, 255};
  s.key = {0, 150};
  return s;
}

fs::path RunDemo(const fs::path &folder, PluginRunner &runner, RunTotals &totals) {
  std::error_code ec;
  // With an error_code, a folder that already exists is not an error.
  fs::create_directories(folder, ec);
  if (ec) throw ToolError(folder.string(), "cannot make output folder: " + ec.message());

  // images[depth][0]: chart, [1]: levels, [2]: threshold
  std::vector<std::array<Image, 3>> images(Depths.size());
  for (std::size_t d = 0; d < Depths.size(); ++d) {
    images[d][0] = MakeTestChart(Depths[d].depth);
    WriteImage(folder / (std::string("chart-") + Depths[d].suffix), images[d][0]);
  }
  const EffectSettings settings[2] = {DemoLevels(), DemoThreshold()};
  for (int m = 0; m < 2; ++m) {
    // Settings are applied once per mode, before the depth loop, so all three depths render with
    // the same settings.
    runner.apply(settings[m]);
    const std::string modeName = ModeName(settings[m].mode);
    for (std::size_t d = 0; d < Depths.size(); ++d) {
      const Image &chart = images[d][0];
      hostmodel::World in(HostDepth(chart.depth), chart.width, chart.height);
      hostmodel::World out(HostDepth(chart.depth), chart.width, chart.height);
      ImageToHost(chart, 0, BufferOf(in, chart.depth));
      const fs::path target = folder / (modeName + "-" + Depths[d].suffix);
      try {
        runner.render(in, out, 0);
      } catch (const ToolError &e) {
        // The runner's text is kept but the message now names the output file, and the exit code
        // falls back to ToolError's default of 1.
        throw ToolError(target.string(), e.what());
      }
      Image &result = images[d][static_cast<std::size_t>(m) + 1];
      // The result is first assigned the chart, so HostToImage fills an image of the chart's size,
      // depth and channels.
      result = chart;
      HostToImage(BufferOf(out, chart.depth), result, 0);
      WriteImage(target, result);
      ++totals.frames;
      NoteFramesFinished(totals.frames, 0);
      // Widening width before multiplying keeps large charts from overflowing int.
      totals.pixels += std::int64_t{chart.width} * chart.height;
    }
  }
  std::vector<std::vector<const Image *>> grid;
  // The grid holds addresses into images, so images must not grow or shrink while the sheet is
  // made.
  for (const auto &row : images) grid.push_back({&row[0], &row[1], &row[2]});
  // Each tile says what it is: its file, its source, and the mode and
  // levels that made it.
  std::vector<std::vector<std::vector<std::string>>> captions;
  for (const DemoDepth &d : Depths) {
    const std::string chartName = std::string("chart-") + d.suffix;
    std::vector<std::vector<std::string>> row = {{chartName, "source: built-in test chart", "not rendered"}};
    for (const EffectSettings &s : settings) {
      row.push_back({ModeName(s.mode) + "-" + d.suffix, "source: " + chartName, SettingsCaption(s)});
    }
    captions.push_back(std::move(row));
  }
  const auto paint = [](Image &image, int x, int y, const std::string &line) {
    DrawText(image, x, y, line, CaptionTextSize, 0.85f);
  };
  const fs::path sheet = folder / "contact-sheet.png";
  WriteImage(sheet, MakeContactSheet(grid, captions, paint));
  return sheet;
}

}  // namespace pelvor::rendertool
