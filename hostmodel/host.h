// Host: an in-process effect host that drives a plug-in's EntryPointFunc the
// way a compositing application does, and records everything it is asked.
//
//   Host host(&EntryPointFunc);               // or PluginModule(path).entryPoint()
//   ASSERT_EQ(host.globalSetup(), ErrNone);
//   ASSERT_EQ(host.paramsSetup(), ErrNone);
//   ASSERT_EQ(host.sequenceSetup(), ErrNone);
//   host.params().setValue(1, 2);             // Mode: Threshold
//   World in(PixelDepth::Eight, 64, 32), out(PixelDepth::Eight, 64, 32);
//   EXPECT_EQ(host.renderFrame(in, out), ErrNone);
//   host.sequenceSetdown();
//   host.shutdown();                          // disposes what the host holds
//   LedgerBalance b = host.leaks();
//   EXPECT_TRUE(b.suitesNotReleased.empty()) << b.describe();
//
// Between calls the host carries the instance state as a host does: the
// globalData and sequenceData handles the plug-in left in OutData come back
// in InData on later calls (OutData starts each call zeroed except for those
// two fields, which hold the current handles). After selector 8 the host
// forgets its sequence handle. A handle left in OutData that is not a live
// handle is a violation, and the host drops it.
//
// The callback tables are plain C functions; they work on the active Host:
// the one whose call() is running, or one made active with activate(), or
// else the most recently constructed Host alive. One thread drives a Host;
// the iteration suites use the host's own thread pool (setThreads).
#pragma once

#include "host/pelvor_host.h"
#include "hostmodel/faults.h"
#include "hostmodel/handles.h"
#include "hostmodel/iterate.h"
#include "hostmodel/ledger.h"
#include "hostmodel/params.h"
#include "hostmodel/render_records.h"
#include "hostmodel/suites.h"
#include "hostmodel/worlds.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelvor::hostmodel {

struct HostState;

// One registerWithHost.
struct Registration {
  std::string name;
  std::int32_t pluginId = 0;
  bool nullGlobalRef = true;
};

// What an instance left behind. Handles the host holds (global, sequence,
// pending PreRenderData) are not leaks.
struct LedgerBalance {
  std::vector<std::string> suitesNotReleased;     // "PF Handle Suite,1 open 1"
  std::vector<std::string> handlesLeaked;         // "h3 (16 bytes, utilNewHandle, locked 0)"
  std::vector<std::string> paramCheckouts;        // "index 4 at time 0"
  std::vector<std::string> layerPixelCheckouts;   // "checkout id 0 open 1"
  std::vector<std::string> effectObjects;         // "e1"
  std::vector<std::string> violations;            // from the ledger
  bool clean() const;
  std::string describe() const;
};

// Keeps a Host active while it lives; see Host::activate.
class HostActivation {
 public:
  explicit HostActivation(HostState *state);
  ~HostActivation();
  HostActivation(const HostActivation &) = delete;
  HostActivation &operator=(const HostActivation &) = delete;

 private:
  HostState *state_;
};

class Host {
 public:
  explicit Host(EntryPointFuncPtr entry);
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // The parts, to look at and to set up.
  Ledger &ledger();
  FaultPlan &faults();
  HandleRegistry &handles();
  SuiteRegistry &suites();
  ParamStore &params();
  void setThreads(int threads);  // iteration threads; 1 (the default) runs inline
  int threads() const;

  // InData contents and hooks. Hooks run after the host filled the record.
  EffectRef effectRef() const;
  void setTime(std::int32_t time, std::int32_t timeStep = 1, std::uint32_t timeScale = 30);
  void setDownsample(std::int32_t numerator, std::uint32_t denominator);
  void setInDataHook(std::function<void(InData &)> hook);
  void setOutDataHook(std::function<void(OutData &)> hook);
  // Another destination the text writers may fill, with its capacity in bytes.
  void registerTextBuffer(const char *dest, std::size_t capacity);
  InData &prepareInData();    // fills the host's InData as for a call and returns it
  OutData &prepareOutData();  // likewise OutData
  InData &inData();           // as last prepared
  OutData &outData();
  [[nodiscard]] HostActivation activate();

  // The instance handles the host holds.
  HostHandle globalData() const;
  HostHandle sequenceData() const;
  void setGlobalData(HostHandle h);
  void setSequenceData(HostHandle h);
  std::vector<HostHandle> pendingPreRenderData() const;

  // Commands. call() prepares both records, runs the selector and takes the
  // handles back; selector 23's extra must be a PreRenderExtra.
  PfErr call(PfCmd cmd, void *extra = nullptr, EffectWorld *output = nullptr);
  PfErr about();
  PfErr globalSetup();
  PfErr globalSetdown();
  PfErr paramsSetup();
  PfErr sequenceSetup();
  PfErr sequenceResetup();
  PfErr sequenceSetdown();
  PfErr userChangedParam();
  PfErr updateParamsUi();
  PfErr generalRequest(const char *text);

  // Frames. renderFrame runs selector 23 and, when it succeeded, 24, and
  // returns the first error; it disposes the PreRenderData handle afterwards.
  void setLayers(World *input, World *output);
  void preCheckoutLayer(std::int32_t checkoutId = 0);  // as if pre-render had checked it out
  PfErr renderFrame(World &input, World &output, const FrameOptions &options = {});
  const FrameRecord &lastFrame() const;
  std::vector<LayerCheckout> layerCheckouts() const;
  std::map<std::int32_t, int> openPixelCheckouts() const;
  std::vector<IterateRecord> iterations() const;
  void releasePreRenderData();

  std::vector<Registration> registrations() const;
  std::size_t effectObjectsAlive() const;

  LedgerBalance leaks() const;
  // Disposes what the host holds (global, sequence and pending PreRenderData handles).
  void shutdown();

 private:
  HostHandle adoptHandle(const char *field, HostHandle h);
  void adopt(PfCmd cmd, void *extra);

  EntryPointFuncPtr entry_;
  std::unique_ptr<HostState> state_;
  InData in_{};
  OutData out_{};
  std::function<void(InData &)> inHook_;
  std::function<void(OutData &)> outHook_;
  std::int32_t time_ = 0;
  std::int32_t timeStep_ = 1;
  std::uint32_t timeScale_ = 30;
  std::int32_t downsampleNum_ = 1;
  std::uint32_t downsampleDen_ = 1;
  HostHandle global_ = nullptr;
  HostHandle sequence_ = nullptr;
  std::vector<HostHandle> pendingPreRender_;
  std::vector<ParamDef> paramCopies_;
  std::vector<ParamDef *> paramPointers_;
  FrameRecord lastFrame_;
};

}  // namespace pelvor::hostmodel
