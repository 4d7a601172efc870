// The host behind ofx_host.h: HostSupport's image-effect host, instance,
// clips, images and parameters, filled in for frames held in memory.
#include "tools/ofx/ofx_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

// HostSupport's headers need one another in this order.
// clang-format off
#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxhBinary.h"
#include "ofxhPropertySuite.h"
#include "ofxhClip.h"
#include "ofxhParam.h"
#include "ofxhMemory.h"
#include "ofxhImageEffect.h"
#include "ofxhPluginAPICache.h"
#include "ofxhPluginCache.h"
#include "ofxhHost.h"
#include "ofxhImageEffectAPI.h"
// clang-format on

namespace pelvor::ofxhost {

namespace hs = OFX::Host;
namespace ie = OFX::Host::ImageEffect;

const char *DepthName(Depth depth) {
  switch (depth) {
    case Depth::Byte: return "byte";
    case Depth::Short: return "short";
    case Depth::Float: return "float";
  }
  // Reached only for a value outside the three enumerators; the same holds for SampleBytes below.
  return "byte";
}

// Bytes per sample; a pixel holds four samples, RGBA.
std::size_t SampleBytes(Depth depth) {
  switch (depth) {
    case Depth::Byte: return 1;
    case Depth::Short: return 2;
    case Depth::Float: return 4;
  }
  return 1;
}

namespace {

// The byte every host-owned byte outside the render window starts as.
constexpr unsigned char kUntouched = 0xA5;

// Formats into 1024 bytes, so longer text is cut at 1023 characters. If vsnprintf fails, the
// format string itself is returned.
std::string Format(const char *format, va_list args) {
  if (format == nullptr) return "";
  char buffer[1024];
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  if (n < 0) return format;
  // n is the length the full text would have, so it is capped at what the buffer holds.
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

// Every plug-in message goes to stderr. A question is answered yes, so the plug-in goes on as if
// the user had agreed.
OfxStatus PrintMessage(const char *type, const char *format, va_list args) {
  std::string text = Format(format, args);
  std::fprintf(stderr, "pelvor-ofx: the plug-in says (%s): %s\n", type != nullptr ? type : "message",
               text.c_str());
  return type != nullptr && std::strcmp(type, kOfxMessageQuestion) == 0 ? kOfxStatReplyYes : kOfxStatOK;
}

// ---------------------------------------------------------------- threads

thread_local unsigned tThreadIndex = 0;
// multiThread's work sets tThreadIndex and tSpawned around each call of the plug-in's function,
// and multiThreadIndex and multiThreadIsSpawnedThread read them back. Outside such a call they are
// 0 and false.
thread_local bool tSpawned = false;

// Worker threads kept for the multithread suite, as a host keeps its
// render threads: a call wakes as many as it needs rather than starting
// threads of its own. One call at a time.
class Pool {
 public:
  // Sets stopping_ under the lock, so that no waiting worker misses it, then wakes and joins every
  // worker.
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : workers_) t.join();
  }

  // Runs job on `helpers` workers and mine on this thread, and returns when
  // all are done; false (nothing run) when another call holds the pool.
  bool run(unsigned helpers, const std::function<void()> &job, const std::function<void()> &mine) {
    // With try_to_lock a second caller gets false at once instead of waiting, and multiThread then
    // starts threads of its own.
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return false;
    // Workers are added up to helpers and kept for later calls, each taking its index in workers_
    // as its id. If starting one throws, the workers already there carry on. With no workers at
    // all, run returns false and nothing has run.
    try {
      while (workers_.size() < helpers) workers_.emplace_back([this, id = workers_.size()] { serve(id); });
    } catch (const std::exception &) {
      if (workers_.empty()) return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // job belongs to the caller and stays alive, because run waits for every worker below before
      // returning.
      job_ = &job;
      // Workers whose id is below wanted_ run this job; the rest only note the new generation.
      wanted_ = std::min<std::size_t>(helpers, workers_.size());
      pending_ = wanted_;
      // A new generation wakes each worker exactly once for this call.
      ++generation_;
    }
    wake_.notify_all();
    // The caller's share runs on this thread while the workers run theirs.
    mine();
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns only after every worker that was woken has finished the job.
    done_.wait(lock, [this] { return pending_ == 0; });
    job_ = nullptr;
    return true;
  }

