/* pelvor:levels-cmyk, the effect as a GEGL point filter.
 *
 * Each pixel is taken apart into alpha and cyan, magenta, yellow and key
 * inks; Levels maps every ink's black..white window onto the whole range,
 * Threshold keeps the pixels whose four inks all lie inside their windows
 * and makes every other pixel transparent black. The pixels go through the
 * effect's own row kernels (levels_cmyk_rows.h), at the sample type the
 * source already has wherever that is 8-bit, 16-bit or float R'G'B'A with
 * straight alpha, so that GEGL converts nothing on the way in or out.
 */

#ifdef GEGL_PROPERTIES

enum_start (pelvor_levels_cmyk_mode)
  enum_value (PELVOR_LEVELS_CMYK_MODE_LEVELS, "levels", "Levels")
  enum_value (PELVOR_LEVELS_CMYK_MODE_THRESHOLD, "threshold", "Threshold")
enum_end (PelvorLevelsCmykMode)

property_enum (mode, "Mode", PelvorLevelsCmykMode, pelvor_levels_cmyk_mode,
               PELVOR_LEVELS_CMYK_MODE_LEVELS)
  description ("levels: map each ink's black..white window onto no ink..full ink; "
               "threshold: keep the pixels whose four inks all lie inside their "
               "windows and make every other pixel transparent black")

property_int (cyan_black, "Cyan black", 0)
  description ("Cyan ink level that becomes no cyan (Levels), or the low end of "
               "the cyan window (Threshold); 0..255")
  value_range (0, 255)
property_int (cyan_white, "Cyan white", 255)
  description ("Cyan ink level that becomes full cyan (Levels), or the high end "
               "of the cyan window (Threshold); 0..255")
  value_range (0, 255)
property_int (magenta_black, "Magenta black", 0)
  description ("Magenta ink level that becomes no magenta (Levels), or the low "
               "end of the magenta window (Threshold); 0..255")
  value_range (0, 255)
property_int (magenta_white, "Magenta white", 255)
  description ("Magenta ink level that becomes full magenta (Levels), or the "
               "high end of the magenta window (Threshold); 0..255")
  value_range (0, 255)
property_int (yellow_black, "Yellow black", 0)
  description ("Yellow ink level that becomes no yellow (Levels), or the low "
               "end of the yellow window (Threshold); 0..255")
  value_range (0, 255)
property_int (yellow_white, "Yellow white", 255)
  description ("Yellow ink level that becomes full yellow (Levels), or the "
               "high end of the yellow window (Threshold); 0..255")
  value_range (0, 255)
property_int (key_black, "Key black", 0)
  description ("Key (black ink) level that becomes no key (Levels), or the low "
               "end of the key window (Threshold); 0..255")
  value_range (0, 255)
property_int (key_white, "Key white", 255)
  description ("Key (black ink) level that becomes full key (Levels), or the "
               "high end of the key window (Threshold); 0..255")
  value_range (0, 255)

#else

#define GEGL_OP_POINT_FILTER
#define GEGL_OP_NAME     pelvor_levels_cmyk
#define GEGL_OP_C_SOURCE pelvor-levels-cmyk.c

/* gegl-op.h looks the mode's names up in this message catalogue; there is
 * none, so they stay as written. */
#define GETTEXT_PACKAGE "pelvor-levels-cmyk"
#include <glib/gi18n-lib.h>

#include "gegl-op.h"

#include "levels_cmyk_rows.h"

/* The source's own R'G'B'A format at its own sample type where that is u8,
 * u16 or float; float for every other type and when there is no source.
 * Always in the source's space, so that colours are never moved to another
 * space on the way. */
static void
prepare (GeglOperation *operation)
{
  const Babl *source = gegl_operation_get_source_format (operation, "input");
  const Babl *space  = source ? babl_format_get_space (source) : NULL;
  const char *name   = "R'G'B'A float";
  const Babl *format;

  if (source)
    {
      const Babl *type = babl_format_get_type (source, 0);

      if (type == babl_type ("u8"))
        name = "R'G'B'A u8";
      else if (type == babl_type ("u16"))
        name = "R'G'B'A u16";
    }

  format = babl_format_with_space (name, space);
  gegl_operation_set_format (operation, "input", format);
  gegl_operation_set_format (operation, "output", format);
}

/* Runs on several of GEGL's threads at once, each over its own pixels: it
 * reads the properties and the pad's format and writes nothing else. */
static gboolean
process (GeglOperation       *operation,
         void                *in_buf,
         void                *out_buf,
         glong                n_pixels,
         const GeglRectangle *roi,
         gint                 level)
{
  const GeglProperties *o = GEGL_PROPERTIES (operation);
  /* The format GEGL's iterator hands these buffers in: the one prepare()
   * set, whose bytes per pixel tell its sample type. */
  const Babl *format = gegl_operation_get_format (operation, "input");
  PelvorGeglLevels levels;
  size_t count;

  (void) roi;
  (void) level;

  if (in_buf == NULL || out_buf == NULL || n_pixels <= 0)
    return TRUE;
  count = (size_t) n_pixels;

  levels.threshold     = o->mode == PELVOR_LEVELS_CMYK_MODE_THRESHOLD;
  levels.cyan_black    = o->cyan_black;
  levels.cyan_white    = o->cyan_white;
  levels.magenta_black = o->magenta_black;
  levels.magenta_white = o->magenta_white;
  levels.yellow_black  = o->yellow_black;
  levels.yellow_white  = o->yellow_white;
  levels.key_black     = o->key_black;
  levels.key_white     = o->key_white;

  switch (babl_format_get_bytes_per_pixel (format))
    {
    case 4:
      pelvor_gegl_rows_u8 (&levels, in_buf, out_buf, count);
      return TRUE;
    case 8:
      pelvor_gegl_rows_u16 (&levels, in_buf, out_buf, count);
      return TRUE;
    case 16:
      pelvor_gegl_rows_float (&levels, in_buf, out_buf, count);
      return TRUE;
    default:
      return FALSE;
    }
}

static void
gegl_op_class_init (GeglOpClass *klass)
{
  GeglOperationClass            *operation_class = GEGL_OPERATION_CLASS (klass);
  GeglOperationPointFilterClass *point_filter_class =
    GEGL_OPERATION_POINT_FILTER_CLASS (klass);

  operation_class->prepare  = prepare;
  point_filter_class->process = process;

  gegl_operation_class_set_keys (operation_class,
    "name",        "pelvor:levels-cmyk",
    "title",       "CMYK Levels",
    "categories",  "color",
    "description", "Levels or a threshold matte in CMYK terms: each pixel is "
                   "taken apart into alpha and cyan, magenta, yellow and key "
                   "(black) inks. Levels maps each ink's black level to no ink "
                   "and its white level to full ink and puts the pixel back "
                   "together with its alpha; Threshold keeps a pixel whose four "
                   "inks all lie inside their black..white windows and makes "
                   "every other pixel transparent black.",
    NULL);
}

#endif
