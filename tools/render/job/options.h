// The command line of pelvor-render, parsed with CLI11.
#pragma once

#include "tools/render/common/image.h"
#include "tools/render/plugin/ink_levels.h"
#include "tools/render/codecs/tiff_file.h"

#include <cstdint>

#include <optional>
#include <string>

namespace pelvor::rendertool {

struct Options {
  std::string input;                 // a file or a frame pattern; empty with --demo/--about
  std::string output;                // -o: a file, a pattern or a folder
  EffectSettings settings;
  std::optional<std::string> frames; // --frames, for a pattern input
  int threads = 1;                   // iteration threads of the host
  std::optional<SampleDepth> depth;  // --depth; none: follow each file
  std::string plugin;                // --plugin; empty: the module beside the program
  bool skipExisting = false;         // --skip-existing: leave outputs already present
  TiffCompression compression = TiffCompression::Keep;  // --compression, for TIFF outputs
  std::uint64_t maxPixels = DefaultMaxPixels;           // --max-pixels: larger inputs are refused
  double decodeTimeout = 120.0;      // --decode-timeout: seconds per file in the decode worker; 0: none
  bool keepGoing = false;            // --keep-going: report failed frames and go on
  bool quiet = false;
  bool demo = false;
  bool about = false;
  bool version = false;              // print the version and stop
};

// What parsing decided: run with the options, or end at once with exitCode
// after printing out (to stdout) and err (to stderr, one line).
struct ParsedCommandLine {
  Options options;
  bool exitNow = false;
  int exitCode = 0;
  std::string out;
  std::string err;
};

ParsedCommandLine ParseCommandLine(int argc, const char *const *argv);

// The program's name and version: "pelvor-render 1.0.0".
std::string VersionText();

// The number of threads used when --threads is not given.
int DefaultThreads();

}  // namespace pelvor::rendertool
