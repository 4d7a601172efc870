// The effect as an OpenFX image effect, net.pelvor.LevelsCMYK: one plug-in
// in the filter and general contexts, RGBA at 8-bit, 16-bit and float, tiles
// and any render scale, threaded over the host's multithread suite.
//
// The module exports OfxGetNumberOfPlugins and OfxGetPlugin and nothing
// else. The host pointer is kept from setHost and the suites from the load
// action until unload; renders only read them, so any number may run at
// once. Bad input gets defined behaviour: a null action, handle or property
// set, a missing host or a suite without a function the plug-in calls fails
// the action and is never followed.
#include <cstring>

#include "ofx/ofx_params.h"
#include "ofx/ofx_render.h"
#include "ofx/ofx_suites.h"

// ofxCore.h declares both entry points with OfxExport, which exports them
// from a DLL; elsewhere the module's default visibility is hidden.
#if defined(_WIN32)
#define PELVOR_OFX_EXPORT extern "C"
#else
#define PELVOR_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace pelvor::ofx {
namespace {

OfxHost *gHost = nullptr;
Suites gSuites;

constexpr const char *Description =
    "CMYK levels and threshold. Each pixel is split into alpha and cyan, magenta, yellow "
    "and key (black) inks. Levels maps each ink's black level to no ink and its white "
    "level to full ink and puts the pixel back together with its alpha; Threshold keeps a "
    "pixel whose four inks all lie inside their black..white windows and makes every other "
    "pixel transparent black.";

// Whether every suite is there with every function the plug-in calls.
bool Complete(const Suites &s) {
  const OfxPropertySuiteV1 *p = s.property;
  const OfxImageEffectSuiteV1 *e = s.effect;
  const OfxParameterSuiteV1 *r = s.param;
  const OfxMultiThreadSuiteV1 *t = s.thread;
  return p != nullptr && p->propSetString != nullptr && p->propSetInt != nullptr &&
         p->propSetStringN != nullptr && p->propSetIntN != nullptr &&
         p->propGetPointer != nullptr && p->propGetString != nullptr &&
         p->propGetDouble != nullptr && p->propGetInt != nullptr && p->propGetIntN != nullptr &&
         e != nullptr && e->getPropertySet != nullptr && e->getParamSet != nullptr &&
         e->clipDefine != nullptr && e->clipGetHandle != nullptr && e->clipGetImage != nullptr &&
         e->clipReleaseImage != nullptr && r != nullptr && r->paramDefine != nullptr &&
         r->paramGetHandle != nullptr && r->paramGetValueAtTime != nullptr && t != nullptr &&
         t->multiThread != nullptr && t->multiThreadNumCPUs != nullptr;
}

bool Loaded() { return gSuites.property != nullptr; }

template <class Suite> const Suite *FetchSuite(const OfxHost &host, const char *name) {
  return static_cast<const Suite *>(host.fetchSuite(host.host, name, 1));
}

OfxStatus Load() {
  if (gHost == nullptr || gHost->fetchSuite == nullptr)
    return kOfxStatFailed;
  Suites s;
  s.property = FetchSuite<OfxPropertySuiteV1>(*gHost, kOfxPropertySuite);
  s.effect = FetchSuite<OfxImageEffectSuiteV1>(*gHost, kOfxImageEffectSuite);
  s.param = FetchSuite<OfxParameterSuiteV1>(*gHost, kOfxParameterSuite);
  s.thread = FetchSuite<OfxMultiThreadSuiteV1>(*gHost, kOfxMultiThreadSuite);
  if (!Complete(s))
    return kOfxStatErrMissingHostFeature;
  gSuites = s;
  return kOfxStatOK;
}

OfxStatus Unload() {
  gSuites = Suites{};
  return kOfxStatOK;
}

// A descriptor's or an instance's property set, or the host's status
// (kOfxStatFailed for a null set).
OfxStatus EffectProps(OfxImageEffectHandle effect, OfxPropertySetHandle &props) {
  props = nullptr;
  const OfxStatus st = gSuites.effect->getPropertySet(effect, &props);
  if (st != kOfxStatOK)
    return st;
  return props != nullptr ? kOfxStatOK : kOfxStatFailed;
}

// Properties the host does not know are left out: they describe, and the
// effect renders the same without them.
OfxStatus Describe(OfxImageEffectHandle effect) {
  OfxPropertySetHandle props = nullptr;
  if (const OfxStatus st = EffectProps(effect, props); st != kOfxStatOK)
    return st;
  const OfxPropertySuiteV1 &p = *gSuites.property;
  static constexpr int Version[2] = {1, 0};
  static constexpr const char *Contexts[2] = {kOfxImageEffectContextFilter,
                                              kOfxImageEffectContextGeneral};
  static constexpr const char *Depths[3] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};
  p.propSetString(props, kOfxPropLabel, 0, "PelvorLevelsCMYK");
  p.propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Pelvor");
  p.propSetString(props, kOfxPropPluginDescription, 0, Description);
  p.propSetIntN(props, kOfxPropVersion, 2, Version);
  p.propSetString(props, kOfxPropVersionLabel, 0, "1.0");
  p.propSetStringN(props, kOfxImageEffectPropSupportedContexts, 2, Contexts);
  p.propSetStringN(props, kOfxImageEffectPropSupportedPixelDepths, 3, Depths);
  p.propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 1);
  p.propSetInt(props, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
  p.propSetInt(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
  p.propSetString(props, kOfxImageEffectPluginRenderThreadSafety, 0,
                  kOfxImageEffectRenderFullySafe);
  p.propSetInt(props, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
  return kOfxStatOK;
}

// Source and Output alike: RGBA only, tiles taken.
OfxStatus DefineClip(OfxImageEffectHandle effect, const char *name) {
  OfxPropertySetHandle props = nullptr;
  if (const OfxStatus st = gSuites.effect->clipDefine(effect, name, &props); st != kOfxStatOK)
    return st;
  if (props == nullptr)
    return kOfxStatFailed;
  const OfxPropertySuiteV1 &p = *gSuites.property;
  p.propSetString(props, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  p.propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 1);
  return kOfxStatOK;
}

// Both contexts have the same clips and parameters.
OfxStatus DescribeInContext(OfxImageEffectHandle effect) {
  if (const OfxStatus st = DefineClip(effect, kOfxImageEffectSimpleSourceClipName);
      st != kOfxStatOK)
    return st;
  if (const OfxStatus st = DefineClip(effect, kOfxImageEffectOutputClipName); st != kOfxStatOK)
    return st;
  OfxParamSetHandle paramSet = nullptr;
  if (const OfxStatus st = gSuites.effect->getParamSet(effect, &paramSet); st != kOfxStatOK)
    return st;
  if (paramSet == nullptr)
    return kOfxStatFailed;
  return DefineParams(gSuites, paramSet);
}

void SetHost(OfxHost *host) { gHost = host; }

OfxStatus MainEntry(const char *action, const void *handle, OfxPropertySetHandle inArgs,
                    OfxPropertySetHandle /*outArgs*/) {
  if (action == nullptr)
    return kOfxStatFailed;
  if (std::strcmp(action, kOfxActionLoad) == 0)
    return Load();
  if (std::strcmp(action, kOfxActionUnload) == 0)
    return Unload();

  const bool describe = std::strcmp(action, kOfxActionDescribe) == 0;
  const bool describeInContext = std::strcmp(action, kOfxImageEffectActionDescribeInContext) == 0;
  const bool render = std::strcmp(action, kOfxImageEffectActionRender) == 0;
  if (!describe && !describeInContext && !render)
    return kOfxStatReplyDefault;
  if (!Loaded())
    return kOfxStatFailed;
  // The handle of these actions is a descriptor or an instance.
  auto effect = static_cast<OfxImageEffectHandle>(const_cast<void *>(handle));
  if (effect == nullptr)
    return kOfxStatErrBadHandle;
  if (describe)
    return Describe(effect);
  if (describeInContext)
    return DescribeInContext(effect);
  return Render(gSuites, effect, inArgs);
}

OfxPlugin gPlugin = {
    kOfxImageEffectPluginApi, 1, "net.pelvor.LevelsCMYK", 1, 0, &SetHost, &MainEntry,
};

} // namespace
} // namespace pelvor::ofx

PELVOR_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

PELVOR_OFX_EXPORT OfxPlugin *OfxGetPlugin(int nth) {
  return nth == 0 ? &pelvor::ofx::gPlugin : nullptr;
}
