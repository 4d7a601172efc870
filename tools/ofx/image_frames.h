// Image files in and out of pelvor-ofx through pelvor-render's own reading
// and safe writing, so that both programs see a file alike.
#pragma once

#include <filesystem>
#include <optional>

#include "tools/ofx/ofx_host.h"
#include "tools/render/common/image.h"

namespace pelvor::ofxhost {

struct FileFrame {
  rendertool::Image image;  // as read: channels, depth, what the file said
  Frame frame;              // its RGBA pixels for the plug-in
};

// Reads path at its own depth or the forced one, as pelvor-render does:
// grey fills red, green and blue; no alpha renders opaque. Throws
// rendertool::ToolError.
FileFrame ReadFileFrame(const std::filesystem::path &path, std::optional<rendertool::SampleDepth> forced);

// Writes window's part of the input with its colour and alpha taken from
// pixels (window-sized), as pelvor-render writes its outputs: other channels
// are copied, a grey input comes back as RGB. Throws rendertool::ToolError;
// target is then untouched.
void WriteFileFrame(const std::filesystem::path &target, const rendertool::Image &input, const Rect &window,
                    const Frame &pixels);

}  // namespace pelvor::ofxhost
