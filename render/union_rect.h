// Union of the host's rectangles, as the pre-render pass reports its output.
#pragma once

#include "host/pelvor_host.h"

namespace pelvor {

inline bool IsEmptyRect(const LRect &r) { return r.left >= r.right || r.top >= r.bottom; }

// An empty destination takes the source as it is (even an empty one); an
// empty source leaves the destination alone; otherwise the bounding box.
inline void UnionRect(const LRect &src, LRect &dst) {
  if (IsEmptyRect(dst)) {
    dst = src;
    return;
  }
  if (IsEmptyRect(src)) return;
  if (src.left < dst.left) dst.left = src.left;
  if (src.top < dst.top) dst.top = src.top;
  if (src.right > dst.right) dst.right = src.right;
  if (src.bottom > dst.bottom) dst.bottom = src.bottom;
}

}  // namespace pelvor
