/* The GIMP 2.10 plug-in plug-in-pelvor-levels-cmyk: its settings, and how
 * they reach the GEGL operation pelvor:levels-cmyk.
 *
 * The plug-in itself computes no pixel: every pixel, in the preview and in
 * the result, comes from the operation, which works at the drawable's own
 * precision.
 */
#ifndef PELVOR_GIMP_LEVELS_CMYK_H
#define PELVOR_GIMP_LEVELS_CMYK_H

#include "gimp/levels_cmyk_names.h"

#include <libgimp/gimp.h>

/* PelvorSettings are what the dialog shows and gimp_set_data keeps between
 * runs. */

/* Levels: every black level 0, every white level 255 (no change). */
PelvorSettings pelvor_default_settings (void);

/* TRUE when the mode is 0 or 1 and every level lies in 0..255. */
gboolean pelvor_settings_valid (const PelvorSettings *settings);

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
