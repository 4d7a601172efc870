// pelvor-e2e: loads the plug-in module as a host does, drives a whole
// instance through the host model (global setup, about, parameter setup,
// sequence setup, parameter changes, frames of every depth and both modes,
// sequence setdown) and digests every rendered frame.
//
//   pelvor-e2e <module> [--write <digests>] [--compare <digests>] [--threads N]
//
// The native build writes the digests; the 32-bit Windows build, run under
// wine, compares its own frames with them bit for bit. Prints one line per
// check and closes with "N passed, N failed"; exits 1 on any failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "entry/effect_info.h"
#include "hostmodel/host.h"
#include "hostmodel/plugin_module.h"
#include "params/param_ids.h"
#include "render/pre_render_data.h"
#include "tools/e2e/digest.h"
#include "tools/e2e/frame_cases.h"
#include "tools/e2e/module_resources.h"
#include "tools/e2e/tally.h"

namespace pelvor::e2e {
namespace {

using hostmodel::Host;
using hostmodel::World;

// Filled in by ParseOptions. An empty path means that step (write or compare) is skipped; two
// render threads are used unless --threads says otherwise.
struct Options {
  std::string module;
  std::string writePath;
  std::string comparePath;
  int threads = 2;
};

// Options may come in any order around the one positional module path. A second positional, an
// unknown option, or an option that is last and has no value makes parsing fail. A repeated option
// keeps its last value.
bool ParseOptions(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--write" && hasValue) {
      o.writePath = argv[++i];
    } else if (arg == "--compare" && hasValue) {
      o.comparePath = argv[++i];
    } else if (arg == "--threads" && hasValue) {
      o.threads = std::atoi(argv[++i]);
    } else if (o.module.empty() && !arg.starts_with("--")) {
      o.module = arg;
    } else {
      return false;
    }
  }
  // atoi returns 0 for text that is not a number, so such a --threads value is rejected here too.
  return !o.module.empty() && o.threads >= 1;
}

std::string Code(PfErr e) { return "result " + std::to_string(e); }

// The fields of the record the pre-render pass left, padding left out.
std::string PreRenderDigest(const std::vector<unsigned char> &block) {
  // A block shorter than the record gives the word "short" in place of a hash, so the comparison
  // still has a value to report.
  if (block.size() < sizeof(PreRenderData)) return "short";
  PreRenderData d;
  // The record is copied into a local rather than cast in place, so it is read with its own
  // alignment wherever the byte block starts.
  std::memcpy(&d, block.data(), sizeof d);
  Fnv1a64 h;
  // Hashing field by field keeps padding bytes out of the digest, because their contents are not
  // defined; this lets two builds with different layouts agree.
  h.Add(&d.downsampleX, sizeof d.downsampleX);
  const std::int32_t fields[] = {d.mode,         d.cyanBlack,    d.cyanWhite,
                                 d.magentaBlack, d.magentaWhite, d.yellowBlack,
                                 d.yellowWhite,  d.keyBlack,     d.keyWhite};
  h.Add(fields, sizeof fields);
  return Hex64(h.Value());
}

// Makes the set-up calls in the order a host makes them. Every step runs even after an earlier one
// fails, so a single run reports every failure.
void SetUpInstance(Host &host, Tally &t) {
  OutData &out = host.outData();
  PfErr e = host.globalSetup();
  t.Check("global setup", e == ErrNone, Code(e));
  t.Check("version word announced", out.version == kVersionWord, std::to_string(out.version));
  t.Check("out-flags announced",
          (out.outFlags & kOutFlags) == kOutFlags && (out.outFlags2 & kOutFlags2) == kOutFlags2);
  t.Check("registered as \"Error!\"", host.registrations().size() == 1 &&
                                          host.registrations()[0].name == kRegistrationName);

  const std::string about = std::string(kEffectName) + ", v1.0\r" + kEffectDescription;
  e = host.about();
  t.Check("about", e == ErrNone && about == out.returnMsg, Code(e));
  // The general request must hand back the same text it was given, in returnMsg.
  e = host.generalRequest("abc");
  t.Check("general request", e == ErrNone && std::string(out.returnMsg) == "abc", Code(e));

  e = host.paramsSetup();
  t.Check("parameter setup", e == ErrNone && out.numParams == ParamCount &&
                                 host.params().count() == ParamCount,
          Code(e) + ", " + std::to_string(host.params().count()) + " parameters");
  e = host.sequenceSetup();
  t.Check("sequence setup", e == ErrNone && host.sequenceData() != nullptr, Code(e));
  // Resetup must leave sequence data in place, just as sequence setup did.
  e = host.sequenceResetup();
  t.Check("sequence resetup", e == ErrNone && host.sequenceData() != nullptr, Code(e));
  e = host.updateParamsUi();
  t.Check("update parameters UI", e == ErrNone, Code(e));
}

