// pelvor-ofx: an OpenFX host on the command line. It lists the plug-ins of
// OpenFX bundles, prints a plug-in's description, and renders a frame
// through one, for checking a bundle outside a compositor.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "tools/ofx/frames.h"
#include "tools/ofx/ofx_host.h"
#ifdef PELVOR_OFX_FILES
#include "tools/ofx/image_frames.h"
#include "tools/render/common/tool_error.h"
#endif

namespace ofx = pelvor::ofxhost;

namespace {

// Given to CLI11 as the app's description, so it heads the help output.
const char *const kUsage =
    "pelvor-ofx: an OpenFX host for checking plug-in bundles.\n"
    "  pelvor-ofx [--plugin-path DIR]... list\n"
    "  pelvor-ofx [--plugin-path DIR]... describe [--plugin ID] [--context NAME]\n"
    "  pelvor-ofx [--plugin-path DIR]... render [options] INPUT OUTPUT\n"
    "  pelvor-ofx [--plugin-path DIR]... batch FILE\n"
    "Bundles (NAME.ofx.bundle) are looked for in each --plugin-path folder, then in\n"
    "OFX_PLUGIN_PATH's folders, then in the standard folder (/usr/OFX/Plugins;\n"
    "on Windows C:\\Program Files\\Common Files\\OFX\\Plugins).\n"
    "INPUT is an image file, read as pelvor-render reads it, or pattern:WxH[:SEED],\n"
    "a generated frame of pseudo-random samples. OUTPUT is an image file, written\n"
    "as pelvor-render writes it, or - for none. The frame is rendered at the\n"
    "file's depth (or --depth) in OpenFX's byte, short or float, as RGBA.\n"
    "batch runs one render per line of FILE (its options and INPUT OUTPUT;\n"
    "blank lines and lines starting with # are skipped).\n";

// Names the OpenFX status codes for error messages; any other value prints as "status N".
std::string StatusName(int st) {
  switch (st) {
    case kOfxStatOK: return "kOfxStatOK";
    case kOfxStatFailed: return "kOfxStatFailed";
    case kOfxStatErrFatal: return "kOfxStatErrFatal";
    case kOfxStatErrUnknown: return "kOfxStatErrUnknown";
    case kOfxStatErrMissingHostFeature: return "kOfxStatErrMissingHostFeature";
    case kOfxStatErrUnsupported: return "kOfxStatErrUnsupported";
    case kOfxStatErrExists: return "kOfxStatErrExists";
    case kOfxStatErrFormat: return "kOfxStatErrFormat";
    case kOfxStatErrMemory: return "kOfxStatErrMemory";
    case kOfxStatErrBadHandle: return "kOfxStatErrBadHandle";
    case kOfxStatErrBadIndex: return "kOfxStatErrBadIndex";
    case kOfxStatErrValue: return "kOfxStatErrValue";
    case kOfxStatReplyYes: return "kOfxStatReplyYes";
    case kOfxStatReplyNo: return "kOfxStatReplyNo";
    case kOfxStatReplyDefault: return "kOfxStatReplyDefault";
    case kOfxStatErrImageFormat: return "kOfxStatErrImageFormat";
    default: return "status " + std::to_string(st);
  }
}

// Errors of the command itself. main and Batch print their text after "pelvor-ofx: error:".
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The separator goes only between items: {"a","b"} with ", " gives "a, b", and an empty list gives
// an empty string.
std::string Join(const std::vector<std::string> &items, const char *sep) {
  std::string out;
  for (const std::string &s : items) out += (out.empty() ? "" : sep) + s;
  return out;
}

// "%g" keeps numbers short, so {0, 1.5} gives "0,1.5". An empty list gives "-", so every field of
// a describe line has a value.
std::string Numbers(const std::vector<double> &values) {
  std::string out;
  for (double v : values) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    out += (out.empty() ? "" : ",") + std::string(b);
  }
  return out.empty() ? "-" : out;
}

