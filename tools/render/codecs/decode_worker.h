// Every file that libtiff's side leaves alone is decoded in a worker
// process, pelvor-render-decode (beside the program, or in the module
// folder once installed), so that a library that aborts, crashes or hangs
// on a hostile file ends the worker, not the run: the caller gets one line
// saying what happened, with the library's own last words, and the next
// file gets a fresh worker.
//
// One worker serves a whole run, one file at a time: it loads OpenImageIO
// once, reads each file with the codec module (oiio_codec.h) and sends the
// samples back over a socket. What it prints on standard error comes back
// to the caller as the library's text.
#pragma once

#include "tools/render/common/image.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelvor::rendertool {

inline constexpr const char *DecodeWorkerFileName = "pelvor-render-decode";

// The default limit on one file's decoding, in seconds.
inline constexpr double DefaultDecodeTimeout = 120.0;

// The limit for every later decode; 0 or less: none.
void SetDecodeTimeout(double seconds);

// Within that limit, each decode is allowed a time that fits its work:
// BudgetBaseSeconds, plus BudgetSecondsPerMegabyte for each million bytes of
// the file and BudgetSecondsPerMegapixel for each million pixels its header
// declares, counted from when the worker has the image library loaded
// (loading it is not the file's work). Until the header is read only the
// file's length counts; a file that one of our own readers decodes whole,
// or whose format OpenImageIO decodes while opening it (JPEG 2000, HEIF),
// is allowed the limit, and so is the description of a file just written
// (DescribeInWorker). A decoder that spins on a file of a few hundred
// bytes is stopped after seconds, not after the limit.
inline constexpr double BudgetBaseSeconds = 5.0;
inline constexpr double BudgetSecondsPerMegabyte = 1.0;
inline constexpr double BudgetSecondsPerMegapixel = 1.0;
double DecodeBudget(std::uint64_t fileBytes, std::uint64_t pixels);

struct DecodeResult {
  bool ok = false;
  bool morePages = false;
  std::string error;        // the cause, when !ok
  std::string libraryText;  // what the library printed on standard error
};

// Reads path's first subimage in the worker (started on first use). Never
// throws for the file's sake; a worker that cannot be started is an error
// of its own ("cannot start the image decoder: ...").
DecodeResult DecodeInWorker(const std::filesystem::path &path, std::optional<SampleDepth> forced,
                            std::uint64_t maxPixels, Image *image);

// Opens path in the worker as the format formatOf's extension names and
// puts the size and channel count its header declares into described
// (width, height, channels only): the check of a file just written.
DecodeResult DescribeInWorker(const std::filesystem::path &path, const std::string &formatOf, Image *described);

// The worker's side: serves requests on channel until it closes. Returns the
// process's exit code.
int ServeDecodeRequests(int channel);

}  // namespace pelvor::rendertool
