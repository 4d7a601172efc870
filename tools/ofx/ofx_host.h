// An OpenFX image-effect host on the HostSupport library, for one frame at a
// time: it finds bundles, reads a plug-in's description back, and renders a
// frame held in memory through an instance, the way a compositor would.
//
// Images are handed to the plug-in as a compositor lays them out: rows
// bottom to top in OpenFX's pixel coordinates, with optional padding after
// each row and optionally a negative row stride (top row first in memory).
// The host checks what the plug-in did: that it wrote nothing outside the
// render window, left the source untouched and released every image it
// fetched. Those checks are reported as violations, never repaired.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelvor::ofxhost {

// OpenFX's three integer and float pixel depths.
enum class Depth { Byte, Short, Float };

const char *DepthName(Depth depth);  // "byte", "short", "float"
std::size_t SampleBytes(Depth depth);

// An RGBA frame: rows from the top, four samples per pixel, no padding.
struct Frame {
  std::int32_t width = 0;
  std::int32_t height = 0;
  Depth depth = Depth::Byte;
  std::vector<unsigned char> bytes;

  std::size_t pixelBytes() const { return 4 * SampleBytes(depth); }
  std::size_t rowBytes() const { return pixelBytes() * static_cast<std::size_t>(width); }
  unsigned char *row(std::int32_t r) { return bytes.data() + rowBytes() * static_cast<std::size_t>(r); }
  const unsigned char *row(std::int32_t r) const {
    return bytes.data() + rowBytes() * static_cast<std::size_t>(r);
  }
};

// A zeroed frame. Throws std::invalid_argument for a size under 1 or one
// whose bytes do not fit in memory's range.
Frame MakeFrame(std::int32_t width, std::int32_t height, Depth depth);

// A rectangle of a frame: x from the left, y from the top.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// How a render lays out its images and what it makes go wrong on purpose.
struct RenderSettings {
  bool wholeFrame = true;          // render window: the whole frame, or window
  Rect window;
  std::int32_t rowPadding = 0;     // bytes after each row of both images
  bool negativeRowBytes = false;   // top row first in memory, stride negative
  // Fault injection: images that claim another depth or components (an
  // OpenFX name such as "OfxBitDepthHalf" or "OfxImageComponentRGB"), or a
  // clip whose image the host cannot give.
  std::string claimedDepth;
  std::string claimedComponents;
  bool sourceMissing = false;
  bool outputMissing = false;
};

struct RenderResult {
  int status = 0;                       // what the render action returned
  double actionMs = 0.0;                // the render action's wall time
  Frame window;                         // the render window's pixels, from the top
  std::vector<std::string> violations;  // what the plug-in did that it must not
};

struct ParamInfo {
  std::string name;
  std::string type;   // "OfxParamTypeInteger", ...
  std::string label;
  std::string hint;
  std::vector<std::string> options;  // a choice's entries
  std::vector<double> defaults;
  std::vector<double> minimums;
  std::vector<double> maximums;
  std::vector<double> displayMinimums;
  std::vector<double> displayMaximums;
  bool animates = false;
};

struct ClipInfo {
  std::string name;
  std::vector<std::string> components;
  bool tiles = false;
  bool optional = false;
};

struct PluginInfo {
  std::string id;
  int versionMajor = 0;
  int versionMinor = 0;
  std::string versionLabel;
  std::string label;
  std::string grouping;
  std::string binary;  // the file the plug-in was loaded from
  std::vector<std::string> contexts;
  std::vector<std::string> depths;
  bool tiles = false;
  bool multiResolution = false;
  bool multipleClipDepths = false;
  bool hostFrameThreading = false;
  std::string threadSafety;
  std::vector<ClipInfo> clips;     // in the context asked for
  std::vector<ParamInfo> params;   // in the order described
};

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Effect;

// The host: one per process (HostSupport keeps one plug-in cache). Looks
// in the given folders, then OFX_PLUGIN_PATH, then the standard folder; a
// plug-in found in more than one takes the first copy, as hosts do.
class Session {
 public:
  explicit Session(const std::vector<std::string> &folders, unsigned threads = 0);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Every plug-in found, copies included, in the order looked in.
  struct Found {
    std::string id;
    std::string binary;
  };
  std::vector<Found> plugins() const;
  // Each identifier once.
  std::vector<std::string> pluginIds() const;
  // The plug-in's description and that of the context (its clips and
  // parameters). Throws Error when there is no such plug-in or context.
  PluginInfo describe(const std::string &id, const std::string &context);
  // A new instance in the context, created (create-instance action called).
  std::unique_ptr<Effect> instantiate(const std::string &id, const std::string &context);

  unsigned threads() const;
  void setThreads(unsigned threads);  // 0: the processors
  // The most threads any call of the multithread suite has asked for.
  unsigned widestSplit() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// One instance of an effect. Different instances may render at the same
// time on different threads; one instance renders one frame at a time.
class Effect {
 public:
  ~Effect();
  Effect(const Effect &) = delete;
  Effect &operator=(const Effect &) = delete;

  // Sets a parameter from text: an integer, a number, a choice's entry by
  // name or index, a boolean as 0/1/true/false. Throws Error naming the
  // parameter for an unknown name, bad text or a value out of its range.
  void setParam(const std::string &name, const std::string &text);
  // Renders the frame at time 0 through the render action.
  RenderResult render(const Frame &source, const RenderSettings &settings);
  // The floor under a render of the whole frame: the same memory prepared
  // as render() prepares it, then the host's threads, as many as a render
  // asks for, copying the source's rows to the output's in the pieces the
  // bundle takes. Returns the copy's wall time in ms.
  double copyFloorMs(const Frame &source);

  struct State;
  explicit Effect(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// A 64-bit FNV-1a digest of a frame's size, depth and bytes, as 16 hex digits.
std::string Digest(const Frame &frame);

}  // namespace pelvor::ofxhost