// One render's command-line settings, filled in by AddRenderOptions. An empty string means the
// option was not given.
struct RenderOptions {
  std::string plugin;
  std::string context = "filter";
  std::vector<std::string> sets;
  std::string depth;
  std::string window;
  int rowPadding = 0;
  bool negativeRowBytes = false;
  // How many effect instances render the same frame, each on its own thread.
  int instances = 1;
  bool digest = false;
  // Extra timed renders after the checked one, all run on the first instance.
  int repeat = 0;
  std::string claimDepth;
  std::string claimComponents;
  std::string missing;
  std::string input;
  std::string output;
};

// Declares the render options on app. It is used for the render subcommand and afresh for every
// batch line, so each line starts from the defaults.
void AddRenderOptions(CLI::App &app, RenderOptions &o) {
  app.add_option("--plugin", o.plugin, "Plug-in identifier (default: the only one found)");
  app.add_option("--context", o.context, "filter or general (default filter)");
  app.add_option("--set", o.sets, "NAME=VALUE: a parameter (a choice by entry name or index)")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);  // one NAME=VALUE per --set, so INPUT is not taken for one
  app.add_option("--depth", o.depth, "8, 16 or float (default: the file's; 8 for a pattern)");
  app.add_option("--window", o.window, "Render window WxH+X+Y from the top left (default: the frame)");
  app.add_option("--row-padding", o.rowPadding, "Bytes after each row of the images (default 0)")
      ->check(CLI::Range(0, 1 << 20));
  app.add_flag("--negative-row-bytes", o.negativeRowBytes,
               "Top row first in memory, so that row bytes are negative");
  app.add_option("--instances", o.instances,
                 "Render with this many instances at once, each on a thread of its own; their "
                 "pixels must agree")
      ->check(CLI::Range(1, 64));
  app.add_flag("--digest", o.digest, "Print a digest of the rendered pixels");
  app.add_option("--repeat", o.repeat,
                 "Render this many more times and print the render action's median and best wall time")
      ->check(CLI::Range(0, 100000));
  // Fault injection for tests: images that claim another depth or
  // components, or a clip whose image the host cannot give.
  app.add_option("--claim-depth", o.claimDepth)->group("");
  app.add_option("--claim-components", o.claimComponents)->group("");
  app.add_option("--missing", o.missing)->check(CLI::IsMember({"source", "output"}))->group("");
  app.add_option("INPUT", o.input, "Image file or pattern:WxH[:SEED]")->required();
  app.add_option("OUTPUT", o.output, "Image file, or - for none")->required();
}

// An explicit --plugin is returned unchecked, and describe or instantiate fail later if it is
// unknown. With none given, exactly one distinct identifier must have been found, and copies of
// one plug-in count once.
std::string PickPlugin(const ofx::Session &session, const std::string &asked) {
  if (!asked.empty()) return asked;
  std::vector<std::string> ids = session.pluginIds();
  if (ids.size() == 1) return ids[0];
  if (ids.empty()) throw Failure("no OpenFX plug-ins were found (see --plugin-path)");
  throw Failure("several plug-ins were found (" + Join(ids, ", ") + "): choose one with --plugin");
}

// The short names map to OpenFX's context strings, and any other text passes through as a context
// name.
std::string ContextName(const std::string &c) {
  if (c == "filter") return kOfxImageEffectContextFilter;
  if (c == "general") return kOfxImageEffectContextGeneral;
  return c;
}

// Empty means the option was not given, so the caller keeps the file's depth, or byte for a
// pattern.
std::optional<ofx::Depth> ParseDepth(const std::string &text) {
  if (text.empty()) return std::nullopt;
  if (text == "8") return ofx::Depth::Byte;
  if (text == "16") return ofx::Depth::Short;
  if (text == "float") return ofx::Depth::Float;
  throw Failure("--depth: expected 8, 16 or float, got '" + text + "'");
}