 private:
  // The worker loop waits for a new generation or for stop. It runs the job without the lock, so
  // that workers run together, and the last one to finish wakes run.
  void serve(std::size_t id) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      // A worker beyond wanted_ sits this call out, but it has recorded the generation, so it
      // waits for the next call.
      if (id >= wanted_) continue;
      const std::function<void()> *job = job_;
      lock.unlock();
      (*job)();
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex busy_;   // held by the call using the pool
  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_, done_;
  std::vector<std::thread> workers_;
  const std::function<void()> *job_ = nullptr;
  std::size_t wanted_ = 0;
  std::size_t pending_ = 0;
  // Counts run calls; each worker compares it with the last generation it saw.
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

// The image-effect host. Its properties say what pelvor-ofx supports, and it makes this file's
// descriptors and instances and prints messages. It also gives plug-ins the multithread suite,
// backed by Pool and per-call threads, and the mutex suite, backed by recursive mutexes.
class Host final : public ie::Host {
 public:
  // Advertises API version 1.4 and host version 1.0, given as two-element properties, as a
  // background host with tiles and multi-resolution. It offers RGBA only, the filter and general
  // contexts, and byte, short and float depths. All clips share one depth and one pixel aspect
  // ratio. There are no custom interacts, no animation of string, choice, boolean or custom
  // parameters, and no pages.
  explicit Host(unsigned threads) : threads_(threads) {
    _properties.setStringProperty(kOfxPropName, "net.pelvor.ofxhost");
    _properties.setStringProperty(kOfxPropLabel, "pelvor-ofx");
    _properties.setIntProperty(kOfxPropAPIVersion, 1, 0);
    _properties.setIntProperty(kOfxPropAPIVersion, 4, 1);
    _properties.setIntProperty(kOfxPropVersion, 1, 0);
    _properties.setIntProperty(kOfxPropVersion, 0, 1);
    _properties.setStringProperty(kOfxPropVersionLabel, "1.0");
    _properties.setIntProperty(kOfxImageEffectHostPropIsBackground, 1);
    _properties.setIntProperty(kOfxImageEffectPropSupportsOverlays, 0);
    _properties.setIntProperty(kOfxImageEffectPropSupportsMultiResolution, 1);
    _properties.setIntProperty(kOfxImageEffectPropSupportsTiles, 1);
    _properties.setIntProperty(kOfxImageEffectPropTemporalClipAccess, 0);
    _properties.setStringProperty(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA, 0);
    _properties.setStringProperty(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter, 0);
    _properties.setStringProperty(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextGeneral, 1);
    _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthByte, 0);
    _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthShort, 1);
    _properties.setStringProperty(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthFloat, 2);
    _properties.setIntProperty(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    _properties.setIntProperty(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    _properties.setIntProperty(kOfxImageEffectPropSetableFrameRate, 0);
    _properties.setIntProperty(kOfxImageEffectPropSetableFielding, 0);
    _properties.setIntProperty(kOfxParamHostPropSupportsCustomInteract, 0);
    _properties.setIntProperty(kOfxParamHostPropSupportsStringAnimation, 0);
    _properties.setIntProperty(kOfxParamHostPropSupportsChoiceAnimation, 0);
    _properties.setIntProperty(kOfxParamHostPropSupportsBooleanAnimation, 0);
    _properties.setIntProperty(kOfxParamHostPropSupportsCustomAnimation, 0);
    // -1 sets no limit on the number of parameters.
    _properties.setIntProperty(kOfxParamHostPropMaxParameters, -1);
    _properties.setIntProperty(kOfxParamHostPropMaxPages, 0);
    _properties.setIntProperty(kOfxParamHostPropPageRowColumnCount, 0, 0);
    _properties.setIntProperty(kOfxParamHostPropPageRowColumnCount, 0, 1);
  }

  // Kept atomic, since setThreads may change the count while a multiThread call reads it.
  unsigned threads() const { return threads_.load(); }
  void setThreads(unsigned threads) { threads_.store(threads); }
  // The largest nThreads that any multiThread call has asked for.
  unsigned widestSplit() const { return widest_.load(); }

  ie::Instance *newInstance(void *clientData, ie::ImageEffectPlugin *plugin, ie::Descriptor &desc,
                            const std::string &context) override;
  // HostSupport's three descriptor forms all make the plain ie::Descriptor.
  ie::Descriptor *makeDescriptor(ie::ImageEffectPlugin *plugin) override {
    return new ie::Descriptor(plugin);
  }
  ie::Descriptor *makeDescriptor(const ie::Descriptor &rootContext, ie::ImageEffectPlugin *plugin) override {
    return new ie::Descriptor(rootContext, plugin);
  }
  ie::Descriptor *makeDescriptor(const std::string &bundlePath, ie::ImageEffectPlugin *plugin) override {
    return new ie::Descriptor(bundlePath, plugin);
  }
  OfxStatus vmessage(const char *type, const char *, const char *format, va_list args) override {
    return PrintMessage(type, format, args);
  }
  OfxStatus setPersistentMessage(const char *type, const char *, const char *format, va_list args) override {
    return PrintMessage(type, format, args);
  }
  OfxStatus clearPersistentMessage() override { return kOfxStatOK; }

  // Calls func for every index 0..nThreads-1, each once, over at most
  // threads() threads (this one among them), and returns when all are done.
  OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int nThreads, void *customArg) override {
    // A missing function, or zero indexes, is a value error rather than a no-op.
    if (func == nullptr || nThreads == 0) return kOfxStatErrValue;
    // Raises widest_ to nThreads unless it already holds at least that. A failed exchange reloads
    // w, so racing calls end with the larger value.
    for (unsigned w = widest_.load(); nThreads > w && !widest_.compare_exchange_weak(w, nThreads);) {
    }
    std::atomic<unsigned> next{0};
    // Each thread takes indexes from next until they run out. So every index in 0..nThreads-1 runs
    // exactly once, whatever the number of threads.
    auto work = [&](bool spawned) {
      tSpawned = spawned;
      for (unsigned i = next.fetch_add(1); i < nThreads; i = next.fetch_add(1)) {
        tThreadIndex = i;
        func(i, nThreads, customArg);
      }
      tThreadIndex = 0;
      tSpawned = false;
    };
    // The number of helpers besides this thread. nThreads 16 with 4 threads gives 3; nThreads 1,
    // or a single thread, gives 0, and every index then runs here.
    const unsigned want = std::min(nThreads, threads_.load()) - 1;
    // With no helper needed, the pool is not touched.
    if (want > 0 && pool_.run(want, [&] { work(true); }, [&] { work(false); })) return kOfxStatOK;
    // The pool is serving another instance: threads of this call's own.
    std::vector<std::thread> helpers;
    try {
      // These threads belong to this call only and are joined below.
      for (unsigned t = 0; t < want; ++t) helpers.emplace_back(work, true);
    } catch (const std::exception &) {
      // Fewer threads than asked for: the ones there are take the rest.
    }
    // This thread takes its share too and is not marked as spawned.
    work(false);
    for (std::thread &t : helpers) t.join();
    return kOfxStatOK;
  }
  OfxStatus multiThreadNumCPUS(unsigned int *nCPUs) const override {
    if (nCPUs == nullptr) return kOfxStatErrBadHandle;
    *nCPUs = threads_.load();
    return kOfxStatOK;
  }
  OfxStatus multiThreadIndex(unsigned int *threadIndex) const override {
    if (threadIndex == nullptr) return kOfxStatErrBadHandle;
    *threadIndex = tThreadIndex;
    return kOfxStatOK;
  }
  int multiThreadIsSpawnedThread() const override { return tSpawned ? 1 : 0; }
  // lockCount locks are taken up front on a recursive mutex, so the creating thread must unlock
  // that many times before others get in. The handle is the mutex's address.
  OfxStatus mutexCreate(OfxMutexHandle *mutex, int lockCount) override {
    if (mutex == nullptr) return kOfxStatErrBadHandle;
    // nothrow new lets a failed allocation return kOfxStatErrMemory instead of throwing.
    auto *m = new (std::nothrow) std::recursive_mutex;
    if (m == nullptr) return kOfxStatErrMemory;
    for (int i = 0; i < lockCount; ++i) m->lock();
    *mutex = reinterpret_cast<OfxMutexHandle>(m);
    return kOfxStatOK;
  }
  OfxStatus mutexDestroy(const OfxMutexHandle mutex) override {
    if (mutex == nullptr) return kOfxStatErrBadHandle;
    delete reinterpret_cast<std::recursive_mutex *>(mutex);
    return kOfxStatOK;
  }
  OfxStatus mutexLock(const OfxMutexHandle mutex) override {
    if (mutex == nullptr) return kOfxStatErrBadHandle;
    reinterpret_cast<std::recursive_mutex *>(mutex)->lock();
    return kOfxStatOK;
  }
  OfxStatus mutexUnLock(const OfxMutexHandle mutex) override {
    if (mutex == nullptr) return kOfxStatErrBadHandle;
    reinterpret_cast<std::recursive_mutex *>(mutex)->unlock();
    return kOfxStatOK;
  }
  OfxStatus mutexTryLock(const OfxMutexHandle mutex) override {
    if (mutex == nullptr) return kOfxStatErrBadHandle;
    // The mutex is recursive, so the owning thread succeeds again; a hold by another thread gives
    // kOfxStatFailed.
    return reinterpret_cast<std::recursive_mutex *>(mutex)->try_lock() ? kOfxStatOK : kOfxStatFailed;
  }

