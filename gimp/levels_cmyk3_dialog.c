/* The dialog of plug-in-pelvor-levels-cmyk for GIMP 3: the mode and eight
 * 0..255 sliders over the procedure's config, and GIMP's own on-canvas
 * preview of a filter that follows the config while the dialog is open.
 *
 * The preview filter is appended to the layer with the image's undo frozen
 * and deleted when the dialog closes, so that neither it nor its removal
 * enters the undo history: on OK the run appends the filter that stays, as
 * one undo step; on Cancel the image is as it was.
 */
#include "gimp/levels_cmyk3.h"

#include <libgimp/gimpui.h>

typedef struct {
  GimpDrawableFilter *filter; /* NULL once an update failed */
} Preview;

/* Sends the config's values to the preview filter. */
static void
config_changed (GimpProcedureConfig *config, GParamSpec *pspec, Preview *preview)
{
  PelvorSettings settings;
  GError        *error = NULL;

  (void) pspec;
  if (preview->filter == NULL)
    return;
  settings = pelvor_settings_from_config (config);
  if (! pelvor_filter_set_settings (preview->filter, &settings, &error))
    {
      /* Said once; the preview stays as it was. */
      g_message ("%s", error->message);
      g_clear_error (&error);
      preview->filter = NULL;
      return;
    }
  gimp_displays_flush ();
}

gboolean
pelvor_dialog_run (GimpProcedure       *procedure,
                   GimpProcedureConfig *config,
                   GimpDrawable        *drawable,
                   GError             **error)
{
  GimpImage          *image  = gimp_item_get_image (GIMP_ITEM (drawable));
  GimpDrawableFilter *filter = NULL;
  Preview             preview;
  GtkWidget          *dialog;
  gulong              handler = 0;
  gboolean            ok;
  gint                i;

  gimp_ui_init (PELVOR_PLUG_IN_BINARY);

  /* Only layers hold filters; the other drawables go without preview. */
  if (gimp_item_is_layer (GIMP_ITEM (drawable)))
    {
      PelvorSettings settings = pelvor_settings_from_config (config);

      filter = pelvor_filter_new (drawable, &settings, error);
      if (filter == NULL)
        return FALSE;
      gimp_image_undo_freeze (image);
      gimp_drawable_append_filter (drawable, filter);
      gimp_displays_flush ();
    }
  preview.filter = filter;

  dialog = gimp_procedure_dialog_new (procedure, config, "CMYK Levels");
  gimp_procedure_dialog_get_int_combo (GIMP_PROCEDURE_DIALOG (dialog), "mode",
                                       GIMP_INT_STORE (gimp_int_store_new (
                                         "Levels", PELVOR_MODE_LEVELS,
                                         "Threshold", PELVOR_MODE_THRESHOLD,
                                         NULL)));
  for (i = 0; i < PELVOR_LEVEL_COUNT; i++)
    gimp_procedure_dialog_get_scale_entry (GIMP_PROCEDURE_DIALOG (dialog),
                                           pelvor_level_property (i), 1.0);
  gimp_procedure_dialog_fill (GIMP_PROCEDURE_DIALOG (dialog), "mode",
                              pelvor_level_property (PELVOR_CYAN_BLACK),
                              pelvor_level_property (PELVOR_CYAN_WHITE),
                              pelvor_level_property (PELVOR_MAGENTA_BLACK),
                              pelvor_level_property (PELVOR_MAGENTA_WHITE),
                              pelvor_level_property (PELVOR_YELLOW_BLACK),
                              pelvor_level_property (PELVOR_YELLOW_WHITE),
                              pelvor_level_property (PELVOR_KEY_BLACK),
                              pelvor_level_property (PELVOR_KEY_WHITE),
                              NULL);

  if (filter != NULL)
    handler = g_signal_connect (config, "notify", G_CALLBACK (config_changed), &preview);

  ok = gimp_procedure_dialog_run (GIMP_PROCEDURE_DIALOG (dialog));

  if (handler != 0)
    g_signal_handler_disconnect (config, handler);
  gtk_widget_destroy (dialog);

  if (filter != NULL)
    {
      gimp_drawable_filter_delete (filter);
      gimp_image_undo_thaw (image);
      gimp_displays_flush ();
    }
  return ok;
}