int Render(ofx::Session &session, const RenderOptions &o) {
  std::optional<ofx::Depth> depth = ParseDepth(o.depth);
  ofx::Frame source;
#ifdef PELVOR_OFX_FILES
  std::optional<ofx::FileFrame> file;
#endif
  if (o.input.rfind("pattern:", 0) == 0) {
    // Drops "pattern:", so "pattern:64x32:7" leaves "64x32:7" and the colon splits seed 7 from
    // "64x32". Without a seed, 1 is used.
    std::string text = o.input.substr(8);
    std::uint32_t seed = 1;
    std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      try {
        seed = static_cast<std::uint32_t>(std::stoul(text.substr(colon + 1)));
      } catch (const std::exception &) {
        throw Failure(o.input + ": the seed is not a number");
      }
      text = text.substr(0, colon);
    }
    std::int32_t w = 0, h = 0;
    if (!ofx::ParseSize(text, w, h)) throw Failure(o.input + ": expected pattern:WxH[:SEED]");
    // The product is taken in 64 bits so that two large sizes cannot overflow; at most 2^28 pixels
    // are allowed.
    if (static_cast<std::int64_t>(w) * h > (std::int64_t{1} << 28)) throw Failure(o.input + ": too many pixels");
    source = ofx::MakePattern(w, h, depth.value_or(ofx::Depth::Byte), seed);
  } else {
#ifdef PELVOR_OFX_FILES
    namespace rt = pelvor::rendertool;
    std::optional<rt::SampleDepth> forced;
    if (depth)
      forced = *depth == ofx::Depth::Byte    ? rt::SampleDepth::Eight
               : *depth == ofx::Depth::Short ? rt::SampleDepth::Sixteen
                                             : rt::SampleDepth::Float;
    // file keeps the image so that its layout and other channels can be written back later; only
    // its frame is moved out.
    file = ofx::ReadFileFrame(o.input, forced);
    source = std::move(file->frame);
#else
    throw Failure(o.input + ": this build reads no image files; use pattern:WxH");
#endif
  }
#ifndef PELVOR_OFX_FILES
  if (o.output != "-") throw Failure(o.output + ": this build writes no image files; use -");
#endif

  ofx::RenderSettings settings;
  if (!o.window.empty()) {
    if (!ofx::ParseRect(o.window, settings.window)) throw Failure("--window: expected WxH+X+Y, got '" + o.window + "'");
    settings.wholeFrame = false;
  }
  settings.rowPadding = o.rowPadding;
  settings.negativeRowBytes = o.negativeRowBytes;
  settings.claimedDepth = o.claimDepth;
  settings.claimedComponents = o.claimComponents;
  // --missing names the clip whose getImage returns nothing: source or output.
  settings.sourceMissing = o.missing == "source";
  settings.outputMissing = o.missing == "output";

  std::string id = PickPlugin(session, o.plugin);
  std::vector<std::unique_ptr<ofx::Effect>> effects;
  for (int i = 0; i < o.instances; ++i) {
    // Each instance receives every --set in order, so all instances start with the same
    // parameters.
    effects.push_back(session.instantiate(id, ContextName(o.context)));
    for (const std::string &s : o.sets) {
      std::size_t eq = s.find('=');
      if (eq == std::string::npos || eq == 0) throw Failure("--set: expected NAME=VALUE, got '" + s + "'");
      effects.back()->setParam(s.substr(0, eq), s.substr(eq + 1));
    }
  }

  std::vector<ofx::RenderResult> results(effects.size());
  std::vector<std::string> errors(effects.size());
  // Exceptions are kept per instance, so that every thread is joined before any error is rethrown.
  auto run = [&](std::size_t i) {
    try {
      results[i] = effects[i]->render(source, settings);
    } catch (const std::exception &e) {
      errors[i] = e.what();
    }
  };
  // A single instance renders on this thread, with no thread started.
  if (effects.size() == 1) {
    run(0);
  } else {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < effects.size(); ++i) threads.emplace_back(run, i);
    for (std::thread &t : threads) t.join();
  }
  // The lowest-numbered instance's error is reported, not the earliest one.
  for (const std::string &e : errors)
    if (!e.empty()) throw Failure(e);
  bool violated = false;
  // The violations of every instance are printed before the status checks, which may throw.
  for (const ofx::RenderResult &r : results)
    for (const std::string &v : r.violations) {
      std::fprintf(stderr, "pelvor-ofx: error: the plug-in broke the host's rules: %s\n", v.c_str());
      violated = true;
    }
  const ofx::RenderResult &first = results[0];
  if (first.status != kOfxStatOK)
    throw Failure("the render action failed: " + StatusName(first.status));
  // Each later instance must succeed and match instance 1 byte for byte.
  for (std::size_t i = 1; i < results.size(); ++i)
    if (results[i].status != kOfxStatOK || results[i].window.bytes != first.window.bytes)
      throw Failure("instance " + std::to_string(i + 1) + " rendered other pixels than instance 1");
  // Rule breaks turn into exit code 1 only after the pixels have passed the checks above, and they
  // skip timing, digest and output.
  if (violated) return 1;

  if (o.repeat > 0) {
    std::vector<double> ms;
    for (int i = 0; i < o.repeat; ++i) {
      // Only the first instance repeats, with the same source and settings.
      ofx::RenderResult again = effects[0]->render(source, settings);
      if (again.status != kOfxStatOK) throw Failure("the render action failed: " + StatusName(again.status));
      ms.push_back(again.actionMs);
    }
    std::sort(ms.begin(), ms.end());
    // ms is sorted, so ms[size/2] is the median and ms[0] the best time. For an even count it
    // takes the upper middle: 4 runs give the third smallest.
    std::printf("render action: %.3f ms median, %.3f ms best of %d, %u threads, %dx%d %s\n", ms[ms.size() / 2],
                ms[0],
                o.repeat, session.threads(), source.width, source.height, ofx::DepthName(source.depth));
  }
  if (o.digest) std::printf("digest %s\n", ofx::Digest(first.window).c_str());
