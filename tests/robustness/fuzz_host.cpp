// Fuzz target: a session of host commands against the plug-in, read from the
// fuzzer's bytes. The bytes choose the commands, the host calls to fail and
// how, the parameter values, host times, and the worlds of each frame (depth,
// geometry, extent hint, claimed pixel format and the pixels themselves).
//
// After every command the session is checked, and the process aborts when:
//   - the result is not one the plug-in or the injected faults can give;
//   - anything is left open that the host did not keep itself (host_kept.h),
//     or the host model saw a misuse that the host's own state does not explain;
//   - a frame rendered without faults reports success but its pixels are not
//     the pixel function's, or its record does not hold the parameter values.
// Worlds stay tiny and a session has at most a few dozen commands.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/pelvor_host.h"
#include "host_kept.h"
#include "hostmodel/host.h"
#include "render/pixel_ops.h"
#include "tests/plugin/direct_pixel.h"

extern "C" PfErr PELVOR_CALL EntryPointFunc(PfCmd cmd, InData *in, OutData *out, ParamDef *params[],
                                            EffectWorld *output, void *extra);

namespace pelvor::robust {
namespace {

using test::Direct;

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;
using hostmodel::PixelDepth;
using hostmodel::World;

constexpr int kMaxCommands = 40;
const PfErr kCodes[] = {
    1,  ErrOutOfMemory, 77,     ErrWorldGeometry, ErrInternalStructDamaged, ErrBadCallbackParam,
    -1, INT_MIN,        INT_MAX};
const int32_t kValues[] = {0, 1, 2, 128, 255, 256, -1, INT_MIN, INT_MAX};
const char *const kFunctions[] = {"",
                                  "acquireSuite",
                                  "releaseSuite",
                                  "newHandle",
                                  "lockHandle",
                                  "getSize",
                                  "utilNewHandle",
                                  "registerWithHost",
                                  "getNewEffectForEffect",
                                  "disposeEffect",
                                  "captureParamState",
                                  "compareParamState",
                                  "checkoutParam",
                                  "checkinParam",
                                  "addParam",
                                  "checkoutLayer",
                                  "checkoutLayerPixels",
                                  "checkinLayerPixels",
                                  "checkoutOutput",
                                  "getPixelFormat",
                                  "iterate"};

// The fuzzer's bytes, read front to back; zeros once they run out.
class Bytes {
 public:
  Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | Byte();
    return w;
  }
  int32_t Int() { return static_cast<int32_t>(Word()); }
  template <typename T, size_t N>
  const T &Pick(const T (&table)[N]) {
    return table[Byte() % N];
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// PELVOR_FUZZ_TRACE=1 prints every command and result, to follow a saved input.
bool Tracing() {
  static const bool tracing = std::getenv("PELVOR_FUZZ_TRACE") != nullptr;
  return tracing;
}

[[noreturn]] void Fail(int command, const std::string &why) {
  std::fprintf(stderr, "fuzz_host: command %d: %s\n", command, why.c_str());
  std::abort();
}


class Session {
 public:
  explicit Session(Bytes &bytes) : bytes_(bytes) {}

  void Run() {
    for (command_ = 0; command_ < kMaxCommands && !bytes_.Empty(); ++command_) {
      Step();
      Check();
    }
    host_.faults().clear();
    Setdown();
    host_.shutdown();
    Check();
  }

 private:
  void Step() {
    const int op = bytes_.Byte() % 16;
    if (Tracing()) std::fprintf(stderr, "command %d: op %d\n", command_, op);
    switch (op) {
      case 0:
        // A host sends global setup once; a second would drop the first record.
        if (host_.globalData() == nullptr) Expect(host_.globalSetup());
        break;
      case 1: Expect(host_.paramsSetup()); break;
      case 2: Expect(host_.sequenceSetup()); break;
      case 3: Expect(host_.sequenceResetup()); break;
      case 4: Setdown(); break;
      case 5: Expect(host_.userChangedParam()); break;
      case 6: Expect(host_.updateParamsUi()); break;
      case 7: Expect(host_.about()); break;
      case 8: General(); break;
      case 9: {
        const int32_t index = 1 + bytes_.Byte() % 9;
        const uint8_t how = bytes_.Byte();
        host_.params().setValue(index, how < 128 ? kValues[how % 9] : bytes_.Int());
        break;
      }
      case 10: AddFault(); break;
      case 11: host_.faults().clear(); break;
      case 12: Frame(); break;
      case 13:
        host_.setTime(bytes_.Int(), bytes_.Int(), bytes_.Word());
        host_.setDownsample(bytes_.Int(), bytes_.Byte() % 4);
        break;
      case 14: {
        const PfCmd unhandled[] = {2, 3, 7, 11, 25, 0xFFFFFFFFu};
        if (host_.call(bytes_.Pick(unhandled)) != ErrNone) Fail(command_, "unhandled selector");
        break;
      }
      case 15: BrokenRecords(); break;
    }
  }

  // One command with a record the host should have filled left out.
  void BrokenRecords() {
    const uint8_t which = bytes_.Byte();
    host_.setInDataHook([which](InData &in) {
      switch (which % 3) {
        case 0: in.basicSuite = nullptr; break;
        case 1: in.utils = nullptr; break;
        default: in.globalData = nullptr; break;
      }
    });
    const PfCmd cmds[] = {CmdAbout, CmdParamsSetup, CmdSequenceResetup, CmdUserChangedParam,
                          CmdCompletelyGeneral};
    const PfCmd cmd = bytes_.Pick(cmds);
    if (cmd == CmdCompletelyGeneral) {
      Expect(host_.generalRequest("text"));
    } else {
      Expect(host_.call(cmd));
    }
    if (bytes_.Byte() % 2 == 0) Setdown();
    host_.setInDataHook(nullptr);
  }

  void General() {
    const size_t length = static_cast<size_t>(bytes_.Byte()) * 3;
    std::string text(length, 'a');
    for (char &c : text) c = static_cast<char>(1 + bytes_.Byte() % 255);
    Expect(host_.generalRequest(text.c_str()));
    if (std::strncmp(host_.outData().returnMsg, text.c_str(), 255) != 0 ||
        std::strlen(host_.outData().returnMsg) != std::min<size_t>(length, 255)) {
      if (host_.faults().empty()) Fail(command_, "general request text");
    }
  }

  // The host forgets the record after selector 8; one that is still alive
  // then is the host's to lose, not the plug-in's.
  void Setdown() {
    const HostHandle record = host_.sequenceData();
    Expect(host_.sequenceSetdown());
    if (record != nullptr && host_.handles().status(record) == hostmodel::HandleStatus::Live) {
      ++droppedRecords_;
    }
  }

  // One rule at a time, so that every injected call's fault kind is known.
  void AddFault() {
    host_.faults().clear();
    const std::string function = bytes_.Pick(kFunctions);
    const uint64_t nth = 1 + bytes_.Byte() % 8;
    const uint8_t kind = bytes_.Byte();
    const PfErr code = bytes_.Pick(kCodes);
    Fault fault = Fault::error(code);
    switch (kind % 4) {
      case 1: fault = Fault::nullResult(); break;
      case 2: fault = Fault::errorDelivering(code); break;
      case 3: fault = Fault::badFormat(kind < 128 ? PixelFormatBad : bytes_.Int()); break;
      default: break;
    }
    FaultRule rule = function.empty() ? FaultRule::atCall(nth, fault)
                                      : FaultRule::atCallOf(function, nth, fault);
    if (kind & 0x10) rule.andLater();
    segments_.push_back({host_.ledger().size(), fault.kind});
    if (fault.kind == Fault::Kind::NullResult && function == "registerWithHost") {
      unregisteredId_ = true;
    }
    if (fault.kind == Fault::Kind::NullResult && function.empty()) unregisteredId_ = true;
    host_.faults().add(rule);
  }

  // ---------------------------------------------------------------- frames

  void Frame() {
    const PixelDepth depth = static_cast<PixelDepth>(bytes_.Byte() % 3);
    const int32_t px = hostmodel::pixelSize(depth);
    const int32_t inW = bytes_.Byte() % 6;
    const int32_t inH = bytes_.Byte() % 5;
    const uint8_t shape = bytes_.Byte();
    const int32_t outW = std::max(0, inW + (shape % 3) - 1);
    const int32_t outH = (shape & 0x08) != 0 ? inH + 1 : inH;
    World in(depth, inW, inH, RowBytes(inW, px, bytes_.Byte()));
    World out(depth, outW, outH, RowBytes(outW, px, bytes_.Byte()));
    FillPixels(in);
    Oddities(in, out);
    const bool clean = host_.faults().empty() && host_.params().count() >= 10;
    const PfErr result = host_.renderFrame(in, out);
    Expect(result);
    if (clean && result == ErrNone && in.view().format == hostmodel::formatOf(depth)) {
      VerifyFrame(in, out, depth);
      if (Tracing()) std::fprintf(stderr, "  frame verified\n");
    }
  }

  // Row bytes: exact, padded, one byte over (unaligned rows) or one pixel short.
  static int32_t RowBytes(int32_t width, int32_t px, uint8_t how) {
    switch (how % 5) {
      case 1: return width * px + px;
      case 2: return width * px + 1;
      case 3: return width > 0 ? (width - 1) * px : -1;
      case 4: return width * px + 3 * px;
      default: return -1;
    }
  }

  // Sometimes the views claim what their buffers do not hold.
  void Oddities(World &in, World &out) {
    const uint8_t odd = bytes_.Byte();
    if (odd & 0x01) {
      out.view().extentHint =
          LRect{static_cast<int8_t>(bytes_.Byte()), static_cast<int8_t>(bytes_.Byte()),
                static_cast<int8_t>(bytes_.Byte()), static_cast<int8_t>(bytes_.Byte())};
    }
    if (odd & 0x02) {
      const PixelFormat formats[] = {PixelFormatArgb, PixelFormatAe16, PixelFormatAe32,
                                     PixelFormatBad, 0};
      in.view().format = bytes_.Pick(formats);
    }
    if (odd & 0x04) {
      const int32_t rows[] = {INT_MAX, INT_MIN, -1, 0, 1 << 20};
      ((odd & 0x08) != 0 ? in : out).view().rowBytes = bytes_.Pick(rows);
    }
    if (odd & 0x10) {
      const int32_t sizes[] = {INT_MAX, INT_MIN, -1, 0, 1 << 16};
      EffectWorld &v = ((odd & 0x20) != 0 ? in : out).view();
      ((odd & 0x40) != 0 ? v.width : v.height) = bytes_.Pick(sizes);
    }
  }

  void FillPixels(World &w) {
    const EffectWorld &v = w.view();
    const auto px = static_cast<size_t>(hostmodel::pixelSize(w.depth()));
    for (int32_t y = 0; y < v.height; ++y) {
      for (int32_t x = 0; x < v.width; ++x) {
        if (!w.holds(x, y, px)) continue;  // rows shorter than the width
        switch (w.depth()) {
          case PixelDepth::Eight: {
            const uint32_t p = bytes_.Word();
            w.write(x, y, Pixel8{uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            break;
          }
          case PixelDepth::Sixteen: {
            const uint32_t a = bytes_.Word(), b = bytes_.Word();
            w.write(x, y, Pixel16{uint16_t(a >> 16), uint16_t(a), uint16_t(b >> 16), uint16_t(b)});
            break;
          }
          case PixelDepth::Float: {
            PixelFloat p{};
            float *channels[] = {&p.alpha, &p.red, &p.green, &p.blue};
            for (float *c : channels) {
              const uint32_t bits = bytes_.Word();
              std::memcpy(c, &bits, sizeof bits);
            }
            w.write(x, y, p);
            break;
          }
        }
      }
    }
  }

  // The record holds the parameter values; every pixel of the clipped
  // extent is the pixel function's.
  void VerifyFrame(const World &in, const World &out, PixelDepth depth) {
    const auto &bytes = host_.lastFrame().preRenderBytes;
    if (bytes.size() != sizeof(PreRenderData)) Fail(command_, "record size");
    PreRenderData r{};
    std::memcpy(&r, bytes.data(), sizeof r);
    const int32_t stored[] = {r.mode,         r.cyanBlack,    r.cyanWhite,
                              r.magentaBlack, r.magentaWhite, r.yellowBlack,
                              r.yellowWhite,  r.keyBlack,     r.keyWhite};
    for (int32_t i = 0; i < 9; ++i) {
      if (host_.params().valueAt(1 + i, host_.inData().currentTime) != stored[i]) {
        Fail(command_, "record value " + std::to_string(i + 1));
      }
    }
    const EffectWorld &iv = in.view();
    const EffectWorld &ov = out.view();
    const LRect &a = ov.extentHint;
    const int32_t right = std::min({a.right, iv.width, ov.width});
    const int32_t bottom = std::min({a.bottom, iv.height, ov.height});
    for (int32_t y = std::max(a.top, 0); y < bottom; ++y) {
      for (int32_t x = std::max(a.left, 0); x < right; ++x) {
        bool same = true;
        switch (depth) {
          case PixelDepth::Eight: same = SamePixel<Pixel8>(in, out, x, y, r); break;
          case PixelDepth::Sixteen: same = SamePixel<Pixel16>(in, out, x, y, r); break;
          case PixelDepth::Float: same = SamePixel<PixelFloat>(in, out, x, y, r); break;
        }
        if (!same) Fail(command_, "pixel " + std::to_string(x) + "," + std::to_string(y));
      }
    }
  }

  template <typename P>
  static bool SamePixel(const World &in, const World &out, int32_t x, int32_t y,
                        const PreRenderData &r) {
    const P want = Direct(r, in.read<P>(x, y));
    const P got = out.read<P>(x, y);
    return std::memcmp(&want, &got, sizeof(P)) == 0;
  }

  // ---------------------------------------------------------------- checks

  void Expect(PfErr result) {
    if (Tracing()) std::fprintf(stderr, "  result %d\n", result);
    if (result == ErrNone || result == ErrOutOfMemory || result == ErrWorldGeometry ||
        result == ErrInternalStructDamaged || result == ErrBadCallbackParam) {
      return;
    }
    for (PfErr code : kCodes) {
      if (result == code && !segments_.empty()) return;
    }
    Fail(command_, "result " + std::to_string(result));
  }

  // Violations that the host's own state explains, judged when they occur.
  bool HostCaused(const std::string &v) {
    const std::string missing = "checkoutParam: no parameter at index ";
    if (v.rfind(missing, 0) == 0) {
      return std::atoi(v.c_str() + missing.size()) >= host_.params().count();
    }
    return unregisteredId_ && v.rfind("getNewEffectForEffect: plug-in id ", 0) == 0;
  }

  // Adds the injected calls since the last check to what the host keeps,
  // each with the kind of the rule that was in force when it was made.
  void Check() {
    const size_t seen = checkedCalls_;
    const auto fresh = host_.ledger().matching(
        [seen](const hostmodel::LedgerEntry &e) { return e.position > seen && e.injected; });
    checkedCalls_ = host_.ledger().size();
    for (const auto &entry : fresh) {
      const Segment *in = nullptr;
      for (const Segment &s : segments_) {
        if (s.from < entry.position) in = &s;
      }
      if (in != nullptr) kept_.Add(entry, in->kind);
    }
    HostKept kept = kept_;
    kept.handles = droppedRecords_;
    hostmodel::LedgerBalance balance = host_.leaks();
    for (size_t i = violationsSeen_; i < balance.violations.size(); ++i) {
      if (HostCaused(balance.violations[i])) explained_.push_back(balance.violations[i]);
    }
    violationsSeen_ = balance.violations.size();
    std::vector<std::string> own = balance.violations;
    for (const std::string &v : explained_) {
      own.erase(std::find(own.begin(), own.end(), v));
    }
    balance.violations = own;
    const std::string why = CompareLeftovers(balance, kept);
    if (!why.empty()) Fail(command_, why);
  }

  struct Segment {
    size_t from;
    Fault::Kind kind;
  };

  Bytes &bytes_;
  Host host_{&EntryPointFunc};
  int command_ = 0;
  std::vector<Segment> segments_;
  HostKept kept_;
  size_t checkedCalls_ = 0;
  size_t droppedRecords_ = 0;
  size_t violationsSeen_ = 0;
  std::vector<std::string> explained_;
  bool unregisteredId_ = false;
};

}  // namespace
}  // namespace pelvor::robust

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pelvor::robust::Bytes bytes(data, size);
  pelvor::robust::Session session(bytes);
  session.Run();
  return 0;
}
