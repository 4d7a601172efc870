/* plug-in-pelvor-levels-cmyk for GIMP 3: registration, arguments, and the
 * run that adds a filter of pelvor:levels-cmyk to a drawable.
 *
 * On a layer the filter is appended non-destructively: it stays in the
 * layer's filter list, where it can be edited again, hidden or merged. Other
 * drawables (channels, layer masks) cannot hold filters, so the filter is
 * merged into their pixels at once. GIMP itself checks the arguments against
 * their ranges before the plug-in runs: a mode other than 0 and 1 or a level
 * outside 0..255 is a calling error that leaves the image as it was.
 */
#include "gimp/levels_cmyk3.h"



#define PELVOR_TYPE_LEVELS_CMYK (pelvor_levels_cmyk_get_type ())
G_DECLARE_FINAL_TYPE (PelvorLevelsCmyk, pelvor_levels_cmyk, PELVOR, LEVELS_CMYK, GimpPlugIn)

struct _PelvorLevelsCmyk
{
  GimpPlugIn parent_instance;
};

G_DEFINE_TYPE (PelvorLevelsCmyk, pelvor_levels_cmyk, GIMP_TYPE_PLUG_IN)

GIMP_MAIN (PELVOR_TYPE_LEVELS_CMYK)

static const gchar *const level_blurbs[PELVOR_LEVEL_COUNT] = {
  "Cyan black level (0 <= cyan-black <= 255)",
  "Cyan white level (0 <= cyan-white <= 255)",
  "Magenta black level (0 <= magenta-black <= 255)",
  "Magenta white level (0 <= magenta-white <= 255)",
  "Yellow black level (0 <= yellow-black <= 255)",
  "Yellow white level (0 <= yellow-white <= 255)",
  "Key (black ink) black level (0 <= key-black <= 255)",
  "Key (black ink) white level (0 <= key-white <= 255)",
};

PelvorSettings
pelvor_settings_from_config (GimpProcedureConfig *config)
{
  PelvorSettings settings;
  gint           i;

  g_object_get (config, "mode", &settings.mode, NULL);
  for (i = 0; i < PELVOR_LEVEL_COUNT; i++)
    g_object_get (config, pelvor_level_property (i), &settings.levels[i], NULL);
  return settings;
}

/* The error for a filter whose config lacks what the plug-in sets. */
static gboolean
foreign_operation (GError **error, const gchar *what)
{
  g_set_error (error, PELVOR_ERROR, 0,
               "The GEGL operation %s has no %s; it does not belong with this "
               "plug-in (install both from the same build).",
               PELVOR_GEGL_OPERATION, what);
  return FALSE;
}

gboolean
pelvor_filter_set_settings (GimpDrawableFilter   *filter,
                            const PelvorSettings *settings,
                            GError              **error)
{
  GObject     *config = G_OBJECT (gimp_drawable_filter_get_config (filter));
  const gchar *nick   = settings->mode == PELVOR_MODE_THRESHOLD ? "threshold" : "levels";
  GParamSpec  *pspec;
  gint         i;

  /* GIMP hands the operation's enum properties to plug-ins as choices of
   * the enum values' nicks. */
  pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (config), "mode");
  if (pspec == NULL || ! GIMP_IS_PARAM_SPEC_CHOICE (pspec) ||
      ! gimp_choice_is_valid (gimp_param_spec_choice_get_choice (pspec), nick))
    {
      gchar *what = g_strdup_printf ("mode \"%s\"", nick);

      foreign_operation (error, what);
      g_free (what);
      return FALSE;
    }
  g_object_set (config, "mode", nick, NULL);

  for (i = 0; i < PELVOR_LEVEL_COUNT; i++)
    {
      pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (config), pelvor_level_property (i));
      if (pspec == NULL || ! G_IS_PARAM_SPEC_INT (pspec) ||
          G_PARAM_SPEC_INT (pspec)->minimum > 0 || G_PARAM_SPEC_INT (pspec)->maximum < 255)
        {
          gchar *what = g_strdup_printf ("integer property %s of range 0..255", pelvor_level_property (i));

          foreign_operation (error, what);
          g_free (what);
          return FALSE;
        }
      g_object_set (config, pelvor_level_property (i), settings->levels[i], NULL);
    }

  gimp_drawable_filter_update (filter);
  return TRUE;
}

GimpDrawableFilter *
pelvor_filter_new (GimpDrawable         *drawable,
                   const PelvorSettings *settings,
                   GError              **error)
{
  GimpDrawableFilter *filter;

  /* The filter belongs to libgimp, which keeps one object for each of
   * GIMP's filters: it is not unreferenced here. */
  filter = gimp_drawable_filter_new (drawable, PELVOR_GEGL_OPERATION, PELVOR_FILTER_NAME);
  if (filter == NULL)
    {
      g_set_error (error, PELVOR_ERROR, 0,
                   "GIMP could not make a filter of the GEGL operation %s: %s",
                   PELVOR_GEGL_OPERATION,
                   gimp_pdb_get_last_error (gimp_get_pdb ()));
      return NULL;
    }
  if (! pelvor_filter_set_settings (filter, settings, error))
    {
      gimp_drawable_filter_delete (filter);
      return NULL;
    }
  return filter;
}

