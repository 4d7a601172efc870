// --demo: the test chart (test_chart.h) at 8-bit, 16-bit and float, through
// the plug-in in both modes, written into a folder with a contact sheet:
//   chart-8bit.png     levels-8bit.png     threshold-8bit.png
//   chart-16bit.png    levels-16bit.png    threshold-16bit.png
//   chart-float.exr    levels-float.exr    threshold-float.exr
//   contact-sheet.png  rows 8-bit, 16-bit, float; columns chart, levels, threshold
// Each tile of the sheet carries a caption: its file, its source, and the
// mode and levels that made it.
#pragma once

#include "tools/render/plugin/ink_levels.h"
#include "tools/render/plugin/plugin_runner.h"
#include "tools/render/job/render_job.h"

#include <filesystem>
#include <string>

namespace pelvor::rendertool {

// The settings the demo renders with: visible changes to every ink.
EffectSettings DemoLevels();
EffectSettings DemoThreshold();

// "levels C 0:200 M 40:255 Y 0:160 K 30:220"
std::string SettingsCaption(const EffectSettings &s);

// Renders the demo into folder (made when missing); returns the contact
// sheet's path and adds to totals.
std::filesystem::path RunDemo(const std::filesystem::path &folder, PluginRunner &runner,
                              RunTotals &totals);

}  // namespace pelvor::rendertool
