#include "ofx/ofx_render.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ofx/ofx_params.h"
#include "render/pre_render_data.h"
#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"

namespace pelvor::ofx {
namespace {

enum class Depth { Byte, Short, Float };

// Bytes of one RGBA pixel.
constexpr std::ptrdiff_t PixelBytes(Depth depth) {
  return depth == Depth::Byte ? 4 : (depth == Depth::Short ? 8 : 16);
}

bool DepthFromName(const char *name, Depth &depth) {
  if (std::strcmp(name, kOfxBitDepthByte) == 0)
    depth = Depth::Byte;
  else if (std::strcmp(name, kOfxBitDepthShort) == 0)
    depth = Depth::Short;
  else if (std::strcmp(name, kOfxBitDepthFloat) == 0)
    depth = Depth::Float;
  else
    return false;
  return true;
}

// Pixels x1 <= x < x2, y1 <= y < y2, in 64 bits so that no difference of two
// host ints overflows. Empty when either range is.
struct Rect {
  int64_t x1, y1, x2, y2;
};

Rect FromInts(const int v[4]) { return Rect{v[0], v[1], v[2], v[3]}; }

bool Empty(const Rect &r) { return r.x1 >= r.x2 || r.y1 >= r.y2; }

Rect Intersect(const Rect &a, const Rect &b) {
  return Rect{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
              std::min(a.y2, b.y2)};
}

// An image as the host lays it out: pixel (x, y) of bounds at
// data + (y - bounds.y1) * rowBytes + (x - bounds.x1) * PixelBytes(depth).
// rowBytes may be negative (rows of higher y at lower addresses) and may hold
// padding.
struct Image {
  char *data = nullptr;
  Rect bounds{};
  std::ptrdiff_t rowBytes = 0;
  Depth depth = Depth::Byte;

  // Only for a pixel inside bounds of an image that passed Addressable.
  char *At(int64_t x, int64_t y) const {
    return data + static_cast<std::ptrdiff_t>(y - bounds.y1) * rowBytes +
           static_cast<std::ptrdiff_t>(x - bounds.x1) * PixelBytes(depth);
  }
};

// Whether every pixel of the image can be addressed: rows at least as long
// as their pixels, and the bytes from the first row to the end of the last
// within ptrdiff_t, so that At cannot overflow. An empty image has nothing to
// address. Rows need no alignment (ProcessPixels).
bool Addressable(const Image &img) {
  if (Empty(img.bounds))
    return true;
  const int64_t width = img.bounds.x2 - img.bounds.x1;
  const int64_t height = img.bounds.y2 - img.bounds.y1;
  const int64_t pixelBytes = width * PixelBytes(img.depth); // below 2^37
  const int64_t stride = img.rowBytes < 0 ? -int64_t{img.rowBytes} : int64_t{img.rowBytes};
  if (stride < pixelBytes)
    return false;
  int64_t span = 0;
  return !__builtin_mul_overflow(height - 1, stride, &span) &&
         !__builtin_add_overflow(span, pixelBytes, &span) &&
         span <= std::numeric_limits<std::ptrdiff_t>::max();
}

// An image fetched from a clip, released when the guard goes.
class ImageGuard {
public:
  explicit ImageGuard(const OfxImageEffectSuiteV1 &effect) : effect_(effect) {}
  ~ImageGuard() {
    if (handle_ != nullptr)
      effect_.clipReleaseImage(handle_);
  }
  ImageGuard(const ImageGuard &) = delete;
  ImageGuard &operator=(const ImageGuard &) = delete;

  // The clip's image at time; false when the host gives none.
  bool Fetch(OfxImageClipHandle clip, OfxTime time) {
    OfxPropertySetHandle handle = nullptr;
    if (effect_.clipGetImage(clip, time, nullptr, &handle) != kOfxStatOK || handle == nullptr)
      return false;
    handle_ = handle;
    return true;
  }

