/* The dialog of plug-in-pelvor-levels-cmyk: the mode, eight 0..255 sliders
 * and a live preview of the drawable through the operation.
 */
#include "gimp/levels_cmyk.h"

#include <libgimp/gimpui.h>

/* Widths handed to gimp_scale_entry_new for each level's slider and for its spin button. */
#define SCALE_WIDTH 200
#define SPIN_BUTTON_WIDTH 5

/* State shared by the preview and combo callbacks; it lives on pelvor_dialog_run's stack, and
   settings points at the caller's settings, which the sliders and combo box write into directly. */
typedef struct {
  gint32          drawable_id;
  PelvorSettings *settings;
  GtkWidget      *preview;
  GeglBuffer     *source;    /* the drawable's pixels */
  GeglNode       *graph;
  GeglNode       *operation; /* reads source */
  const Babl     *format;    /* what the preview area draws: 8 bits a channel */
} Dialog;

/* The preview area draws the drawable's type at 8 bits a channel, in the
 * image's own colour space. */
static const Babl *
preview_format (gint32 drawable_id)
{
  /* babl_format_with_space keeps only the colour space of this format, so the preview is drawn in
     the image's space whatever the drawable's precision. */
  const Babl *space = gimp_drawable_get_format (drawable_id);
  const gboolean alpha = gimp_drawable_has_alpha (drawable_id);
  const gchar *name;

  /* A grey drawable with alpha, for example, gives Y'A u8, two bytes a pixel; an RGB one without
     alpha gives R'G'B' u8, three. */
  if (gimp_drawable_is_gray (drawable_id))
    name = alpha ? "Y'A u8" : "Y' u8";
  else
    name = alpha ? "R'G'B'A u8" : "R'G'B' u8";
  return babl_format_with_space (name, space);
}

static void
preview_update (GimpPreview *preview, Dialog *dialog)
{
  gint    x, y, width, height;
  gint    bpp;
  guchar *pixels;
  GError *error = NULL;

  /* The sliders and combo write only to settings, so the node takes them here, before each render;
     on failure the preview keeps its last picture. */
  if (! pelvor_set_operation_settings (dialog->operation, dialog->settings, &error))
    {
      g_message ("%s", error->message);
      g_clear_error (&error);
      return;
    }

  gimp_preview_get_position (preview, &x, &y);
  gimp_preview_get_size (preview, &width, &height);
  if (width <= 0 || height <= 0)
    return;
  /* For R'G'B'A u8, bpp is 4: a 200 by 150 area takes 120000 bytes in rows of 800. */
  bpp    = babl_format_get_bytes_per_pixel (dialog->format);
  pixels = g_new (guchar, (gsize) width * (gsize) height * (gsize) bpp);
  /* Renders the operation at scale 1 over the area at the preview's position in drawable
     coordinates, converted to the 8-bit format. */
  gegl_node_blit (dialog->operation, 1.0, GEGL_RECTANGLE (x, y, width, height),
                  dialog->format, pixels, width * bpp, GEGL_BLIT_DEFAULT);
  gimp_preview_draw_buffer (preview, pixels, width * bpp);
  g_free (pixels);
}

static void
mode_changed (GtkWidget *combo, Dialog *dialog)
{
  gint mode;

  /* Only a real selection updates the mode and redraws. */
  if (gimp_int_combo_box_get_active (GIMP_INT_COMBO_BOX (combo), &mode))
    {
      dialog->settings->mode = mode;
      gimp_preview_invalidate (GIMP_PREVIEW (dialog->preview));
    }
}

