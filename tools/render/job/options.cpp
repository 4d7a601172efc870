/*
 * Turns the command line into Options in two passes: CLI11 first fills strings, numbers and flags,
 * then the typed settings (levels, depth, compression, frames) are converted from those strings
 * and the combination of actions is checked. Help requests, CLI11 parse errors and ToolErrors from
 * the second pass do not leave ParseCommandLine: they end up in ParsedCommandLine with exitNow
 * set, their text in out or err, and an exit code for the caller to use.
 */
#include "tools/render/job/options.h"

#include "tools/render/job/frame_pattern.h"
#include "tools/render/common/tool_error.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <thread>

#ifndef PELVOR_VERSION
// Used only when the compiler is not given PELVOR_VERSION.
#define PELVOR_VERSION "0.0.0"
#endif

namespace pelvor::rendertool {

namespace {

// Bounds both DefaultThreads and the --threads range check, so the default can never be a value
// the option would refuse.
constexpr int MaxThreads = 256;

// CLI11 prints this above the option list in --help.
const char *const Description =
    "pelvor-render: runs images and image sequences through the PelvorLevelsCMYK\n"
    "plug-in module, driving it exactly as an effect host would.\n"
    "\n"
    "  pelvor-render in.png -o out.png --cyan 0:200 --key 30:255\n"
    "  pelvor-render 'plates/shot.####.exr' --frames 1001-1100 -o 'out/shot.####.exr'\n"
    "  pelvor-render 'plates/shot.%04d.tif' -o graded/ --mode threshold --key 0:128\n"
    "  pelvor-render --demo -o demo-out\n";

// Set as the help footer, printed below the options. The 16-bit formulas it gives map the ends
// exactly: v = 65535 gives (65535 * 32768 + 32767) / 65535 = 32768 and h = 32768 gives 65535; host
// 1 goes to file (65535 + 16384) / 32768 = 2, which comes back as (2 * 32768 + 32767) / 65535 = 1.
const char *const Footer =
    "Files and sequences:\n"
    "  INPUT is a file or a frame pattern: a run of '#' is the frame number padded\n"
    "  to that many digits (shot.####.exr: shot.0007.exr); printf style %04d and %d\n"
    "  work too. Without --frames a pattern takes every matching file in its folder.\n"
    "  --frames takes 7, 1-100, 1-100x5 (every fifth) and lists like 1-10,20.\n"
    "  -o is a file, a pattern (for a pattern input) or a folder (an existing one, or\n"
    "  a name ending in '/'): outputs then keep their input file names. The output\n"
    "  format follows its extension.\n"
    "\n"
    "Pixels:\n"
    "  The depth follows each file: 8-bit files render at 8 bits, 16-bit files at 16\n"
    "  bits, half, float and other types as float; --depth overrides it (float to\n"
    "  integer clamps to 0..1 and rounds). Outputs are written at the depth rendered\n"
    "  (a half input stays half). Samples are used as stored, never premultiplied\n"
    "  or unpremultiplied.\n"
    "  16-bit files hold 0..65535, the host's 16-bit pixels 0..32768; both ways\n"
    "  round to nearest:  host = (v * 32768 + 32767) / 65535  (that is (v + 1) / 2),\n"
    "                     file = (h * 65535 + 16384) / 32768  (integer division),\n"
    "  so 0 and full scale map exactly and host values come back unchanged.\n"
    "  Channels: red, green and blue are the first three channels that are not\n"
    "  alpha. A file without alpha renders as opaque and is written without alpha\n"
    "  (pixels that threshold rejects become black). A grey file (one channel, or\n"
    "  grey and alpha) renders as RGB and is written as RGB, since the effect can\n"
    "  give grey pixels colour. Any further channels (depth, masks, ...) are\n"
    "  copied unchanged; the output format must hold them. A format without alpha\n"
    "  (JPEG) gets the colour channels only.\n"
    "\n"
    "Safety:\n"
    "  Every output is written to a new temporary file beside it (.NAME.tmp-XXXXXX,\n"
    "  created exclusively under a random name), every write checked, synced to\n"
    "  disk and then renamed over NAME; a full disk or a file-size limit is an\n"
    "  error like any other. On any error the message names the file, nothing\n"
    "  partial is left, and the exit code is 1 (2 for a bad option). Frames\n"
    "  finished before a failing frame of a sequence stay in place.\n"
    "  Before the first frame: inputs must be regular files (not pipes or\n"
    "  devices), output formats known, and an existing output writable (a\n"
    "  read-only one is refused, as cp refuses it); an output that is one of the\n"
    "  inputs is refused. Formats whose OpenImageIO writer cannot write through\n"
    "  the temporary file's descriptor (SGI, HEIF, ICO, FITS, RLA) are refused.\n"
    "  Existing outputs are replaced whole and keep their permission bits. An\n"
    "  output name that is a symbolic link is replaced by the new file: the file\n"
    "  the link pointed to is never written. No link is followed in the output\n"
    "  folder, and temporary files left by a killed run are removed by the next\n"
    "  run writing the same outputs (a run still writing them keeps its own).\n"
    "  With --keep-going a frame that cannot be read, rendered or written is\n"
    "  reported and the run goes on; it ends listing the failed frames, exit 1.\n"
    "  SIGINT, SIGTERM and SIGHUP remove the frame under way, keep finished ones,\n"
    "  print how many frames were finished and end the run by that signal (status\n"
    "  128 + signal); --skip-existing then resumes the sequence. A signal ignored\n"
    "  when the run starts (nohup) stays ignored.\n"
    "\n"
    "TIFF: read and written with libtiff: none, LZW, Deflate and PackBits\n"
    "  compression, strips or tiles, either byte order, classic or BigTIFF,\n"
    "  contiguous or separate planes, grey, RGB, with or without alpha, at 8, 16\n"
    "  bits and float. A TIFF output keeps a TIFF input's compression (none for\n"
    "  other inputs) unless --compression says otherwise, and any input's\n"
    "  resolution, orientation, text fields and RGB colour profile (a grey\n"
    "  input's profile does not describe the RGB output and is dropped), whichever\n"
    "  library read it. Only the first page of a multi-page file is used, with a\n"
    "  warning. Other TIFF kinds (palette, 1 to 4-bit, JPEG, CMYK, ...) go\n"
    "  through OpenImageIO.\n"
    "\n"
    "Orientation: an input's orientation is recorded in outputs that can hold it\n"
    "  (TIFF, PNG, JPEG, EXR, DPX), never applied to the pixels; other outputs\n"
    "  are written as stored, and the run says so once.\n"
    "\n"
    "Limits: an input larger than --max-pixels (default 2^28 = 268435456 pixels),\n"
    "  with a side over 1048576, or declaring more pixels than its data can hold\n"
    "  is refused before its pixels are read.\n"
    "\n"
    "Decoding: every file but the TIFF kinds above is read in a worker process,\n"
    "pelvor-render-decode: by OpenImageIO, or by the format's own library where\n"
    "OpenImageIO reads it wrongly (libnetpbm for PNM, libwebp for WebP, GdkPixbuf\n"
    "for run-length, colour-mask, 32-bit and OS/2 BMPs, OpenEXR for\n"
    "luminance/chroma EXRs, our own reader for greyscale and RGB PSDs);\n"
    "FITS, PSDs without a merged image, palette TIFFs with alpha and uncompressed\n"
    "DDS files whose colour masks give a channel no bits or lie outside the pixel\n"
    "are refused; a two-channel BC5 DDS is read as red and green, blue 0.\n"
    "A library that crashes or hangs on a damaged file costs that file only:\n"
    "the error names the file, what happened (a crash and its signal, or\n"
    "its time passing) and the library's own last words. A file is allowed 5 s,\n"
    "plus 1 s per million bytes of the file and per million pixels its header\n"
    "declares, at most --decode-timeout. A library's warnings on a file it read\n"
    "whole are passed on, each once per run.\n"
    "\n"
    "Speed: TIFF to TIFF goes band by band from file to file without\n"
    "OpenImageIO, whatever the size of the frame; every other file is read in\n"
    "the worker and written through OpenImageIO, loaded from\n"
    "pelvor-render-oiio.so (beside this program, or installed in\n"
    "../lib/pelvor-levels-cmyk) when first needed.\n"
    "Frames go to the host in bands of rows (about 256K pixels) when the effect\n"
    "says each pixel depends only on itself.\n"
    "\n"
    "Output: a progress bar on standard error when it is a terminal, and a summary\n"
    "line on standard output; --quiet silences both.\n"
    "\n"
    "Demo: --demo draws the test chart (ramps, a hue wheel, greys, transparency and\n"
    "out-of-range float values) at 8-bit, 16-bit and float, renders it in Levels\n"
    "(cyan 0:200, magenta 40:255, yellow 0:160, key 30:220) and in Threshold (cyan\n"
    "0:200, key 0:150), writes charts and results (PNG, float as EXR) into the -o\n"
    "folder, and a contact sheet: rows 8-bit, 16-bit, float; columns chart,\n"
    "levels, threshold; half size over a checkerboard, float clamped to 0..1,\n"
    "each tile captioned with its file, its source and the mode and levels used.\n";

// An empty text means --depth was not given, so no depth is forced; "32" is taken as another name
// for float.
std::optional<SampleDepth> ParseDepth(const std::string &text) {
  if (text.empty()) return std::nullopt;
  if (text == "8") return SampleDepth::Eight;
  if (text == "16") return SampleDepth::Sixteen;
  if (text == "float" || text == "32") return SampleDepth::Float;
  throw UsageError("--depth", "expected 8, 16 or float, got '" + text + "'");
}

}  // namespace

int DefaultThreads() {
  // hardware_concurrency returns 0 when the count is unknown, which becomes 1; the clamp then
  // keeps the result within 1..256.
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(n == 0 ? 1 : n), 1, MaxThreads);
}