static GimpValueArray *
run (GimpProcedure        *procedure,
     GimpRunMode           run_mode,
     GimpImage            *image,
     GimpDrawable        **drawables,
     GimpProcedureConfig  *config,
     gpointer              run_data)
{
  const gsize         count = drawables != NULL ?
                              gimp_core_object_array_get_length ((GObject **) drawables) : 0;
  GimpDrawable       *drawable;
  GimpDrawableFilter *filter;
  PelvorSettings      settings;
  GError             *error = NULL;

  (void) image;
  (void) run_data;

  if (count != 1)
    {
      g_set_error (&error, PELVOR_ERROR, 0,
                   "%s works on one drawable at a time; %" G_GSIZE_FORMAT " were given.",
                   PELVOR_PLUG_IN_PROC, count);
      return gimp_procedure_new_return_values (procedure, GIMP_PDB_CALLING_ERROR, error);
    }
  drawable = drawables[0];

  /* GIMP renders the filter with its own GEGL, which finds its modules in
   * the same folders as the plug-in's (GEGL_PATH, GEGL's module folder and
   * the user's): a module this process cannot find, GIMP cannot either. */
  gegl_init (NULL, NULL);
  if (! gegl_has_operation (PELVOR_GEGL_OPERATION))
    {
      pelvor_set_missing_operation_error (&error);
      return gimp_procedure_new_return_values (procedure, GIMP_PDB_EXECUTION_ERROR, error);
    }

  if (run_mode == GIMP_RUN_INTERACTIVE)
    {
      if (! pelvor_dialog_run (procedure, config, drawable, &error))
        return gimp_procedure_new_return_values (
          procedure, error != NULL ? GIMP_PDB_EXECUTION_ERROR : GIMP_PDB_CANCEL, error);
    }

  settings = pelvor_settings_from_config (config);
  filter   = pelvor_filter_new (drawable, &settings, &error);
  if (filter == NULL)
    return gimp_procedure_new_return_values (procedure, GIMP_PDB_EXECUTION_ERROR, error);

  if (gimp_item_is_layer (GIMP_ITEM (drawable)))
    gimp_drawable_append_filter (drawable, filter);
  else
    gimp_drawable_merge_filter (drawable, filter);

  if (run_mode != GIMP_RUN_NONINTERACTIVE)
    gimp_displays_flush ();

  return gimp_procedure_new_return_values (procedure, GIMP_PDB_SUCCESS, NULL);
}

static GList *
query_procedures (GimpPlugIn *plug_in)
{
  (void) plug_in;
  return g_list_append (NULL, g_strdup (PELVOR_PLUG_IN_PROC));
}

static GimpProcedure *
create_procedure (GimpPlugIn *plug_in, const gchar *name)
{
  GimpProcedure *procedure;
  gint           i;

  if (g_strcmp0 (name, PELVOR_PLUG_IN_PROC) != 0)
    return NULL;

  procedure = gimp_image_procedure_new (plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN,
                                        run, NULL, NULL);
  gimp_procedure_set_image_types (procedure, "RGB*, GRAY*");
  gimp_procedure_set_sensitivity_mask (procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
  gimp_procedure_set_menu_label (procedure, "CMYK Levels\u2026");
  gimp_procedure_add_menu_path (procedure, "<Image>/Colors");
  gimp_procedure_set_documentation (
    procedure,
    "Adjust the image in CMYK terms: per-ink levels or an ink-window threshold",
    "Converts each pixel to cyan, magenta, yellow and key (black) inks. "
    "Levels stretches each ink so that its black level becomes no ink and its "
    "white level full ink, then converts back to RGB. Threshold keeps a pixel "
    "whose four inks all lie within their black..white windows (bounds "
    "included) and makes every other pixel transparent black. Levels are in "
    "0..255 at every precision. On a layer the effect is a non-destructive "
    "filter of the GEGL operation " PELVOR_GEGL_OPERATION ", computed at the "
    "drawable's own precision, which stays in the layer's filter list; on a "
    "channel or mask it is merged at once. The selection is respected.",
    name);
  gimp_procedure_set_attribution (procedure, "PelvorLevelsCMYK", "PelvorLevelsCMYK", "2026");

  gimp_procedure_add_int_argument (
    procedure, "mode", "_Mode",
    "{ LEVELS (0), THRESHOLD (1) }: Levels stretches each ink between its black "
    "and white levels; Threshold keeps the pixels whose four inks all lie within "
    "their black..white windows and makes the others transparent black",
    PELVOR_MODE_LEVELS, PELVOR_MODE_THRESHOLD, PELVOR_MODE_LEVELS, G_PARAM_READWRITE);
  for (i = 0; i < PELVOR_LEVEL_COUNT; i++)
    gimp_procedure_add_int_argument (procedure, pelvor_level_property (i), pelvor_level_label (i),
                                     level_blurbs[i], 0, 255, i % 2 == 0 ? 0 : 255,
                                     G_PARAM_READWRITE);
  return procedure;
}

static void
pelvor_levels_cmyk_class_init (PelvorLevelsCmykClass *klass)
{
  GimpPlugInClass *plug_in_class = GIMP_PLUG_IN_CLASS (klass);

  plug_in_class->query_procedures = query_procedures;
  plug_in_class->create_procedure = create_procedure;
  /* No message catalogue: the texts stay as written. */
  plug_in_class->set_i18n         = NULL;
}

static void
pelvor_levels_cmyk_init (PelvorLevelsCmyk *plug_in)
{
  (void) plug_in;
}