gboolean
pelvor_dialog_run (gint32 drawable_id, PelvorSettings *settings)
{
  Dialog     dialog;
  GtkWidget *window;
  GtkWidget *vbox;
  GtkWidget *table;
  GtkWidget *combo;
  GError    *error = NULL;
  gboolean   ok;
  gint       i;

  gimp_ui_init (PELVOR_PLUG_IN_BINARY, FALSE);

  dialog.drawable_id = drawable_id;
  dialog.settings    = settings;
  dialog.source      = gimp_drawable_get_buffer (drawable_id);
  dialog.format      = preview_format (drawable_id);
  dialog.graph       = gegl_node_new ();
  /* When the operation lacks a property, the message is shown, graph and source are released and
     FALSE is returned, as for Cancel. */
  dialog.operation   = pelvor_new_operation_node (dialog.graph, settings, &error);
  if (dialog.operation == NULL)
    {
      g_message ("%s", error->message);
      g_clear_error (&error);
      g_object_unref (dialog.graph);
      g_object_unref (dialog.source);
      return FALSE;
    }
  /* The buffer-source is a child of graph, so unreferencing graph releases it along with the
     operation node. */
  gegl_node_link (gegl_node_new_child (dialog.graph, "operation", "gegl:buffer-source",
                                       "buffer", dialog.source, NULL),
                  dialog.operation);

  window = gimp_dialog_new ("CMYK Levels", PELVOR_PLUG_IN_BINARY,
                            NULL, 0,
                            gimp_standard_help_func, PELVOR_PLUG_IN_PROC,
                            "_Cancel", GTK_RESPONSE_CANCEL,
                            "_OK", GTK_RESPONSE_OK,
                            NULL);
  gtk_dialog_set_alternative_button_order (GTK_DIALOG (window),
                                           GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, -1);
  gimp_window_set_transient (GTK_WINDOW (window));

  vbox = gtk_vbox_new (FALSE, 12);
  gtk_container_set_border_width (GTK_CONTAINER (vbox), 12);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (window))),
                      vbox, TRUE, TRUE, 0);

  dialog.preview = gimp_drawable_preview_new_from_drawable_id (drawable_id);
  gtk_box_pack_start (GTK_BOX (vbox), dialog.preview, TRUE, TRUE, 0);
  /* &dialog stays valid for the handler because the window is destroyed before this function
     returns. */
  g_signal_connect (dialog.preview, "invalidated", G_CALLBACK (preview_update), &dialog);

  table = gtk_table_new (1 + PELVOR_LEVEL_COUNT, 3, FALSE);
  gtk_table_set_col_spacings (GTK_TABLE (table), 6);
  gtk_table_set_row_spacings (GTK_TABLE (table), 6);
  gtk_box_pack_start (GTK_BOX (vbox), table, FALSE, FALSE, 0);

  combo = gimp_int_combo_box_new ("Levels", PELVOR_MODE_LEVELS,
                                  "Threshold", PELVOR_MODE_THRESHOLD,
                                  NULL);
  gimp_help_set_help_data (combo,
                           "Levels stretches each ink between its black and white levels. "
                           "Threshold keeps the pixels whose four inks all lie within their "
                           "black..white windows and makes the others transparent black.",
                           NULL);
  gimp_int_combo_box_connect (GIMP_INT_COMBO_BOX (combo), settings->mode,
                              G_CALLBACK (mode_changed), &dialog);
  gimp_table_attach_aligned (GTK_TABLE (table), 0, 0, "_Mode:", 0.0, 0.5, combo, 2, FALSE);

  for (i = 0; i < PELVOR_LEVEL_COUNT; i++)
    {
      gchar     *label = g_strdup_printf ("%s:", pelvor_level_label (i));
      /* Range 0..255, step 1, page 16, no decimals, starting at the current level, in row 1 + i
         below the mode. */
      GtkObject *adjustment =
        gimp_scale_entry_new (GTK_TABLE (table), 0, 1 + i, label,
                              SCALE_WIDTH, SPIN_BUTTON_WIDTH,
                              settings->levels[i], 0, 255, 1, 16, 0,
                              TRUE, 0, 0, NULL, NULL);

      g_free (label);
      /* Connected before the invalidate handler so that the level reaches settings first: handlers
         run in the order they were connected. */
      g_signal_connect (adjustment, "value-changed",
                        G_CALLBACK (gimp_int_adjustment_update), &settings->levels[i]);
      g_signal_connect_swapped (adjustment, "value-changed",
                                G_CALLBACK (gimp_preview_invalidate), dialog.preview);
    }

  gtk_widget_show_all (window);
  /* Any other response, closing the window included, gives FALSE; settings keeps the values last
     shown either way. */
  ok = gimp_dialog_run (GIMP_DIALOG (window)) == GTK_RESPONSE_OK;
  gtk_widget_destroy (window);

  /* Once the window is gone no redraw can reach the nodes or the buffer, so they are released
     here. */
  g_object_unref (dialog.graph);
  g_object_unref (dialog.source);
  return ok;
}