std::string VersionText() { return std::string("pelvor-render ") + PELVOR_VERSION; }

ParsedCommandLine ParseCommandLine(int argc, const char *const *argv) {
  ParsedCommandLine result;
  Options &o = result.options;
  // The default goes in before parsing, so a given --threads overwrites it.
  o.threads = DefaultThreads();

  // The second argument is the program name CLI11 shows in its usage line.
  CLI::App app(Description, "pelvor-render");
  app.footer(Footer);
  app.get_formatter()->column_width(26);
  // These options are read as strings and converted after CLI11 has run, so a bad value becomes a
  // ToolError naming its option; the defaults match the help texts.
  std::string mode = "levels";
  std::string cyan = "0:255";
  std::string magenta = "0:255";
  std::string yellow = "0:255";
  std::string key = "0:255";
  std::string depth;
  std::string frames;
  // "keep" stands for no --compression: o.compression is then left as it is.
  std::string compression = "keep";

  // An empty type name drops the type placeholder after INPUT in --help.
  app.add_option("INPUT", o.input, "Input file or frame pattern")->type_name("");
  app.add_option("-o,--output", o.output, "Output file, pattern or folder (--demo: a folder, default demo-out)")
      ->type_name("OUTPUT");
  app.add_option("--mode", mode, "levels or threshold (default levels)")->type_name("MODE");
  app.add_option("--cyan", cyan, "Cyan black:white levels, 0..255 each (default 0:255)")->type_name("B:W");
  app.add_option("--magenta", magenta, "Magenta black:white levels (default 0:255)")->type_name("B:W");
  app.add_option("--yellow", yellow, "Yellow black:white levels (default 0:255)")->type_name("B:W");
  app.add_option("--key", key, "Key (black ink) black:white levels (default 0:255)")->type_name("B:W");
  app.add_option("--frames", frames, "Frames of a pattern input: 7, 1-100, 1-100x5, 1-10,20")
      ->type_name("LIST");
  app.add_option("--depth", depth, "Render depth: 8, 16 or float (default: the file's)")->type_name("DEPTH");
  app.add_option("--threads", o.threads, "Iteration threads of the host, 1..256 (default: all cores)")
      ->type_name("N")
      ->check(CLI::Range(1, MaxThreads).description(""));
  app.add_option("--plugin", o.plugin, "Plug-in module (default: PelvorLevelsCMYK.so beside this program, else in ../lib/pelvor-levels-cmyk)")
      ->type_name("PATH");
  app.add_option("--compression", compression,
                 "TIFF output compression: none, lzw, deflate or packbits (default: the input's)")
      ->type_name("KIND");
  app.add_option("--max-pixels", o.maxPixels,
                 "Refuse inputs larger than this many pixels (default 268435456, 16384x16384)")
      ->type_name("N")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40).description(""));
  app.add_option("--decode-timeout", o.decodeTimeout,
                 "Stop reading a file that takes longer than this many seconds, 0: no limit (default 120); "
                 "within it, a file is allowed 5 s plus 1 s per million bytes and per million declared pixels")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 1e6).description(""));
  app.add_flag("--skip-existing", o.skipExisting, "Render only frames whose output file is missing");
  app.add_flag("--keep-going", o.keepGoing,
               "Go on past a frame that cannot be read or written; list the failed frames, exit 1");
  app.add_flag("-q,--quiet", o.quiet, "No progress bar and no summary");
  app.add_flag("--demo", o.demo, "Render the built-in test chart (see below)");
  app.add_flag("--about", o.about, "Print the plug-in's about text");
  app.add_flag("--version", o.version, "Print the version");

  try {
    // CLI11's CallForHelp is itself a kind of ParseError, so it must be caught first; in the other
    // order --help would end as a usage error with exit code 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    result.exitNow = true;
    // The help text goes to out rather than err, and the exit code is left as it was.
    result.out = app.help();
    return result;
  } catch (const CLI::ParseError &e) {
    result.exitNow = true;
    result.exitCode = ExitUsage;
    result.err = std::string(e.what()) + " (see --help)";
    return result;
  }

  try {
    // The conversions run before the --version check, so a bad value fails even alongside
    // --version: "--version --depth 12" exits with code 2.
    o.settings.mode = ParseMode(mode);
    o.settings.cyan = ParseInkLevels("--cyan", cyan);
    o.settings.magenta = ParseInkLevels("--magenta", magenta);
    o.settings.yellow = ParseInkLevels("--yellow", yellow);
    o.settings.key = ParseInkLevels("--key", key);
    o.depth = ParseDepth(depth);
    if (compression != "keep") {
      const auto kind = ParseTiffCompression(compression);
      if (!kind) {
        throw UsageError("--compression", "expected none, lzw, deflate or packbits, got '" + compression + "'");
      }
      o.compression = *kind;
    }
    // o.frames is set only when --frames was given, so its presence alone tells the later checks
    // whether there is a list.
    if (!frames.empty()) o.frames = frames;
    // --version returns before the action count, so it needs no INPUT and is allowed next to
    // --demo or --about.
    if (o.version) return result;
    // Exactly one action must be present: "--demo in.png" counts 2 and is refused.
    const int actions = (o.demo ? 1 : 0) + (o.about ? 1 : 0) + (o.input.empty() ? 0 : 1);
    if (actions == 0) throw UsageError("", "no INPUT given (or --demo, --about; see --help)");
    if (actions > 1) throw UsageError("", "give one of INPUT, --demo and --about");
    if (!o.input.empty()) {
      if (o.output.empty()) throw UsageError(o.input, "no output given (-o OUTPUT)");
      // ParseFramePattern throws for a malformed pattern (two fields, a field in the folder, a bad
      // %), so such an INPUT fails here before any file is touched; a plain file name gives no
      // pattern.
      const bool pattern = ParseFramePattern("INPUT", o.input).has_value();
      if (o.frames && !pattern) throw UsageError("--frames", "needs a frame pattern as INPUT");
      // The list is parsed here only for its checks and the result dropped, so a bad list fails as
      // a usage error now.
      if (o.frames) ParseFrameList(*o.frames);
    }
    // INPUT with --about already counted as a second action above, so only an output and frames
    // are left to refuse.
    if (o.about && (!o.output.empty() || o.frames)) {
      throw UsageError("--about", "takes no output and no frames");
    }
    // --frames belongs to a pattern INPUT, which --demo never has.
    if (o.demo && o.frames) throw UsageError("--frames", "does not go with --demo");
    // Both flags act only on a rendered INPUT, so they are refused with --demo or --about.
    if (o.keepGoing && o.input.empty()) throw UsageError("--keep-going", "needs an INPUT to render");
    if (o.skipExisting && o.input.empty()) {
      throw UsageError("--skip-existing", "needs an INPUT to render");
    }
  } catch (const ToolError &e) {
    result.exitNow = true;
    result.exitCode = e.exitCode();
    result.err = e.what();
  }
  // Reached on success with exitNow untouched, or after the catch above with it set.
  return result;
}

}  // namespace pelvor::rendertool