#ifdef PELVOR_OFX_FILES
  if (o.output != "-") {
    ofx::Rect whole{0, 0, source.width, source.height};
    if (file) {
      // Without --window the whole frame is written; otherwise only the window is written, at
      // window size.
      ofx::WriteFileFrame(o.output, file->image, settings.wholeFrame ? whole : settings.window, first.window);
    } else {
      // Reached only after rendering, so a pattern with an output file still renders and checks
      // before it fails here.
      throw Failure(o.output + ": a pattern's pixels are not written to files; use -");
    }
  }
#endif
  return 0;
}

// Every plug-in found, copies included, first copies first.
void List(ofx::Session &session) {
  // Each plug-in is described in the filter context, which loads its binary.
  for (const ofx::Session::Found &f : session.plugins()) {
    ofx::PluginInfo info = session.describe(f.id, kOfxImageEffectContextFilter);
    // describe uses the first copy of an identifier, so an entry whose binary differs from that
    // copy's is a later, unused copy.
    const bool first = info.binary == f.binary;
    std::printf("%s %d.%d \"%s\" %s%s\n", f.id.c_str(), info.versionMajor, info.versionMinor,
                info.label.c_str(), f.binary.c_str(), first ? "" : " (not used: an earlier copy is)");
  }
}

void Describe(ofx::Session &session, const std::string &asked, const std::string &context) {
  // Prints one key-value line per property, then one line per clip and per parameter, in the
  // plug-in's order.
  ofx::PluginInfo i = session.describe(PickPlugin(session, asked), ContextName(context));
  std::printf("plugin %s\nversion %d.%d\nversion-label %s\nlabel %s\ngrouping %s\nbinary %s\n", i.id.c_str(),
              i.versionMajor, i.versionMinor, i.versionLabel.c_str(), i.label.c_str(), i.grouping.c_str(),
              i.binary.c_str());
  std::printf("contexts %s\ndepths %s\n", Join(i.contexts, " ").c_str(), Join(i.depths, " ").c_str());
  std::printf("tiles %d\nmulti-resolution %d\nmultiple-clip-depths %d\nhost-frame-threading %d\n"
              "thread-safety %s\n",
              i.tiles, i.multiResolution, i.multipleClipDepths, i.hostFrameThreading, i.threadSafety.c_str());
  for (const ofx::ClipInfo &c : i.clips)
    std::printf("clip %s components=%s tiles=%d optional=%d\n", c.name.c_str(), Join(c.components, ",").c_str(),
                c.tiles, c.optional);
  for (const ofx::ParamInfo &p : i.params) {
    std::printf("param %s type=%s default=%s min=%s max=%s display=%s..%s animates=%d", p.name.c_str(),
                p.type.c_str(), Numbers(p.defaults).c_str(), Numbers(p.minimums).c_str(),
                Numbers(p.maximums).c_str(), Numbers(p.displayMinimums).c_str(),
                Numbers(p.displayMaximums).c_str(), p.animates);
    if (!p.options.empty()) std::printf(" options=%s", Join(p.options, "|").c_str());
    std::printf(" label=\"%s\" hint=\"%s\"\n", p.label.c_str(), p.hint.c_str());
  }
}

