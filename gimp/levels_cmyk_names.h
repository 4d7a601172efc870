/* What the GIMP 3 and the GIMP 2.10 plug-ins name alike: the procedure, the
 * GEGL operation, the mode and the eight levels, with the levels' property
 * names (the procedure's argument names too) and labels, and the error for
 * a missing operation.
 */
#ifndef PELVOR_GIMP_LEVELS_CMYK_NAMES_H
#define PELVOR_GIMP_LEVELS_CMYK_NAMES_H

#include <glib.h>

#define PELVOR_PLUG_IN_PROC "plug-in-pelvor-levels-cmyk"
#define PELVOR_PLUG_IN_BINARY "pelvor-levels-cmyk"
#define PELVOR_GEGL_OPERATION "pelvor:levels-cmyk"

enum { PELVOR_MODE_LEVELS = 0, PELVOR_MODE_THRESHOLD = 1 };

/* The eight levels, in the procedure's order. */
enum {
  PELVOR_CYAN_BLACK,
  PELVOR_CYAN_WHITE,
  PELVOR_MAGENTA_BLACK,
  PELVOR_MAGENTA_WHITE,
  PELVOR_YELLOW_BLACK,
  PELVOR_YELLOW_WHITE,
  PELVOR_KEY_BLACK,
  PELVOR_KEY_WHITE,
  PELVOR_LEVEL_COUNT
};

/* The mode and the eight levels as plain values. */
typedef struct {
  gint mode;                        /* PELVOR_MODE_LEVELS or PELVOR_MODE_THRESHOLD */
  gint levels[PELVOR_LEVEL_COUNT];  /* each 0..255 */
} PelvorSettings;

/* The level's property name on the operation and argument name of the
 * procedure ("cyan-black", ...), and its label in the dialog ("Cyan
 * black"); level lies in 0..PELVOR_LEVEL_COUNT - 1. */
const gchar *pelvor_level_property (gint level);
const gchar *pelvor_level_label (gint level);

/* The domain of the errors whose messages go back to the caller. */
#define PELVOR_ERROR g_quark_from_static_string ("pelvor-levels-cmyk-error")

/* Sets error to say that GEGL found no module with the operation, and where
 * the module belongs. */
void pelvor_set_missing_operation_error (GError **error);

#endif
