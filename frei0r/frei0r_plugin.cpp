// The effect as a frei0r filter: RGBA8888 frames (bytes red, green, blue,
// alpha) through the 8-bit row kernel, row by row. Parameters live in the
// instance; nothing else is kept, and nothing is allocated per frame.
// Instances share nothing, so any number may run on any threads.
//
// Bad input gets defined behaviour: a null instance, parameter pointer or
// frame, or an unknown parameter index, does nothing; doubles clamp; a null
// or unknown mode text is Levels; a size of 0 or one whose byte count does
// not fit the address space makes no instance.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "frei0r/frei0r_api.h"
#include "frei0r/frei0r_params.h"
#include "render/row8.h"

namespace pelvor::frei0r {
namespace {

struct Instance {
  size_t width, height;
  ParamState params;
};

// width * height * 4 bytes, or 0 when a size is 0 or the count overflows.
size_t FrameBytes(unsigned int width, unsigned int height) {
  size_t pixels = 0, bytes = 0;
  if (width == 0 || height == 0 || __builtin_mul_overflow(size_t{width}, size_t{height}, &pixels) ||
      __builtin_mul_overflow(pixels, size_t{4}, &bytes) ||
      bytes > static_cast<size_t>(std::numeric_limits<ptrdiff_t>::max()))
    return 0;
  return bytes;
}

constexpr const char *Explanation =
    "CMYK levels and threshold. Each pixel is taken apart into alpha and cyan, magenta, "
    "yellow and key (black) inks. Levels maps each ink's black level to no ink and its white "
    "level to full ink and puts the pixel back together with its alpha; threshold keeps a "
    "pixel whose four inks all lie inside their black..white windows and makes every other "
    "pixel transparent black.";

} // namespace
} // namespace pelvor::frei0r

using namespace pelvor;
using pelvor::frei0r::Instance;

PELVOR_F0R_EXPORT int f0r_init(void) { return 1; }

PELVOR_F0R_EXPORT void f0r_deinit(void) {}

PELVOR_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t *info) {
  if (info == nullptr)
    return;
  info->name = "PelvorLevelsCMYK";
  info->author = "The PelvorLevelsCMYK developers";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = frei0r::ParamCount;
  info->explanation = frei0r::Explanation;
}

PELVOR_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t *info, int param_index) {
  const frei0r::ParamInfo *p = frei0r::ParamAt(param_index);
  if (info == nullptr || p == nullptr)
    return;
  info->name = p->name;
  info->type = p->type;
  info->explanation = p->explanation;
}

PELVOR_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (frei0r::FrameBytes(width, height) == 0)
    return nullptr;
  return new (std::nothrow) Instance{width, height, frei0r::DefaultParams()};
}

PELVOR_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<Instance *>(instance);
}

PELVOR_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                           int param_index) {
  auto *self = static_cast<Instance *>(instance);
  if (self == nullptr || param == nullptr)
    return;
  if (param_index == frei0r::ParamModeIndex) {
    frei0r::SetMode(self->params, *static_cast<const f0r_param_string *>(param));
  } else if (int32_t *level = frei0r::LevelAt(self->params, param_index)) {
    *level = frei0r::LevelFromUnit(*static_cast<const f0r_param_double *>(param));
  }
}

PELVOR_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                           int param_index) {
  auto *self = static_cast<Instance *>(instance);
  if (self == nullptr || param == nullptr)
    return;
  if (param_index == frei0r::ParamModeIndex) {
    *static_cast<f0r_param_string *>(param) = self->params.modeText;
  } else if (const int32_t *level = frei0r::LevelAt(self->params, param_index)) {
    *static_cast<f0r_param_double *>(param) = frei0r::UnitFromLevel(*level);
  }
}

PELVOR_F0R_EXPORT void f0r_update(f0r_instance_t instance, double /*time*/,
                                  const uint32_t *inframe, uint32_t *outframe) {
  const auto *self = static_cast<const Instance *>(instance);
  if (self == nullptr || inframe == nullptr || outframe == nullptr)
    return;
  const auto *in = reinterpret_cast<const uint8_t *>(inframe);
  auto *out = reinterpret_cast<uint8_t *>(outframe);
  const size_t rowBytes = self->width * 4;
  for (size_t y = 0; y < self->height; ++y)
    ProcessRow8(self->params.record, ByteOrder8::Rgba, in + y * rowBytes, out + y * rowBytes,
                self->width);
}

PELVOR_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t *inframe1,
                                   const uint32_t * /*inframe2*/, const uint32_t * /*inframe3*/,
                                   uint32_t *outframe) {
  f0r_update(instance, time, inframe1, outframe);
}
