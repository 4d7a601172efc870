/* The operation's way into the effect's row kernels: a C interface over
 * render/, so that the operation itself stays plain GEGL C. Each function
 * fills the effect's PreRenderData from the operation's properties and runs
 * count R'G'B'A pixels (straight alpha) through the kernel of that sample
 * type. out may be in itself; otherwise the two must not overlap. Plain
 * value functions: nothing is kept between calls, so any number may run on
 * any threads at once.
 */
#ifndef PELVOR_GEGL_LEVELS_CMYK_ROWS_H
#define PELVOR_GEGL_LEVELS_CMYK_ROWS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The operation's settings as the kernels need them. */
typedef struct PelvorGeglLevels {
  int32_t threshold; /* 0: Levels; anything else: Threshold */
  /* Black and white levels of cyan, magenta, yellow and key, in this order,
   * 0..255; values outside that range are taken as the nearest end. */
  int32_t cyan_black, cyan_white;
  int32_t magenta_black, magenta_white;
  int32_t yellow_black, yellow_white;
  int32_t key_black, key_white;
} PelvorGeglLevels;

/* 8-bit samples, 0..255. */
void pelvor_gegl_rows_u8(const PelvorGeglLevels *levels, const uint8_t *in, uint8_t *out,
                         size_t count);
/* 16-bit samples, 0..65535, mapped to and from the effect's 16-bit scale as
 * pelvor-render maps 16-bit files. */
void pelvor_gegl_rows_u16(const PelvorGeglLevels *levels, const uint16_t *in, uint16_t *out,
                          size_t count);
/* Float samples, any value (outside 0..1, infinities, not-a-numbers). */
void pelvor_gegl_rows_float(const PelvorGeglLevels *levels, const float *in, float *out,
                            size_t count);

#ifdef __cplusplus
}
#endif

#endif /* PELVOR_GEGL_LEVELS_CMYK_ROWS_H */