 private:
  std::atomic<unsigned> threads_;
  std::atomic<unsigned> widest_{0};
  // One pool per host, shared by every instance of the session; the busy lock in Pool::run decides
  // which multiThread call gets it.
  Pool pool_;
};

// ---------------------------------------------------------------- images

// Host memory for one image: rows of stride bytes, laid out as the render
// settings say. OpenFX row y (from the bottom) is frame row height-1-y.
struct Canvas {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Depth depth = Depth::Byte;
  // Bytes per memory row: the pixels plus the render settings' padding.
  std::size_t stride = 0;
  // When set, the top frame row sits at the lowest address and is reached from data() with
  // negative row bytes.
  bool negative = false;
  std::vector<unsigned char> memory;

  std::size_t pixelBytes() const { return 4 * SampleBytes(depth); }
  // The memory row that holds frame row r.
  std::size_t memoryRow(std::int32_t r) const {
    // The positive layout stores frame rows bottom first, so in a 4-row canvas frame row 0 is
    // memory row 3. The negative layout keeps frame order.
    return negative ? static_cast<std::size_t>(r) : static_cast<std::size_t>(height - 1 - r);
  }
  unsigned char *frameRow(std::int32_t r) { return memory.data() + memoryRow(r) * stride; }
  // OpenFX's data pointer (the pixel at the bounds' x1, y1) and row bytes.
  void *data() { return memory.data() + (negative ? static_cast<std::size_t>(height - 1) * stride : 0); }
  // In the positive layout data() is memory row 0, the bottom frame row, and OpenFX rows go up by
  // stride. In the negative layout data() is the last memory row, again the bottom frame row, and
  // OpenFX row y lies y strides below it.
  int rowBytes() const { return negative ? -static_cast<int>(stride) : static_cast<int>(stride); }
};

// Lays out canvas for a frame and fills it with kUntouched. Its memory is
// kept from one render to the next, as a host keeps its image buffers.
void Prepare(Canvas &c, std::int32_t width, std::int32_t height, Depth depth, const RenderSettings &s) {
  c.width = width;
  c.height = height;
  c.depth = depth;
  c.negative = s.negativeRowBytes;
  // Width 1000 at float makes a 16000-byte row, and 64 bytes of padding then give a stride of
  // 16064.
  std::size_t row = c.pixelBytes() * static_cast<std::size_t>(width);
  c.stride = row + static_cast<std::size_t>(s.rowPadding);
  // OpenFX row bytes are an int, so a larger stride could not be expressed.
  if (c.stride > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw Error("a row of " + std::to_string(c.stride) + " bytes is more than OpenFX's row bytes can say");
  // Every byte, padding included, starts as kUntouched, so that writes outside the window show
  // after the render.
  c.memory.assign(c.stride * static_cast<std::size_t>(height), kUntouched);
}

class Clip;
class Instance;

// An image handed to the plug-in over a canvas. It counts itself in the instance's live-image
// counter from construction until destruction.
class Image final : public ie::Image {
 public:
  Image(Clip &clip, Canvas &canvas, const RenderSettings &settings, std::atomic<int> &live);
  ~Image() override { live_.fetch_sub(1); }

 private:
  std::atomic<int> &live_;
};

class Clip final : public ie::ClipInstance {
 public:
  Clip(Instance *effect, ie::ClipDescriptor *desc);

  // What getImage hands out for the render under way; null: nothing.
  void attach(Canvas *canvas, const RenderSettings *settings, bool missing) {
    canvas_ = canvas;
    settings_ = settings;
    // missing makes getImage return nothing even with a canvas attached.
    missing_ = missing;
  }

  const std::string &getUnmappedBitDepth() const override;
  // The clip always reports RGBA, straight alpha, no fields, square pixels, 25 frames per second,
  // a single frame at time 0, and that it is connected.
  const std::string &getUnmappedComponents() const override {
    static const std::string rgba(kOfxImageComponentRGBA);
    return rgba;
  }
  const std::string &getPremult() const override {
    static const std::string straight(kOfxImageUnPreMultiplied);
    return straight;
  }
  double getAspectRatio() const override { return 1.0; }
  double getFrameRate() const override { return 25.0; }
  void getFrameRange(double &start, double &end) const override { start = end = 0.0; }
  const std::string &getFieldOrder() const override {
    static const std::string none(kOfxImageFieldNone);
    return none;
  }
  bool getConnected() const override { return true; }
  double getUnmappedFrameRate() const override { return 25.0; }
  void getUnmappedFrameRange(double &start, double &end) const override { start = end = 0.0; }
  bool getContinuousSamples() const override { return false; }
  ie::Image *getImage(OfxTime time, const OfxRectD *optionalBounds) override;
  OfxRectD getRegionOfDefinition(OfxTime time) const override;

 private:
  Instance *effect_;
  Canvas *canvas_ = nullptr;
  const RenderSettings *settings_ = nullptr;
  bool missing_ = false;
};

// ---------------------------------------------------------------- parameters

double Property(const hs::Property::Set &props, const char *name, int index = 0) {
  // An index past the property's dimension gives 0. An int property is widened to double, and any
  // other type gives 0.
  if (props.getDimension(name) <= index) return 0.0;
  if (props.fetchIntProperty(name) != nullptr) return props.getIntProperty(name, index);
  if (props.fetchDoubleProperty(name) != nullptr) return props.getDoubleProperty(name, index);
  return 0.0;
}

// Integer and choice parameters: one int each, the descriptor's default
// to begin with.
template <class Base>
class IntParam final : public Base {
 public:
  // Starts at the descriptor's default. Time is ignored, so the value is the same at every time.
  IntParam(hs::Param::Descriptor &d, hs::Param::SetInstance *set)
      : Base(d, set), value_(this->getProperties().getIntProperty(kOfxParamPropDefault)) {}
  OfxStatus get(int &v) override { v = value_; return kOfxStatOK; }
  OfxStatus get(OfxTime, int &v) override { v = value_; return kOfxStatOK; }
  OfxStatus set(int v) override { value_ = v; return kOfxStatOK; }
  OfxStatus set(OfxTime, int v) override { value_ = v; return kOfxStatOK; }

 private:
  int value_;
};
using IntegerParam = IntParam<hs::Param::IntegerInstance>;
using ChoiceParam = IntParam<hs::Param::ChoiceInstance>;

class DoubleParam final : public hs::Param::DoubleInstance {
 public:
  DoubleParam(hs::Param::Descriptor &d, hs::Param::SetInstance *set)
      : DoubleInstance(d, set), value_(getProperties().getDoubleProperty(kOfxParamPropDefault)) {}
  OfxStatus get(double &v) override { v = value_; return kOfxStatOK; }
  OfxStatus get(OfxTime, double &v) override { v = value_; return kOfxStatOK; }
  OfxStatus set(double v) override { value_ = v; return kOfxStatOK; }
  OfxStatus set(OfxTime, double v) override { value_ = v; return kOfxStatOK; }
  // The value is constant over time, so its derivative is 0.
  OfxStatus derive(OfxTime, double &v) override { v = 0.0; return kOfxStatOK; }
  OfxStatus integrate(OfxTime t1, OfxTime t2, double &v) override {
    // The integral of a constant: value 2.5 from t1 = 0 to t2 = 4 gives 10.
    v = value_ * (t2 - t1);
    return kOfxStatOK;
  }

 private:
  double value_;
};

class BooleanParam final : public hs::Param::BooleanInstance {
 public:
  BooleanParam(hs::Param::Descriptor &d, hs::Param::SetInstance *set)
      : BooleanInstance(d, set), value_(getProperties().getIntProperty(kOfxParamPropDefault) != 0) {}
  OfxStatus get(bool &v) override { v = value_; return kOfxStatOK; }
  OfxStatus get(OfxTime, bool &v) override { v = value_; return kOfxStatOK; }
  OfxStatus set(bool v) override { value_ = v; return kOfxStatOK; }
  OfxStatus set(OfxTime, bool v) override { value_ = v; return kOfxStatOK; }

 private:
  bool value_;
};

// ---------------------------------------------------------------- instance

class Instance final : public ie::Instance {
 public:
  Instance(ie::ImageEffectPlugin *plugin, ie::Descriptor &desc, const std::string &context)
      : ie::Instance(plugin, desc, context, false) {}

  // The frame the render under way works on, and the depth of its clips.
  void setFrame(std::int32_t width, std::int32_t height, Depth depth) {
    // Must be called before each render: the project size, each clip's region of definition and
    // each clip's bit depth all come from these.
    width_ = width;
    height_ = height;
    depth_ = depth;
  }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  Depth depth() const { return depth_; }
  // Counts the images of this instance's clips that exist now; render checks it after the action.
  std::atomic<int> &liveImages() { return liveImages_; }

  ie::ClipInstance *newClipInstance(ie::Instance *, ie::ClipDescriptor *descriptor, int) override {
    // Every clip of the instance is this file's Clip, which render's dynamic_cast and attach rely
    // on.
    return new Clip(this, descriptor);
  }
  const std::string &getDefaultOutputFielding() const override {
    static const std::string none(kOfxImageFieldNone);
    return none;
  }
  OfxStatus vmessage(const char *type, const char *, const char *format, va_list args) override {
    return PrintMessage(type, format, args);
  }
  OfxStatus setPersistentMessage(const char *type, const char *, const char *format, va_list args) override {
    return PrintMessage(type, format, args);
  }
  OfxStatus clearPersistentMessage() override { return kOfxStatOK; }
  // Project size and extent equal the frame, with no offset.
  void getProjectSize(double &x, double &y) const override { x = width_; y = height_; }
  void getProjectOffset(double &x, double &y) const override { x = y = 0.0; }
  void getProjectExtent(double &x, double &y) const override { x = width_; y = height_; }
  double getProjectPixelAspectRatio() const override { return 1.0; }
  double getEffectDuration() const override { return 1.0; }
  double getFrameRate() const override { return 25.0; }
  double getFrameRecursive() const override { return 0.0; }
  void getRenderScaleRecursive(double &x, double &y) const override { x = y = 1.0; }
  // Only integer, choice, double, boolean, group and page parameters get instances; any other type
  // gets none.
  hs::Param::Instance *newParam(const std::string &, hs::Param::Descriptor &d) override {
    const std::string &type = d.getType();
    if (type == kOfxParamTypeInteger) return new IntegerParam(d, this);
    if (type == kOfxParamTypeChoice) return new ChoiceParam(d, this);
    if (type == kOfxParamTypeDouble) return new DoubleParam(d, this);
    if (type == kOfxParamTypeBoolean) return new BooleanParam(d, this);
    if (type == kOfxParamTypeGroup) return new hs::Param::GroupInstance(d, this);
    if (type == kOfxParamTypePage) return new hs::Param::PageInstance(d, this);
    return nullptr;
  }
  // Undo groups are not offered.
  OfxStatus editBegin(const std::string &) override { return kOfxStatErrMissingHostFeature; }
  OfxStatus editEnd() override { return kOfxStatErrMissingHostFeature; }
  void progressStart(const std::string &, const std::string &) override {}
  void progressEnd() override {}
  // Always lets the plug-in continue.
  bool progressUpdate(double) override { return true; }
  double timeLineGetTime() override { return 0.0; }
  void timeLineGotoTime(double) override {}
  void timeLineGetBounds(double &t1, double &t2) override { t1 = t2 = 0.0; }

 private:
  // A 1x1 byte frame until setFrame runs.
  std::int32_t width_ = 1;
  std::int32_t height_ = 1;
  Depth depth_ = Depth::Byte;
  std::atomic<int> liveImages_{0};
};

ie::Instance *Host::newInstance(void *, ie::ImageEffectPlugin *plugin, ie::Descriptor &desc,
                                const std::string &context) {
  // HostSupport makes instances through this, so each is this file's Instance, which instantiate
  // checks with dynamic_cast.
  return new Instance(plugin, desc, context);
}

Clip::Clip(Instance *effect, ie::ClipDescriptor *desc) : ClipInstance(effect, *desc), effect_(effect) {}

const std::string &Clip::getUnmappedBitDepth() const {
  static const std::string names[] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};
  // Indexes names by the Depth's underlying value, as setFrame last stored it.
  return names[static_cast<int>(effect_->depth())];
}

OfxRectD Clip::getRegionOfDefinition(OfxTime) const {
  // The whole frame in pixels, from the bottom left.
  return OfxRectD{0.0, 0.0, static_cast<double>(effect_->width()), static_cast<double>(effect_->height())};
}

ie::Image *Clip::getImage(OfxTime, const OfxRectD *) {
  // Outside a render, or with this clip marked missing, the plug-in gets no image.
  if (canvas_ == nullptr || settings_ == nullptr || missing_) return nullptr;
  // A fresh Image for each fetch, all sharing the clip's one canvas.
  return new Image(*this, *canvas_, *settings_, effect_->liveImages());
}

// Bounds and region of definition are both the whole canvas, at scale 1.
Image::Image(Clip &clip, Canvas &canvas, const RenderSettings &settings, std::atomic<int> &live)
    : ie::Image(clip, 1.0, 1.0, canvas.data(), OfxRectI{0, 0, canvas.width, canvas.height},
                OfxRectI{0, 0, canvas.width, canvas.height}, canvas.rowBytes(), kOfxImageFieldNone, ""),
      live_(live) {
  live_.fetch_add(1);
  // The image can then claim a different depth or different components from what its memory holds.
  if (!settings.claimedDepth.empty()) setStringProperty(kOfxImageEffectPropPixelDepth, settings.claimedDepth);
  if (!settings.claimedComponents.empty())
    setStringProperty(kOfxImageEffectPropComponents, settings.claimedComponents);
}

// One double per element, read through Property; a dimension of 0 gives an empty vector.
std::vector<double> Values(const hs::Property::Set &props, const char *name) {
  std::vector<double> out;
  int n = props.getDimension(name);
  for (int i = 0; i < n; ++i) out.push_back(Property(props, name, i));
  return out;
}

std::vector<std::string> Strings(const hs::Property::Set &props, const char *name) {
  std::vector<std::string> out;
  int n = props.getDimension(name);
  for (int i = 0; i < n; ++i) out.push_back(props.getStringProperty(name, i));
  return out;
}

// Gives an empty string, or 0 in IntOr, when the property has no elements.
std::string StringOr(const hs::Property::Set &props, const char *name) {
  return props.getDimension(name) > 0 ? props.getStringProperty(name) : std::string();
}

int IntOr(const hs::Property::Set &props, const char *name) {
  return props.getDimension(name) > 0 ? props.getIntProperty(name) : 0;
}

// Frame rows into the canvas, and back.
void FrameToCanvas(const Frame &frame, Canvas &canvas) {
  // Copies only the pixel bytes of each row, so the padding keeps kUntouched.
  for (std::int32_t r = 0; r < frame.height; ++r)
    std::memcpy(canvas.frameRow(r), frame.row(r), frame.rowBytes());
}

}  // namespace

