// The render action: the parameters at the frame's time, the Source and
// Output images of the effect instance, and the render window processed
// row by row on the host's threads.
#pragma once

#include "ofx/ofx_suites.h"

namespace pelvor::ofx {

// Renders the window of inArgs (kOfxPropTime, kOfxImageEffectPropRenderWindow)
// into the instance's Output image. kOfxStatOK when every pixel of the window
// inside the output's bounds is written (none, for an empty window);
// kOfxStatErrBadHandle for a null instance or inArgs; kOfxStatFailed when an
// argument, a parameter, a clip or an image cannot be had;
// kOfxStatErrImageFormat for a depth, components or row layout the effect
// does not take; otherwise the status of a failed multiThread. Every image
// fetched is released before it returns.
OfxStatus Render(const Suites &suites, OfxImageEffectHandle instance, OfxPropertySetHandle inArgs);

} // namespace pelvor::ofx