// Sets the nine values as a user would, then tells the plug-in.
bool ChangeParameters(Host &host, const FrameCase &c) {
  // The nine parameters are consecutive from ParamMode: first the mode, then the eight levels in
  // FrameCase order.
  const std::int32_t values[] = {c.mode,      c.levels[0], c.levels[1], c.levels[2], c.levels[3],
                                 c.levels[4], c.levels[5], c.levels[6], c.levels[7]};
  bool ok = true;
  for (std::int32_t i = 0; i < 9; ++i) {
    const std::int32_t index = ParamMode + i;
    if (c.time == 0) {
      // ok is placed after the call, so every setValue still runs once one of them has failed.
      ok = host.params().setValue(index, values[i]) && ok;
    } else {
      // The all-times value is a decoy; only the keyed one may be used.
      ok = host.params().setValue(index, index == ParamMode ? 3 - c.mode : 255 - values[i]) && ok;
      ok = host.params().setValueAt(index, c.time, values[i]) && ok;
    }
  }
  host.setTime(c.time);
  return host.userChangedParam() == ErrNone && ok;
}

// The rectangle is half-open: left and top are inside, right and bottom are outside.
bool Inside(const LRect &r, std::int32_t x, std::int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

std::size_t PixelBytes(const World &w) { return static_cast<std::size_t>(hostmodel::pixelSize(w.depth())); }

const unsigned char *PixelAt(const World &w, std::int32_t x, std::int32_t y) {
  return w.bytes() + w.offsetOf(x, y, PixelBytes(w));
}

// Output pixels outside the extent hint keep the bytes the host put there.
bool OutsideExtentUntouched(const World &out) {
  // Every pixel of the view outside the extent hint must still hold, in every byte, the 0x5a fill
  // that RenderCase writes before rendering.
  const EffectWorld &v = out.view();
  for (std::int32_t y = 0; y < v.height; ++y)
    for (std::int32_t x = 0; x < v.width; ++x) {
      if (Inside(v.extentHint, x, y)) continue;
      const unsigned char *p = PixelAt(out, x, y);
      for (std::size_t i = 0; i < PixelBytes(out); ++i)
        if (p[i] != 0x5a) return false;
    }
  return true;
}

// Threshold writes either the input pixel itself or a pixel of all-zero bits.
bool KeptOrCleared(const World &in, const World &out) {
  const EffectWorld &v = out.view();
  const std::size_t n = PixelBytes(out);
  // Only pixels inside the extent hint are looked at. The comparison is by bytes, so a float -0.0
  // does not count as cleared, and counts as kept only if the input also held -0.0.
  for (std::int32_t y = v.extentHint.top; y < v.extentHint.bottom; ++y)
    for (std::int32_t x = v.extentHint.left; x < v.extentHint.right; ++x) {
      const unsigned char *o = PixelAt(out, x, y);
      const bool kept = std::memcmp(o, PixelAt(in, x, y), n) == 0;
      const bool cleared = std::all_of(o, o + n, [](unsigned char b) { return b == 0; });
      if (!kept && !cleared) return false;
    }
  return true;
}

void RenderCase(Host &host, const FrameCase &c, Digests &digests, Tally &t) {
  const std::int32_t rowBytes = c.width * hostmodel::pixelSize(c.depth) + c.rowPadding;
  // Input and output use the same stride, so any row padding is the same in both worlds.
  World in(c.depth, c.width, c.height, rowBytes);
  World out(c.depth, c.width, c.height, rowBytes);
  FillInput(in, c);
  std::memset(out.bytes(), 0x5a, out.byteSize());  // what lies outside the extent stays so
  // This leaves a border of 5 columns on the left, 7 on the right, 3 rows at the top and 4 at the
  // bottom. For the 64×40 case the extent is x 5 to 56 and y 3 to 35.
  if (c.partialExtent) out.view().extentHint = LRect{5, 3, c.width - 7, c.height - 4};

  // Each case sets its own values on the same instance before it renders, so no case depends on
  // values left by the case before it.
  const bool changed = ChangeParameters(host, c);
  const PfErr e = host.renderFrame(in, out);
  t.Check("render " + c.name, changed && e == ErrNone, Code(e));
  t.Check("outside the extent untouched " + c.name, OutsideExtentUntouched(out));
  // The keep-or-clear check applies only to Threshold cases, mode 2.
  if (c.mode == 2) t.Check("threshold keeps or clears each pixel " + c.name, KeptOrCleared(in, out));
  // Each case adds two digests keyed by its name, so case names must be unique or later cases
  // overwrite earlier ones.
  digests[c.name + ".pixels"] = Hex64(PixelDigest(out));
  digests[c.name + ".prerender"] = PreRenderDigest(host.lastFrame().preRenderBytes);
}

int Run(const Options &o) {
  Tally t;
  hostmodel::PluginModule module(o.module);
  // Nothing else can run without a loaded module, so the tally closes at once and its failure
  // count sets the exit status.
  if (!t.Check("load module", module.loaded(), module.loaded() ? o.module : module.error()))
    return t.Finish();
  CheckModuleResources(o.module, module.entryPoint(), t);

  Digests digests;
  {
    // The host lives in its own block so it is destroyed before the digest file is written or
    // read; the module, declared earlier, outlives it.
    Host host(module.entryPoint());
    host.setThreads(o.threads);
    SetUpInstance(host, t);
    for (const FrameCase &c : FrameCases()) RenderCase(host, c, digests, t);
    t.Check("sequence setdown", host.sequenceSetdown() == ErrNone);
    // shutdown comes before leaks(), so the balance counts whatever is still held after the
    // instance's last call.
    host.shutdown();
    const hostmodel::LedgerBalance balance = host.leaks();
    t.Check("nothing left behind", balance.clean(), balance.clean() ? "" : balance.describe());
  }

  if (!o.writePath.empty())
    t.Check("digests written", WriteDigests(o.writePath, digests),
            std::to_string(digests.size()) + " to " + o.writePath);
  if (!o.comparePath.empty()) {
    const auto expected = ReadDigests(o.comparePath);
    if (t.Check("digests read", expected.has_value(), o.comparePath)) {
      // Only names this run produced are compared one by one. A name that is in the file but
      // missing from this run shows up only in the size check below.
      for (const auto &[name, hex] : digests) {
        const auto it = expected->find(name);
        const std::string want = it == expected->end() ? "missing" : it->second;
        t.Check("bit-identical " + name, want == hex, hex + (want == hex ? "" : ", want " + want));
      }
      t.Check("same set of digests", expected->size() == digests.size(),
              std::to_string(expected->size()) + " expected, " + std::to_string(digests.size()) +
                  " made");
    }
  }
  return t.Finish();
}

}  // namespace
}  // namespace pelvor::e2e

int main(int argc, char **argv) {
  pelvor::e2e::Options options;
  if (!pelvor::e2e::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: pelvor-e2e <module> [--write <digests>] [--compare <digests>] "
                 "[--threads N]\n");
    // Usage errors exit with 2, which is distinct from the 1 that Tally::Finish returns when a
    // check fails.
    return 2;
  }
  return pelvor::e2e::Run(options);
}