// ---------------------------------------------------------------- public

Frame MakeFrame(std::int32_t width, std::int32_t height, Depth depth) {
  // Throws std::invalid_argument, not Error, for an empty size.
  if (width < 1 || height < 1) throw std::invalid_argument("a frame needs at least one pixel");
  Frame f;
  f.width = width;
  f.height = height;
  f.depth = depth;
  std::size_t row = f.pixelBytes() * static_cast<std::size_t>(width);
  // Keeps the byte count within half of size_t's range. The test divides instead of multiplying,
  // so it cannot overflow itself.
  if (static_cast<std::size_t>(height) > std::numeric_limits<std::size_t>::max() / 2 / row)
    throw std::invalid_argument("the frame is too large");
  // Every sample starts at zero.
  f.bytes.assign(row * static_cast<std::size_t>(height), 0);
  return f;
}

// A 64-bit hash of width, height, depth and every pixel byte, printed as 16 hex digits. The same
// pixels under another shape or depth give another digest.
std::string Digest(const Frame &frame) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const unsigned char *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      // Each byte is xored in and then the state is multiplied.
      h ^= p[i];
      h *= 1099511628211ull;
    }
  };
  const std::int64_t head[3] = {frame.width, frame.height, static_cast<std::int64_t>(frame.depth)};
  for (std::int64_t v : head) {
    unsigned char b[8];
    // Each header value goes in as 8 bytes, low byte first, so its share of the hash does not
    // depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
    mix(b, 8);
  }
  mix(frame.bytes.data(), frame.bytes.size());
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

