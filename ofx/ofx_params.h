// The effect's OpenFX parameters: the choice "mode" (Levels, Threshold) and
// the eight integer levels "cyanBlack" .. "keyWhite", 0..255.
#pragma once

#include "ofx/ofx_suites.h"
#include "render/pre_render_data.h"

namespace pelvor::ofx {

// Defines the nine parameters in a descriptor's parameter set. A parameter
// the host cannot define fails the call with the host's status; properties
// the host does not know are left out.
OfxStatus DefineParams(const Suites &suites, OfxParamSetHandle paramSet);

// The record the pixels read, from the parameters' values at the given time
// in an instance's parameter set: mode 1 is Threshold, any other value
// Levels; levels outside 0..255 are taken as the nearest end. kOfxStatFailed
// when a parameter cannot be found or read.
OfxStatus ReadParams(const Suites &suites, OfxParamSetHandle paramSet, OfxTime time,
                     PreRenderData &record);

} // namespace pelvor::ofx
