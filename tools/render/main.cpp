// pelvor-render: runs images and image sequences through the plug-in module.
// See options.cpp for the command line and its rules.

#include "tools/render/job/demo.h"
#include "tools/render/codecs/decode_worker.h"
#include "tools/render/codecs/image_file.h"
#include "tools/render/common/message_text.h"
#include "tools/render/job/options.h"
#include "tools/render/plugin/plugin_runner.h"
#include "tools/render/job/render_job.h"
#include "tools/render/outputs/safe_write.h"
#include "tools/render/common/tool_error.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace rt = pelvor::rendertool;

namespace {

void PrintError(const std::string &text) { rt::PrintErrorLine(text); }

// Each rule the plug-in broke becomes one warning line on standard error, after CleanMessage.
// Every path that loads the plug-in calls this after finish().
void PrintViolations(const rt::PluginRunner &runner) {
  for (const std::string &v : runner.violations()) {
    std::fprintf(stderr, "pelvor-render: warning: the plug-in broke a host rule: %s\n",
                 rt::CleanMessage(v).c_str());
  }
}

// The options are handled in a fixed order: version, about, demo, then the normal run. Only the
// normal run returns ExitFailure here; other failures leave as exceptions for main.
int Run(const rt::Options &o) {
  const auto start = std::chrono::steady_clock::now();
  // Timed from the start of Run, so the summary's seconds include planning and loading the
  // plug-in.
  const auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const std::filesystem::path plugin =
      o.plugin.empty() ? rt::DefaultPluginPath() : std::filesystem::path(o.plugin);

  if (o.version) {
    const std::string library = rt::ImageLibraryVersion();
    std::printf("%s%s\n", rt::VersionText().c_str(),
                library.empty() ? "" : (" (OpenImageIO " + library + ")").c_str());
    return rt::ExitOk;
  }

  if (o.about) {
    // Loaded with 1 where the other paths pass o.threads.
    rt::PluginRunner runner(plugin, 1);
    const std::string text = runner.about();
    runner.finish();
    std::printf("%s\n", text.c_str());
    PrintViolations(runner);
    return rt::ExitOk;
  }

  rt::SetDecodeTimeout(o.decodeTimeout);
  rt::RunTotals totals;
  if (o.demo) {
    rt::PluginRunner runner(plugin, o.threads);
    const std::filesystem::path sheet =
        rt::RunDemo(std::filesystem::path(o.output.empty() ? "demo-out" : o.output), runner, totals);
    runner.finish();
    PrintViolations(runner);
    if (!o.quiet) std::printf("%s\n", rt::SummaryLine(totals, seconds()).c_str());
    std::error_code ec;
    // If making the path absolute fails, the path as returned is printed instead.
    const std::filesystem::path shown = std::filesystem::absolute(sheet, ec).lexically_normal();
    std::printf("contact sheet: %s\n", (ec ? sheet : shown).string().c_str());
    return rt::ExitOk;
  }

  // Every check that needs no pixels comes before the plug-in is loaded.
  const std::vector<rt::FrameTask> tasks = rt::PlanTasks(o);
  rt::CheckTasks(tasks, o);
  rt::PluginRunner runner(plugin, o.threads);
  runner.apply(o.settings);
  totals = rt::RunTasks(tasks, o, runner);
  runner.finish();
  PrintViolations(runner);
  if (!o.quiet) std::printf("%s\n", rt::SummaryLine(totals, seconds()).c_str());
  if (!totals.failed.empty()) {
    // stdout is flushed first, so the summary comes out before the error line when both reach the
    // same terminal or file.
    std::fflush(stdout);
    PrintError(rt::FailedFramesLine(totals, tasks.size()));
    return rt::ExitFailure;
  }
  return rt::ExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  rt::InstallSignalHandling();
  const rt::ParsedCommandLine parsed = rt::ParseCommandLine(argc, argv);
  // The parser only collects text; main prints it, then stops with the parser's code when exitNow
  // is set.
  if (!parsed.out.empty()) std::fputs(parsed.out.c_str(), stdout);
  if (!parsed.err.empty()) PrintError(parsed.err);
  if (parsed.exitNow) return parsed.exitCode;
  try {
    return Run(parsed.options);
  } catch (const rt::ToolError &e) {
    std::fflush(stdout);
    PrintError(e.what());
    return e.exitCode();
  } catch (const std::bad_alloc &) {
    PrintError("out of memory");
  } catch (const std::exception &e) {
    PrintError(e.what());
  }
  return rt::ExitFailure;
}