  OfxPropertySetHandle Handle() const { return handle_; }

private:
  const OfxImageEffectSuiteV1 &effect_;
  OfxPropertySetHandle handle_ = nullptr;
};

// The image's layout from its properties: kOfxStatFailed when one cannot be
// read or the data is null, kOfxStatErrImageFormat when the depth or the
// components are not ones the effect takes or the rows cannot be addressed.
OfxStatus ReadImage(const OfxPropertySuiteV1 &p, OfxPropertySetHandle handle, Image &img) {
  void *data = nullptr;
  int bounds[4] = {};
  int rowBytes = 0;
  char *depth = nullptr;
  char *components = nullptr;
  if (p.propGetPointer(handle, kOfxImagePropData, 0, &data) != kOfxStatOK || data == nullptr ||
      p.propGetIntN(handle, kOfxImagePropBounds, 4, bounds) != kOfxStatOK ||
      p.propGetInt(handle, kOfxImagePropRowBytes, 0, &rowBytes) != kOfxStatOK ||
      p.propGetString(handle, kOfxImageEffectPropPixelDepth, 0, &depth) != kOfxStatOK ||
      p.propGetString(handle, kOfxImageEffectPropComponents, 0, &components) != kOfxStatOK)
    return kOfxStatFailed;
  if (depth == nullptr || components == nullptr || !DepthFromName(depth, img.depth) ||
      std::strcmp(components, kOfxImageComponentRGBA) != 0)
    return kOfxStatErrImageFormat;
  img.data = static_cast<char *>(data);
  img.bounds = FromInts(bounds);
  img.rowBytes = rowBytes;
  return Addressable(img) ? kOfxStatOK : kOfxStatErrImageFormat;
}

// One render: what every thread reads, and the rows done between them.
struct Job {
  PreRenderData record{};
  Image src, dst;
  Rect window{};     // the render window inside the output's bounds; not empty
  int64_t srcX1 = 0; // the window's columns inside the source's bounds,
  int64_t srcX2 = 0; // srcX1 <= x < srcX2; none when equal
  int64_t piece = 1;                // rows a thread takes at a time
  std::atomic<int64_t> nextRow{0};   // the first row no thread has taken
  std::atomic<int64_t> rowsDone{0};
};

template <class Sample>
using RowKernel = void (*)(const PreRenderData &, ChannelOrder, const Sample *, Sample *, size_t);

// count pixels through the kernel. Samples off their natural alignment (odd
// row bytes or data) go through an aligned buffer a piece at a time, which
// also keeps in and out the same memory allowed.
template <class Sample>
void RunKernel(RowKernel<Sample> kernel, const PreRenderData &d, const char *in, char *out,
               size_t count) {
  if (reinterpret_cast<uintptr_t>(in) % alignof(Sample) == 0 &&
      reinterpret_cast<uintptr_t>(out) % alignof(Sample) == 0) {
    kernel(d, ChannelOrder::Rgba, reinterpret_cast<const Sample *>(in),
           reinterpret_cast<Sample *>(out), count);
    return;
  }
  constexpr size_t Piece = 256;
  constexpr size_t Pixel = 4 * sizeof(Sample);
  Sample buffer[4 * Piece];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(Piece, count - done);
    std::memcpy(buffer, in + done * Pixel, n * Pixel);
    kernel(d, ChannelOrder::Rgba, buffer, buffer, n);
    std::memcpy(out + done * Pixel, buffer, n * Pixel);
    done += n;
  }
}

void ProcessPixels(const Job &job, const char *in, char *out, int64_t count) {
  const auto n = static_cast<size_t>(count);
  switch (job.dst.depth) {
  case Depth::Byte:
    RunKernel<uint8_t>(&ProcessRow8, job.record, in, out, n);
    break;
  case Depth::Short:
    RunKernel<uint16_t>(&ProcessRow16FullRange, job.record, in, out, n);
    break;
  case Depth::Float:
    RunKernel<float>(&ProcessRowFloat, job.record, in, out, n);
    break;
  }
}

// Row y of the window: the source's pixels through the kernel, transparent
// black where the source has none.
void RenderRow(const Job &job, int64_t y) {
  const Rect &w = job.window;
  const std::ptrdiff_t bpp = PixelBytes(job.dst.depth);
  char *row = job.dst.At(w.x1, y);
  const bool inSource = y >= job.src.bounds.y1 && y < job.src.bounds.y2 && job.srcX1 < job.srcX2;
  if (!inSource) {
    std::memset(row, 0, static_cast<size_t>((w.x2 - w.x1) * bpp));
    return;
  }
  if (job.srcX1 > w.x1)
    std::memset(row, 0, static_cast<size_t>((job.srcX1 - w.x1) * bpp));
  ProcessPixels(job, job.src.At(job.srcX1, y), job.dst.At(job.srcX1, y), job.srcX2 - job.srcX1);
  if (w.x2 > job.srcX2)
    std::memset(row + static_cast<std::ptrdiff_t>(job.srcX2 - w.x1) * bpp, 0,
                static_cast<size_t>((w.x2 - job.srcX2) * bpp));
}

// One thread's share: pieces of rows taken in turn from the window's top
// until none are left, so that a thread the system holds up for a while
// leaves its rows to the others rather than making them wait.
void RenderBand(unsigned int threadIndex, unsigned int threadMax, void *arg) {
  auto *job = static_cast<Job *>(arg);
  if (job == nullptr || threadMax == 0 || threadIndex >= threadMax)
    return;
  const int64_t rows = job->window.y2 - job->window.y1;
  for (;;) {
    const int64_t first = job->nextRow.fetch_add(job->piece, std::memory_order_relaxed);
    if (first >= rows)
      break;
    const int64_t last = std::min(rows, first + job->piece);
    for (int64_t r = first; r < last; ++r)
      RenderRow(*job, job->window.y1 + r);
    job->rowsDone.fetch_add(last - first, std::memory_order_acq_rel);
  }
}

} // namespace

