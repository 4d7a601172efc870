// The host suites the plug-in calls, fetched on the load action and kept
// until unload. Read only while the host renders, so any number of threads
// may use them at once.
#pragma once

#include <ofxCore.h>
#include <ofxImageEffect.h>
#include <ofxMultiThread.h>
#include <ofxParam.h>
#include <ofxProperty.h>

namespace pelvor::ofx {

struct Suites {
  const OfxPropertySuiteV1 *property = nullptr;
  const OfxImageEffectSuiteV1 *effect = nullptr;
  const OfxParameterSuiteV1 *param = nullptr;
  const OfxMultiThreadSuiteV1 *thread = nullptr;
};

} // namespace pelvor::ofx
