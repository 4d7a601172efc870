/*
 * Maps sample depths to names and default file types, and sizes an Image's sample storage from
 * width, height and channels. allocate zeroes the buffer, while allocateForReading leaves it unset
 * through NoInitAllocator. Both clear all three vectors first, so only the one matching depth
 * holds samples, and data() hands out that vector's pointer. Changing depth or size needs a fresh
 * allocate call before data() is used.
 */
#include "tools/render/common/image.h"

namespace pelvor::rendertool {

std::string DepthName(SampleDepth depth) {
  switch (depth) {
    case SampleDepth::Eight: return "8-bit";
    case SampleDepth::Sixteen: return "16-bit";
    case SampleDepth::Float: return "float";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

FileSampleType DefaultFileType(SampleDepth depth) {
  switch (depth) {
    case SampleDepth::Eight: return FileSampleType::UInt8;
    case SampleDepth::Sixteen: return FileSampleType::UInt16;
    case SampleDepth::Float: return FileSampleType::Float;
  }
  return FileSampleType::UInt8;
}

std::size_t Image::sampleCount() const {
  // Each factor is cast before multiplying, so the product is taken in size_t: 65536 x 65536 x 4
  // is 2^34, which fits a 64-bit size_t but would overflow int.
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
         static_cast<std::size_t>(channels);
}

void Image::allocate() {
  // Clearing all three drops the samples of a previous depth, e.g. 8-bit samples left over after
  // depth became Float.
  samples8.clear();
  samples16.clear();
  samplesFloat.clear();
  switch (depth) {
    case SampleDepth::Eight: samples8.assign(sampleCount(), 0); break;
    case SampleDepth::Sixteen: samples16.assign(sampleCount(), 0); break;
    case SampleDepth::Float: samplesFloat.assign(sampleCount(), 0.0f); break;
  }
}

void Image::allocateForReading() {
  samples8.clear();
  samples16.clear();
  samplesFloat.clear();
  switch (depth) {
    // resize through NoInitAllocator default-initialises, so the samples hold no set values until
    // the reader writes every one.
    case SampleDepth::Eight: samples8.resize(sampleCount()); break;
    case SampleDepth::Sixteen: samples16.resize(sampleCount()); break;
    case SampleDepth::Float: samplesFloat.resize(sampleCount()); break;
  }
}

void *Image::data() {
  switch (depth) {
    case SampleDepth::Eight: return samples8.data();
    case SampleDepth::Sixteen: return samples16.data();
    case SampleDepth::Float: return samplesFloat.data();
  }
  return nullptr;
}

const void *Image::data() const {
  switch (depth) {
    case SampleDepth::Eight: return samples8.data();
    case SampleDepth::Sixteen: return samples16.data();
    case SampleDepth::Float: return samplesFloat.data();
  }
  return nullptr;
}

Image MakeRgbaImage(std::int32_t width, std::int32_t height, SampleDepth depth) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 4;
  image.red = 0;
  image.green = 1;
  image.blue = 2;
  image.alpha = 3;
  image.depth = depth;
  // Float maps to Float here, never Half.
  image.writeType = DefaultFileType(depth);
  image.channelNames = {"R", "G", "B", "A"};
  image.allocate();
  return image;
}

}  // namespace pelvor::rendertool