OfxStatus Render(const Suites &s, OfxImageEffectHandle instance, OfxPropertySetHandle inArgs) {
  if (instance == nullptr || inArgs == nullptr)
    return kOfxStatErrBadHandle;
  const OfxPropertySuiteV1 &p = *s.property;
  const OfxImageEffectSuiteV1 &e = *s.effect;

  OfxTime time = 0.0;
  int window[4] = {};
  if (p.propGetDouble(inArgs, kOfxPropTime, 0, &time) != kOfxStatOK ||
      p.propGetIntN(inArgs, kOfxImageEffectPropRenderWindow, 4, window) != kOfxStatOK)
    return kOfxStatFailed;

  Job job;
  OfxParamSetHandle paramSet = nullptr;
  if (e.getParamSet(instance, &paramSet) != kOfxStatOK || paramSet == nullptr ||
      ReadParams(s, paramSet, time, job.record) != kOfxStatOK)
    return kOfxStatFailed;

  OfxImageClipHandle outClip = nullptr;
  OfxImageClipHandle srcClip = nullptr;
  if (e.clipGetHandle(instance, kOfxImageEffectOutputClipName, &outClip, nullptr) != kOfxStatOK ||
      outClip == nullptr ||
      e.clipGetHandle(instance, kOfxImageEffectSimpleSourceClipName, &srcClip, nullptr) !=
          kOfxStatOK ||
      srcClip == nullptr)
    return kOfxStatFailed;

  ImageGuard outImage(e);
  ImageGuard srcImage(e);
  if (!outImage.Fetch(outClip, time))
    return kOfxStatFailed;
  if (const OfxStatus st = ReadImage(p, outImage.Handle(), job.dst); st != kOfxStatOK)
    return st;
  if (!srcImage.Fetch(srcClip, time))
    return kOfxStatFailed;
  if (const OfxStatus st = ReadImage(p, srcImage.Handle(), job.src); st != kOfxStatOK)
    return st;
  if (job.src.depth != job.dst.depth) // both RGBA: ReadImage takes nothing else
    return kOfxStatErrImageFormat;

  job.window = Intersect(FromInts(window), job.dst.bounds);
  if (Empty(job.window))
    return kOfxStatOK;
  job.srcX1 = std::clamp(job.src.bounds.x1, job.window.x1, job.window.x2);
  job.srcX2 = std::clamp(job.src.bounds.x2, job.srcX1, job.window.x2);

  const int64_t rows = job.window.y2 - job.window.y1;
  unsigned int cpus = 0;
  if (s.thread->multiThreadNumCPUs(&cpus) != kOfxStatOK || cpus == 0)
    cpus = 1;
  const auto threads = static_cast<unsigned int>(std::min<int64_t>(cpus, rows));
  // Pieces of 16 rows at most and about 16 per thread, so that the threads
  // finish within a few rows of each other.
  job.piece = std::clamp<int64_t>(rows / (int64_t{threads} * 16), 1, 16);
  if (const OfxStatus st = s.thread->multiThread(&RenderBand, threads, &job); st != kOfxStatOK)
    return st;
  // A host that ran fewer bands than it said has left rows unwritten.
  return job.rowsDone.load(std::memory_order_acquire) == rows ? kOfxStatOK : kOfxStatFailed;
}

} // namespace pelvor::ofx
