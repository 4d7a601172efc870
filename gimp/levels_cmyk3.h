/* The GIMP 3 plug-in plug-in-pelvor-levels-cmyk: its settings, and how they
 * reach a non-destructive filter of the GEGL operation pelvor:levels-cmyk.
 *
 * The plug-in computes no pixel: it appends a filter of the operation to the
 * drawable, which GIMP renders on the canvas, keeps in the layer's filter
 * list and merges when asked, at the drawable's own precision.
 */
#ifndef PELVOR_GIMP_LEVELS_CMYK3_H
#define PELVOR_GIMP_LEVELS_CMYK3_H

#include "gimp/levels_cmyk_names.h"

#include <libgimp/gimp.h>

/* The filter's name in the layer's filter list and in the undo history. */
#define PELVOR_FILTER_NAME "CMYK Levels"

/* The settings the procedure's config holds. */
PelvorSettings pelvor_settings_from_config (GimpProcedureConfig *config);

/* A filter of the operation on drawable, not yet appended, with the
 * settings set. NULL, with error set, when GIMP cannot make one or the
 * operation lacks one of the properties the plug-in sets (a module of
 * another version). */
GimpDrawableFilter *pelvor_filter_new (GimpDrawable         *drawable,
                                       const PelvorSettings *settings,
                                       GError              **error);

/* Sets the settings on the filter's config and sends them to GIMP, which
 * renders the filter again when it is on the canvas. */
gboolean pelvor_filter_set_settings (GimpDrawableFilter   *filter,
                                     const PelvorSettings *settings,
                                     GError              **error);

/* The dialog over the procedure's config, with a filter on the canvas
 * following it while it is open (on a layer; other drawables cannot hold
 * one). TRUE when the user pressed OK; the config then holds the values
 * shown. FALSE when the user cancelled, or with error set when the preview
 * filter could not be made. The image is left as it was either way. */
gboolean pelvor_dialog_run (GimpProcedure       *procedure,
                            GimpProcedureConfig *config,
                            GimpDrawable        *drawable,
                            GError             **error);

#endif
