/* The levels' names and the missing operation's error, shared by the GIMP 3
 * and the GIMP 2.10 plug-ins. */
#include "gimp/levels_cmyk_names.h"

#ifndef PELVOR_GEGL_SYSTEM_DIR
/* Text put into the missing-operation message when the build defines no module folder. */
#define PELVOR_GEGL_SYSTEM_DIR "GEGL's module folder"
#endif

/* Indexed by the level enum, so the order must follow it; the names double as the procedure's
   argument names. */
static const gchar *const level_properties[PELVOR_LEVEL_COUNT] = {
  "cyan-black",   "cyan-white",   "magenta-black", "magenta-white",
  "yellow-black", "yellow-white", "key-black",     "key-white",
};

static const gchar *const level_labels[PELVOR_LEVEL_COUNT] = {
  "Cyan black",   "Cyan white",   "Magenta black", "Magenta white",
  "Yellow black", "Yellow white", "Key black",     "Key white",
};

const gchar *
pelvor_level_property (gint level)
{
  /* No range check: level must lie in 0..PELVOR_LEVEL_COUNT - 1. */
  return level_properties[level];
}

const gchar *
pelvor_level_label (gint level)
{
  return level_labels[level];
}

void
pelvor_set_missing_operation_error (GError **error)
{
  /* The message names the operation, the module file and the folders GEGL searches, with the
     fallback text above when no folder was built in. */
  g_set_error (error, PELVOR_ERROR, 0,
               "The GEGL operation %s is missing: GEGL found no module "
               "pelvor-levels-cmyk.so. Install it with this plug-in (cmake --install) "
               "into GEGL's module folder, %s, or copy it into "
               "~/.local/share/gegl-0.4/plug-ins; a GEGL_PATH in the environment "
               "replaces both folders with the ones it names.",
               PELVOR_GEGL_OPERATION, PELVOR_GEGL_SYSTEM_DIR);
}
