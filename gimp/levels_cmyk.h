/* The GIMP 2.10 plug-in plug-in-pelvor-levels-cmyk: its settings, and how
 * they reach the GEGL operation pelvor:levels-cmyk.
 *
 * The plug-in itself computes no pixel: every pixel, in the preview and in
 * the result, comes from the operation, which works at the drawable's own
 * precision.
 */
#ifndef PELVOR_GIMP_LEVELS_CMYK_H
#define PELVOR_GIMP_LEVELS_CMYK_H

#include <libgimp/gimp.h>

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

/* What the dialog shows and gimp_set_data keeps between runs. */
typedef struct {
  gint mode;                        /* PELVOR_MODE_LEVELS or PELVOR_MODE_THRESHOLD */
  gint levels[PELVOR_LEVEL_COUNT];  /* each 0..255 */
} PelvorSettings;

/* Levels: every black level 0, every white level 255 (no change). */
PelvorSettings pelvor_default_settings (void);

/* TRUE when the mode is 0 or 1 and every level lies in 0..255. */
gboolean pelvor_settings_valid (const PelvorSettings *settings);

/* The level's property name on the operation ("cyan-black", ...) and its
 * label in the dialog ("Cyan black"). */
const gchar *pelvor_level_property (gint level);
const gchar *pelvor_level_label (gint level);

/* A node of the operation with the settings applied, as a child of graph.
 * NULL, with error set, when the operation lacks one of the properties the
 * plug-in sets (a module of another version). */
GeglNode *pelvor_new_operation_node (GeglNode             *graph,
                                     const PelvorSettings *settings,
                                     GError              **error);

/* Sets the settings on a node made by pelvor_new_operation_node. */
gboolean pelvor_set_operation_settings (GeglNode             *node,
                                        const PelvorSettings *settings,
                                        GError              **error);

/* The dialog: TRUE when the user pressed OK; settings holds the values
 * shown when it closed. */
gboolean pelvor_dialog_run (gint32 drawable_id, PelvorSettings *settings);

#endif