// Splits a batch line at spaces; double quotes group.
std::vector<std::string> Words(const std::string &line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false, any = false;
  for (char c : line) {
    // Quotes toggle grouping and are dropped, and a pair of quotes alone makes an empty word. Only
    // spaces split words, and runs of them give no empty words: a  "b c" gives a and b c.
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

// Renders each line with a fresh parser and fresh options, so nothing carries over from one line
// to the next. All lines share the one session, so bundles are loaded once. Returns 1 if any case
// failed.
int Batch(ofx::Session &session, const std::string &path) {
  std::ifstream in(path);
  if (!in) throw Failure(path + ": cannot read");
  std::string line;
  int failed = 0, n = 0;
  while (std::getline(in, line)) {
    // Files with CRLF line ends read like files with LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    ++n;
    CLI::App app{"render"};
    RenderOptions o;
    AddRenderOptions(app, o);
    std::vector<std::string> words = Words(line);
    // CLI11's parse of a vector takes the arguments last first.
    std::reverse(words.begin(), words.end());
    // The case line is flushed before rendering, so it comes ahead of the messages the render
    // writes to stderr.
    std::printf("case %s\n", line.c_str());
    std::fflush(stdout);
    try {
      app.parse(words);
      // A non-zero return counts as a failure, as does any thrown error. Neither stops the batch.
      if (Render(session, o) != 0) ++failed;
    } catch (const CLI::ParseError &e) {
      std::fprintf(stderr, "pelvor-ofx: error: %s: %s\n", line.c_str(), e.what());
      ++failed;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "pelvor-ofx: error: %s\n", e.what());
      ++failed;
    }
    std::fflush(stdout);
  }
  std::printf("%d cases, %d failed\n", n, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{kUsage};
  // Exactly one of list, describe, render or batch must be given.
  app.require_subcommand(1);
  app.fallthrough();  // --plugin-path and --threads after the subcommand too
  std::vector<std::string> folders;
  unsigned threads = 0;
  app.add_option("--plugin-path", folders, "A folder to look for bundles in (may be repeated)")
      ->allow_extra_args(false);
  // The default 0 lets Session use the processor count.
  app.add_option("--threads", threads, "Threads the host offers the plug-in (default: the processors)")
      ->check(CLI::Range(1u, 256u));
  CLI::App *list = app.add_subcommand("list", "List the plug-ins found");
  CLI::App *describe = app.add_subcommand("describe", "Print a plug-in's description");
  std::string describePlugin, describeContext = "filter";
  describe->add_option("--plugin", describePlugin, "Plug-in identifier (default: the only one found)");
  describe->add_option("--context", describeContext, "filter or general (default filter)");
  CLI::App *render = app.add_subcommand("render", "Render a frame through a plug-in");
  RenderOptions options;
  AddRenderOptions(*render, options);
  CLI::App *batch = app.add_subcommand("batch", "Render one frame per line of a file");
  std::string batchFile;
  batch->add_option("FILE", batchFile, "Lines of render options and INPUT OUTPUT")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // Prints the help or the parse error and returns CLI11's exit code.
    return app.exit(e);
  }
  try {
    // Built only after parsing, so --help and usage errors never scan for bundles.
    ofx::Session session(folders, threads);
    if (*list) {
      List(session);
      return 0;
    }
    if (*describe) {
      Describe(session, describePlugin, describeContext);
      return 0;
    }
    if (*batch) return Batch(session, batchFile);
    // require_subcommand(1) leaves render as the only remaining case.
    return Render(session, options);
#ifdef PELVOR_OFX_FILES
  } catch (const pelvor::rendertool::ToolError &e) {
    std::fprintf(stderr, "pelvor-ofx: error: %s\n", e.what());
    return 1;
#endif
  } catch (const std::exception &e) {
    std::fprintf(stderr, "pelvor-ofx: error: %s\n", e.what());
    return 1;
  }
}
