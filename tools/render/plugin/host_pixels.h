// Moving pixels between file images (interleaved channels, file sample
// values) and the host's worlds (Pixel8/Pixel16/PixelFloat: alpha, red,
// green, blue in memory; 16-bit full scale 32768), a band of rows at a time.
//
//   to the host:   grey is copied into red, green and blue; no alpha becomes
//                  opaque (255, 32768, 1.0); 16-bit samples are scaled with
//                  FileToHost16; 8-bit and float samples are copied.
//   from the host: red, green, blue and alpha (when the image has alpha) are
//                  written with HostToFile16 for 16-bit; every other channel
//                  of the image is left as it is, so extra channels pass
//                  through when the output is the input image itself.
// A grey input comes back as RGB (and alpha when it had one), since the
// effect may give grey pixels colour: RgbLayoutFor describes that output.
#pragma once

#include "hostmodel/iterate.h"
#include "hostmodel/worlds.h"
#include "tools/render/common/image.h"

#include <cstdint>

namespace pelvor::rendertool {

// A host world's pixels as this code needs them.
struct HostBuffer {
  unsigned char *data = nullptr;
  std::int64_t rowBytes = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  SampleDepth depth = SampleDepth::Eight;
};

// The host's depth for a sample depth, and a world's pixels as a HostBuffer.
hostmodel::PixelDepth HostDepth(SampleDepth depth);
HostBuffer BufferOf(hostmodel::World &world, SampleDepth depth);

// Fills the host world (the image's width and depth) with the image's rows
// firstRow .. firstRow + host.height - 1. Rows are shared out over pool when
// one is given.
void ImageToHost(const Image &image, std::int32_t firstRow, const HostBuffer &host,
                 hostmodel::IteratePool *pool = nullptr);

// Writes the host world's rows into out's rows from firstRow on.
void HostToImage(const HostBuffer &host, Image &out, std::int32_t firstRow,
                 hostmodel::IteratePool *pool = nullptr);

// The RGB (alpha when grey had it) image that a grey image's results go to:
// same size, depth, file type and description, and grey's extra channels
// after R, G, B (and A) under their own names; no samples yet.
Image RgbLayoutFor(const Image &grey);

// grey's extra channels into rgb (laid out by RgbLayoutFor), unchanged.
void CopyExtraChannels(const Image &grey, Image &rgb);

}  // namespace pelvor::rendertool