struct Session::State {
  // host is declared first, so it exists before cache, which is built with it, and it is destroyed
  // after cache.
  explicit State(unsigned threads) : host(threads), cache(host) {}
  Host host;
  ie::PluginCache cache;
};

// session points into the Session that made the Effect, so that Session must outlive it.
struct Effect::State {
  Session::State *session = nullptr;
  std::unique_ptr<Instance> instance;
  // The images' memory, kept between renders, and the source as handed over.
  Canvas in, out;
  // A copy of the source canvas, padding included, to compare with after the render.
  std::vector<unsigned char> before;
};

namespace {

// hardware_concurrency may report 0, so the count is at least 1.
unsigned ThreadCount(unsigned asked) { return asked != 0 ? asked : std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

Session::Session(const std::vector<std::string> &folders, unsigned threads) {
  state_ = std::make_unique<State>(ThreadCount(threads));
  hs::PluginCache *cache = hs::PluginCache::getPluginCache();
  // The folders are prepended last first, so --plugin-path A --plugin-path B searches A, then B,
  // then the folders already on the path.
  cache->setCacheVersion("pelvor-ofx-1");
  // Before OFX_PLUGIN_PATH's folders and the standard one, in their order.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) cache->prependFileToPath(*f, false);
  // The image-effect API is registered with the global cache before the scan, so the scan can file
  // image-effect plug-ins under it.
  state_->cache.registerInCache(*cache);
  cache->scanPluginFiles();
}

Session::~Session() {
  // The session's host and image-effect cache are destroyed before the global plugin cache is
  // cleared.
  state_.reset();
  hs::PluginCache::clearPluginCache();
}

unsigned Session::threads() const { return state_->host.threads(); }
void Session::setThreads(unsigned threads) { state_->host.setThreads(ThreadCount(threads)); }
unsigned Session::widestSplit() const { return state_->host.widestSplit(); }

std::vector<Session::Found> Session::plugins() const {
  // One entry per plug-in in the cache, so an identifier found in several bundles appears once per
  // copy. A plug-in without a binary gets an empty path.
  std::vector<Found> found;
  for (ie::ImageEffectPlugin *p : state_->cache.getPlugins())
    found.push_back({p->getIdentifier(), p->getBinary() != nullptr ? p->getBinary()->getFilePath() : ""});
  return found;
}

std::vector<std::string> Session::pluginIds() const {
  std::vector<std::string> ids;
  // Keeps the first appearance of each identifier, in cache order.
  for (const Found &f : plugins())
    if (std::find(ids.begin(), ids.end(), f.id) == ids.end()) ids.push_back(f.id);
  return ids;
}

namespace {

// The first copy found of the plug-in.
ie::ImageEffectPlugin *FindPlugin(ie::PluginCache &cache, const std::string &id) {
  // Cache order decides which copy is used.
  for (ie::ImageEffectPlugin *p : cache.getPlugins())
    if (p->getIdentifier() == id) return p;
  throw Error("no OpenFX plug-in " + id + " was found");
}

}  // namespace

PluginInfo Session::describe(const std::string &id, const std::string &context) {
  ie::ImageEffectPlugin *plugin = FindPlugin(state_->cache, id);
  PluginInfo info;
  info.id = plugin->getIdentifier();
  info.versionMajor = plugin->getVersionMajor();
  info.versionMinor = plugin->getVersionMinor();
  info.binary = plugin->getBinary() != nullptr ? plugin->getBinary()->getFilePath() : "";
  // Loads the binary and runs the describe action.
  const hs::Property::Set &props = plugin->getDescriptor().getProps();
  info.label = StringOr(props, kOfxPropLabel);
  info.grouping = StringOr(props, kOfxImageEffectPluginPropGrouping);
  info.versionLabel = StringOr(props, kOfxPropVersionLabel);
  info.depths = Strings(props, kOfxImageEffectPropSupportedPixelDepths);
  info.tiles = IntOr(props, kOfxImageEffectPropSupportsTiles) != 0;
  info.multiResolution = IntOr(props, kOfxImageEffectPropSupportsMultiResolution) != 0;
  info.multipleClipDepths = IntOr(props, kOfxImageEffectPropSupportsMultipleClipDepths) != 0;
  info.hostFrameThreading = IntOr(props, kOfxImageEffectPluginPropHostFrameThreading) != 0;
  info.threadSafety = StringOr(props, kOfxImageEffectPluginRenderThreadSafety);
  for (const std::string &c : plugin->getContexts()) info.contexts.push_back(c);

  // Clips and parameters come from the context's own descriptor; an unknown context throws.
  ie::Descriptor *desc = plugin->getContext(context);
  if (desc == nullptr) throw Error(id + " has no context " + context);
  for (ie::ClipDescriptor *clip : desc->getClipsByOrder()) {
    ClipInfo c;
    c.name = clip->getName();
    c.components = clip->getSupportedComponents();
    c.tiles = clip->supportsTiles();
    c.optional = clip->isOptional();
    info.clips.push_back(c);
  }
  for (hs::Param::Descriptor *p : desc->getParamList()) {
    const hs::Property::Set &pp = p->getProperties();
    ParamInfo param;
    param.name = p->getName();
    param.type = p->getType();
    param.label = StringOr(pp, kOfxPropLabel);
    param.hint = StringOr(pp, kOfxParamPropHint);
    // Choice options are read only for choice parameters.
    if (param.type == kOfxParamTypeChoice) param.options = Strings(pp, kOfxParamPropChoiceOption);
    // Each vector has one number per element of its property.
    param.defaults = Values(pp, kOfxParamPropDefault);
    param.minimums = Values(pp, kOfxParamPropMin);
    param.maximums = Values(pp, kOfxParamPropMax);
    param.displayMinimums = Values(pp, kOfxParamPropDisplayMin);
    param.displayMaximums = Values(pp, kOfxParamPropDisplayMax);
    param.animates = IntOr(pp, kOfxParamPropAnimates) != 0;
    info.params.push_back(std::move(param));
  }
  return info;
}

std::unique_ptr<Effect> Session::instantiate(const std::string &id, const std::string &context) {
  ie::ImageEffectPlugin *plugin = FindPlugin(state_->cache, id);
  // Checked first, so a missing context is reported with the identifier.
  if (plugin->getContext(context) == nullptr) throw Error(id + " has no context " + context);
  std::unique_ptr<ie::Instance> made(plugin->createInstance(context, nullptr));
  // The rest of the code needs this file's Instance. Anything else is refused and deleted by made.
  auto *instance = dynamic_cast<Instance *>(made.get());
  if (instance == nullptr) throw Error("cannot make an instance of " + id);
  // Ownership passes from made to state only after the cast has succeeded. If the create-instance
  // action then fails, destroying state deletes the instance.
  made.release();
  auto state = std::make_unique<Effect::State>();
  state->session = state_.get();
  state->instance.reset(instance);
  OfxStatus st = instance->createInstanceAction();
  // kOfxStatReplyDefault counts as success, like kOfxStatOK.
  if (st != kOfxStatOK && st != kOfxStatReplyDefault)
    throw Error(id + ": the create-instance action failed (status " + std::to_string(st) + ")");
  return std::make_unique<Effect>(std::move(state));
}

Effect::Effect(std::unique_ptr<State> state) : state_(std::move(state)) {}

// HostSupport's instance runs the destroy-instance action as it goes.
Effect::~Effect() = default;

void Effect::setParam(const std::string &name, const std::string &text) {
  // Looks up the instance's parameter by name; null means the plug-in has no parameter of that
  // name.
  hs::Param::Instance *param = state_->instance->getParam(name);
  if (param == nullptr) throw Error("the plug-in has no parameter " + name);
  const hs::Property::Set &props = param->getProperties();
  const std::string &type = param->getType();
  auto bad = [&](const std::string &why) { return Error(name + ": " + why); };
  // The whole text must be a finite number that strtod accepts without a range error. "1e2" gives
  // 100, while "3x" and "" fail.
  auto number = [&](double &out) {
    const char *begin = text.c_str();
    char *end = nullptr;
    errno = 0;
    out = std::strtod(begin, &end);
    return !text.empty() && end != begin && *end == '\0' && errno == 0 && std::isfinite(out);
  };
  // A choice first matches an entry name, ignoring case, then a whole index. With entries Fast and
  // Best, "best" and "1" both pick Best, while "2" fails with the list of entries.
  if (type == kOfxParamTypeChoice) {
    std::vector<std::string> options = Strings(props, kOfxParamPropChoiceOption);
    for (std::size_t i = 0; i < options.size(); ++i) {
      std::string a = options[i], b = text;
      std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (a == b) {
        static_cast<ChoiceParam *>(param)->set(static_cast<int>(i));
        return;
      }
    }
    double v = 0;
    if (!number(v) || v != std::floor(v) || v < 0 || v >= static_cast<double>(options.size())) {
      std::string list;
      for (const std::string &o : options) list += (list.empty() ? "" : ", ") + o;
      throw bad("expected one of " + list + ", got '" + text + "'");
    }
    static_cast<ChoiceParam *>(param)->set(static_cast<int>(v));
    return;
  }
  // Only the exact texts 1, true, 0 and false are accepted.
  if (type == kOfxParamTypeBoolean) {
    if (text == "1" || text == "true") return void(static_cast<BooleanParam *>(param)->set(true));
    if (text == "0" || text == "false") return void(static_cast<BooleanParam *>(param)->set(false));
    throw bad("expected 0, 1, true or false, got '" + text + "'");
  }
  if (type != kOfxParamTypeInteger && type != kOfxParamTypeDouble)
    throw bad("parameters of type " + type + " cannot be set here");
  double v = 0;
  if (!number(v)) throw bad("expected a number, got '" + text + "'");
  // Integer parameters refuse fractions: "3.5" fails, while "3.0" sets 3.
  if (type == kOfxParamTypeInteger && v != std::floor(v)) throw bad("expected an integer, got '" + text + "'");
  // Both bounds come from the parameter's min and max properties and are inclusive.
  double lo = Property(props, kOfxParamPropMin), hi = Property(props, kOfxParamPropMax);
  if (v < lo || v > hi) {
    char range[96];
    std::snprintf(range, sizeof range, "%g..%g", lo, hi);
    throw bad(text + " is outside " + range);
  }
  if (type == kOfxParamTypeInteger)
    static_cast<IntegerParam *>(param)->set(static_cast<int>(v));
  else
    static_cast<DoubleParam *>(param)->set(v);
}

namespace {

void CheckSource(const Frame &source) {
  // Requires at least one pixel and exactly rowBytes() times height bytes.
  if (source.width < 1 || source.height < 1 || source.bytes.size() != source.rowBytes() * static_cast<std::size_t>(source.height))
    throw Error("the source frame is empty or inconsistent");
}

// Both canvases laid out for the source, the output all kUntouched, the
// source's pixels copied in and kept to check the plug-in left them alone.
void PrepareCanvases(Effect::State &state, const Frame &source, const RenderSettings &settings) {
  Prepare(state.in, source.width, source.height, source.depth, settings);
  Prepare(state.out, source.width, source.height, source.depth, settings);
  FrameToCanvas(source, state.in);
  // The copy includes the padding, so a write into the source's padding is also caught.
  state.before.assign(state.in.memory.begin(), state.in.memory.end());
}

// Rows of one canvas copied to another by the host's threads, pieces taken
// in turn from an atomic counter, as the bundle takes its rows.
struct CopyJob {
  Canvas *in = nullptr;
  Canvas *out = nullptr;
  std::int32_t rows = 0;
  // Rows taken per step of the counter.
  std::int32_t piece = 1;
  std::atomic<std::int32_t> next{0};
};

// The index and count are ignored. Each call takes pieces until none are left, so every row is
// copied once however many threads run.
void CopyBand(unsigned int, unsigned int, void *arg) {
  auto *job = static_cast<CopyJob *>(arg);
  const std::size_t bytes = job->in->pixelBytes() * static_cast<std::size_t>(job->in->width);
  for (;;) {
    // Relaxed ordering is enough here: the counter only hands out disjoint rows, and multiThread
    // returns only after every thread has finished.
    const std::int32_t first = job->next.fetch_add(job->piece, std::memory_order_relaxed);
    if (first >= job->rows) break;
    const std::int32_t last = std::min(job->rows, first + job->piece);
    for (std::int32_t r = first; r < last; ++r) std::memcpy(job->out->frameRow(r), job->in->frameRow(r), bytes);
  }
}

}  // namespace

// Times a plain row copy of the source, spread over the host's threads, as a lower bound to
// compare render times with. It uses default settings and leaves both canvases holding this copy.
double Effect::copyFloorMs(const Frame &source) {
  CheckSource(source);
  PrepareCanvases(*state_, source, RenderSettings{});
  Canvas &in = state_->in;
  Canvas &out = state_->out;
  Host &host = state_->session->host;
  CopyJob job;
  job.in = &in;
  job.out = &out;
  job.rows = source.height;
  // No more threads than rows.
  const auto threads = static_cast<unsigned>(std::min<std::int64_t>(host.threads(), source.height));
  // Pieces of height/(threads*16) rows, kept between 1 and 16: 1080 rows on 8 threads give 8, and
  // 100 rows on 8 threads give 1.
  job.piece = static_cast<std::int32_t>(std::clamp<std::int64_t>(source.height / (std::int64_t{threads} * 16), 1, 16));
  const auto t0 = std::chrono::steady_clock::now();
  host.multiThread(&CopyBand, threads, &job);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Checks the source and the window and lays out both canvases, then attaches them to the clips. It
// runs the begin-render, render and end-render actions, then detaches the clips, records rule
// breaks and copies out the window's pixels.
RenderResult Effect::render(const Frame &source, const RenderSettings &settings) {
  Instance &inst = *state_->instance;
  CheckSource(source);
  Rect w = settings.wholeFrame ? Rect{0, 0, source.width, source.height} : settings.window;
  // Written as x > width - w.width so that no sum can overflow. 100x50+10+20 in a 640x480 frame
  // passes; 100x50+600+0 fails.
  if (w.width < 1 || w.height < 1 || w.x < 0 || w.y < 0 || w.x > source.width - w.width ||
      w.y > source.height - w.height)
    throw Error("the render window must lie inside the " + std::to_string(source.width) + "x" +
                std::to_string(source.height) + " frame");
  // Checked after the window and before any canvas is laid out.
  if (settings.rowPadding < 0) throw Error("row padding cannot be negative");

  // Comes before clip preferences, so the plug-in sees this frame's size and depth.
  inst.setFrame(source.width, source.height, source.depth);
  if (!inst.getClipPreferences()) throw Error("the clip-preferences action failed");

  PrepareCanvases(*state_, source, settings);
  Canvas &in = state_->in;
  Canvas &out = state_->out;
  const std::vector<unsigned char> &before = state_->before;

  ie::ClipInstance *outputClip = inst.getClip(kOfxImageEffectOutputClipName);
  if (outputClip == nullptr) throw Error("the plug-in has no output clip");
  std::vector<Clip *> clips;
  for (int i = 0; i < inst.getNClips(); ++i) {
    auto *clip = dynamic_cast<Clip *>(inst.getNthClip(i));
    // Skips clips that are not this file's Clip.
    if (clip == nullptr) continue;
    clips.push_back(clip);
    // The output clip writes into out; every other clip, source included, reads the shared in
    // canvas.
    if (clip == outputClip)
      clip->attach(&out, &settings, settings.outputMissing);
    else
      clip->attach(&in, &settings, settings.sourceMissing);
  }

  // OpenFX's render window: pixel coordinates from the bottom left.
  OfxRectI window{w.x, source.height - (w.y + w.height), w.x + w.width, source.height - w.y};
  // The window above flips to bottom-left rows: in a 480-row frame, y 20 with height 50 gives rows
  // 410 to 460.
  OfxPointD scale{1.0, 1.0};
  RenderResult result;
  // Renders time 0, a single frame, at scale 1. If begin fails, render and end are skipped and
  // begin's status becomes the result.
  OfxStatus st = inst.beginRenderAction(0, 0, 1, false, scale, true, false);
  if (st != kOfxStatOK && st != kOfxStatReplyDefault) {
    result.status = st;
  } else {
    // Only the render action is timed.
    auto t0 = std::chrono::steady_clock::now();
    result.status = inst.renderAction(0, kOfxImageFieldNone, window, scale, true, false, false);
    result.actionMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // End runs whenever begin succeeded, whatever render returned, and its status is not checked.
    inst.endRenderAction(0, 0, 1, false, scale, true, false);
  }
  // Detached, so images fetched after the render come back null.
  for (Clip *clip : clips) clip->attach(nullptr, nullptr, false);

  // A non-zero count means images from this render still exist.
  int live = inst.liveImages().load();
  if (live != 0) {
    result.violations.push_back(std::to_string(live) + " fetched image" + (live == 1 ? " was" : "s were") +
                                " not released");
    // Those images point into this call's memory: stop them from being used.
    inst.liveImages().store(0);
  }
  // Compares every byte of the source canvas, padding included, with the copy taken before the
  // render.
  if (in.memory != before) result.violations.push_back("the source image was written to");
  const std::size_t pb = out.pixelBytes();
  std::size_t outside = 0;
  for (std::int32_t r = 0; r < out.height; ++r) {
    const unsigned char *row = out.frameRow(r);
    // Frame rows count from the top, like w.y.
    bool inRows = r >= w.y && r < w.y + w.height;
    // Every byte of the stride is checked, so the padding must stay untouched too.
    for (std::size_t b = 0; b < out.stride; ++b) {
      bool inWindow = inRows && b >= pb * static_cast<std::size_t>(w.x) &&
                      b < pb * static_cast<std::size_t>(w.x + w.width);
      if (!inWindow && row[b] != kUntouched) ++outside;
    }
  }
  if (outside != 0)
    result.violations.push_back(std::to_string(outside) + " bytes outside the render window were written");

  // Pixels are returned only for a successful render; otherwise window stays empty.
  if (result.status == kOfxStatOK) {
    result.window = MakeFrame(w.width, w.height, source.depth);
    // Copies the window's part of each row, which starts pb*w.x bytes into the row.
    for (std::int32_t r = 0; r < w.height; ++r)
      std::memcpy(result.window.row(r), out.frameRow(w.y + r) + pb * static_cast<std::size_t>(w.x),
                  result.window.rowBytes());
  }
  return result;
}

}  // namespace pelvor::ofxhost
