// PluginRunner: one effect instance of the plug-in module, driven through its
// EntryPointFunc by the host model exactly as a host does:
//   load the module; global setup (1); parameter setup (4); sequence setup (5)
//   per settings: parameter values set, then announced (13)
//   per world:    smart pre-render (23) and smart render (24) over the whole
//                 world (render_job.cpp hands a large frame over in bands of
//                 rows when the effect says it is pixel-independent)
//   at the end:   sequence setdown (8), global setdown (2)
// Any non-zero code from EntryPointFunc ends the run with a ToolError that
// names the command, its selector, the code and the plug-in's return message.
#pragma once

#include "hostmodel/host.h"
#include "hostmodel/plugin_module.h"
#include "hostmodel/worlds.h"
#include "tools/render/plugin/ink_levels.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pelvor::rendertool {

// The module beside the running program: DIR/PelvorLevelsCMYK.so.
std::filesystem::path DefaultPluginPath();

// "smart render (selector 24)" and the like.
std::string CommandName(PfCmd cmd);

class PluginRunner {
 public:
  // Loads the module and runs global, parameter and sequence setup. Throws a
  // ToolError naming the module on any failure.
  PluginRunner(const std::filesystem::path &module, int threads);
  ~PluginRunner();
  PluginRunner(const PluginRunner &) = delete;
  PluginRunner &operator=(const PluginRunner &) = delete;

  // Sets the nine parameter values and announces the change (selector 13).
  void apply(const EffectSettings &settings);

  // Renders input into output (same size and depth) at the given time.
  // Throws a ToolError without subject (the caller names the file) when the
  // plug-in returns an error.
  void render(hostmodel::World &input, hostmodel::World &output, std::int32_t time);

  // Whether global setup set out-flag 0x400: each output pixel depends only
  // on the input pixel at the same place, so any part of a frame may be
  // rendered on its own.
  bool pixelIndependent() const { return pixelIndependent_; }

  // The about text (selector 0), carriage returns turned into line feeds.
  std::string about();

  // Sequence and global setdown; throws a ToolError on a failure. Called by
  // the destructor too, where failures are only noted.
  void finish();

  // Host rules the plug-in broke, as the host model noted them.
  const std::vector<std::string> &violations() const { return violations_; }

 private:
  void check(PfCmd cmd, PfErr result, const std::string &subject);
  void collectViolations();

  std::filesystem::path modulePath_;
  std::unique_ptr<hostmodel::PluginModule> module_;
  std::unique_ptr<hostmodel::Host> host_;
  std::vector<std::int32_t> indices_;  // Mode, then Cyan Black .. Key White
  std::vector<std::string> violations_;
  bool pixelIndependent_ = false;
  bool sequenceOpen_ = false;
  bool globalOpen_ = false;
};

}  // namespace pelvor::rendertool
