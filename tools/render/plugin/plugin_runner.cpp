/*
 * Loads the plug-in module and drives one effect instance through the host model, turning any
 * non-zero result into a ToolError that carries the plug-in's return message. The constructor runs
 * global, parameter and sequence setup and maps the nine wanted parameter names to their indices,
 * which apply() then uses. After each call the ledger's violations are moved into violations_ and
 * the ledger is cleared. finish() closes sequence and global state at most once each, guarded by
 * flags, so the destructor's call after an explicit one does nothing.
 */
#include "tools/render/plugin/plugin_runner.h"

#include "tools/render/common/program_folder.h"
#include "tools/render/common/tool_error.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace pelvor::rendertool {

namespace fs = std::filesystem;

namespace {

constexpr const char *ModuleFileName = "PelvorLevelsCMYK.so";

// The parameters as the plug-in names them, in the order apply() sets them.
constexpr const char *ParamNames[9] = {"Mode",          "Cyan Black",   "Cyan White",
                                       "Magenta Black", "Magenta White", "Yellow Black",
                                       "Yellow White",  "Key Black",    "Key White"};

// returnMsg may fill its buffer with no terminator, so strnlen caps the length; line breaks become
// spaces so the message stays on one line of the error.
std::string ReturnMessage(const OutData &out) {
  const std::size_t n = strnlen(out.returnMsg, ReturnMessageSize);
  std::string text(out.returnMsg, n);
  for (char &c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

fs::path DefaultPluginPath() { return CompanionModule(ModuleFileName); }

std::string CommandName(PfCmd cmd) {
  const char *name = "command";
  switch (cmd) {
    case CmdAbout: name = "about"; break;
    case CmdGlobalSetup: name = "global setup"; break;
    case CmdGlobalSetdown: name = "global setdown"; break;
    case CmdParamsSetup: name = "parameter setup"; break;
    case CmdSequenceSetup: name = "sequence setup"; break;
    case CmdSequenceSetdown: name = "sequence setdown"; break;
    case CmdUserChangedParam: name = "parameter change"; break;
    case CmdSmartPreRender: name = "smart pre-render"; break;
    case CmdSmartRender: name = "smart render"; break;
    default: break;
  }
  // Unknown selectors keep the generic name: selector 99 gives "command (selector 99)".
  return std::string(name) + " (selector " + std::to_string(cmd) + ")";
}

PluginRunner::PluginRunner(const fs::path &module, int threads) : modulePath_(module) {
  const std::string name = module.string();
  std::error_code ec;
  if (!fs::exists(module, ec)) throw ToolError(name, "cannot load plug-in: no such file");
  // A bare file name would send the loader searching the library path.
  const fs::path absolute = fs::absolute(module, ec);
  // When absolute() fails, the path is passed on as given.
  module_ = std::make_unique<hostmodel::PluginModule>(ec ? name : absolute.string());
  if (!*module_) throw ToolError(name, "cannot load plug-in: " + module_->error());
  host_ = std::make_unique<hostmodel::Host>(module_->entryPoint());
  host_->setThreads(threads);

  // globalOpen_ and sequenceOpen_ are set only after their setup returns no error, so finish()
  // sends setdown only for state that was opened.
  check(CmdGlobalSetup, host_->globalSetup(), name);
  globalOpen_ = true;
  pixelIndependent_ = (host_->outData().outFlags & OutFlagPixelIndependent) != 0;
  check(CmdParamsSetup, host_->paramsSetup(), name);
  for (const char *wanted : ParamNames) {
    std::int32_t found = -1;
    // Index 0 is skipped, and if two parameters share a name the last one wins. Comparing at most
    // sizeof def->name bytes also matches a name that fills the field without a terminator.
    for (std::int32_t i = 1; i < host_->params().count(); ++i) {
      const auto def = host_->params().definition(i);
      if (def && strncmp(def->name, wanted, sizeof def->name) == 0) found = i;
    }
    if (found < 0) {
      throw ToolError(name, std::string("the plug-in declares no parameter named \"") + wanted + "\"");
    }
    // indices_ follows ParamNames order, which apply() relies on to pair each value with its
    // parameter.
    indices_.push_back(found);
  }
  check(CmdSequenceSetup, host_->sequenceSetup(), name);
  sequenceOpen_ = true;
  collectViolations();
}

PluginRunner::~PluginRunner() {
  try {
    finish();
  } catch (const ToolError &) {
    // Already failing or finished; nothing more to report here.
  }
}

void PluginRunner::check(PfCmd cmd, PfErr result, const std::string &subject) {
  if (result == ErrNone) return;
  std::string cause = "plug-in failed: " + CommandName(cmd) + " returned " + std::to_string(result);
  const std::string message = ReturnMessage(host_->outData());
  if (!message.empty()) cause += ": " + message;
  throw ToolError(subject, cause);
}

void PluginRunner::collectViolations() {
  for (const std::string &v : host_->ledger().violations()) violations_.push_back(v);
  // The ledger grows with every call; a long sequence keeps only what matters.
  host_->ledger().clear();
}

void PluginRunner::apply(const EffectSettings &s) {
  // The enum's value, 1 or 2, is the popup choice number.
  const std::int32_t values[9] = {static_cast<std::int32_t>(s.mode),
                                  s.cyan.black,    s.cyan.white,
                                  s.magenta.black, s.magenta.white,
                                  s.yellow.black,  s.yellow.white,
                                  s.key.black,     s.key.white};
  for (std::size_t i = 0; i < 9; ++i) host_->params().setValue(indices_[i], values[i]);
  check(CmdUserChangedParam, host_->userChangedParam(), modulePath_.string());
  collectViolations();
}

void PluginRunner::render(hostmodel::World &input, hostmodel::World &output, std::int32_t time) {
  host_->setTime(time);
  const PfErr result = host_->renderFrame(input, output);
  if (result != ErrNone) {
    const hostmodel::FrameRecord &frame = host_->lastFrame();
    // The frame record tells which pass failed: a pre-render result other than ErrNone names smart
    // pre-render, otherwise smart render; the empty subject leaves the file name to the caller.
    check(frame.preRenderResult != ErrNone ? CmdSmartPreRender : CmdSmartRender, result, "");
  }
  collectViolations();
}

std::string PluginRunner::about() {
  check(CmdAbout, host_->about(), modulePath_.string());
  std::string text(host_->outData().returnMsg,
                   strnlen(host_->outData().returnMsg, ReturnMessageSize));
  // Unlike ReturnMessage, line breaks are kept here, as line feeds.
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

void PluginRunner::finish() {
  if (!host_) return;
  const std::string name = modulePath_.string();
  if (sequenceOpen_) {
    // Each flag is cleared before its check, so a setdown that throws is not sent again when the
    // destructor calls finish().
    sequenceOpen_ = false;
    check(CmdSequenceSetdown, host_->sequenceSetdown(), name);
  }
  if (globalOpen_) {
    globalOpen_ = false;
    check(CmdGlobalSetdown, host_->globalSetdown(), name);
    host_->shutdown();
    collectViolations();
  }
}

}  // namespace pelvor::rendertool
