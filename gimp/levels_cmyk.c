/* plug-in-pelvor-levels-cmyk: registration, arguments, and the run that
 * applies pelvor:levels-cmyk to a drawable through its GEGL buffers.
 *
 *   drawable buffer -> gegl:buffer-source -> pelvor:levels-cmyk
 *                   -> gegl:write-buffer -> shadow buffer
 *
 * over the bounds of the selection within the drawable; merging the shadow
 * buffer then applies the selection mask and pushes one undo step.
 */
#include "gimp/levels_cmyk.h"

#include <string.h>


/* run-mode, image, drawable, mode and the eight levels. */
#define PELVOR_ARG_COUNT 12


static void query (void);
static void run (const gchar      *name,
                 gint              nparams,
                 const GimpParam  *param,
                 gint             *nreturn_vals,
                 GimpParam       **return_vals);

/* GIMP calls query when it registers the plug-in and run for each call. There is no init or quit
   step. */
const GimpPlugInInfo PLUG_IN_INFO = {
  NULL,  /* init_proc */
  NULL,  /* quit_proc */
  query, /* query_proc */
  run,   /* run_proc */
};

/* libgimp's MAIN() macro supplies the program's entry point and hands PLUG_IN_INFO to GIMP. */
MAIN ()

PelvorSettings
pelvor_default_settings (void)
{
  PelvorSettings settings;
  gint           i;

  /* Zeroing the whole struct, padding included, means the bytes later stored with gimp_set_data
     are all defined. */
  memset (&settings, 0, sizeof settings);
  settings.mode = PELVOR_MODE_LEVELS;
  /* The levels are stored as black, white pairs, so the loop steps by two: each even index gets 0
     and each odd index gets 255. */
  for (i = 0; i < PELVOR_LEVEL_COUNT; i += 2)
    {
      settings.levels[i]     = 0;
      settings.levels[i + 1] = 255;
    }
  return settings;
}

gboolean
pelvor_settings_valid (const PelvorSettings *settings)
{
  gint i;

  /* This check guards bytes read back by last_settings, which may hold any mode or level values. */
  if (settings->mode != PELVOR_MODE_LEVELS &&
      settings->mode != PELVOR_MODE_THRESHOLD)
    return FALSE;
  for (i = 0; i < PELVOR_LEVEL_COUNT; i++)
    if (settings->levels[i] < 0 || settings->levels[i] > 255)
      return FALSE;
  return TRUE;
}

static void
query (void)
{
  /* The order of this table fixes the argument indices: mode is param[3], and level i is param[4 +
     i], as settings_from_arguments reads them. The level order must match
     pelvor_level_property(i). */
  static const GimpParamDef args[PELVOR_ARG_COUNT] = {
    { GIMP_PDB_INT32, "run-mode",
      "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1), RUN-WITH-LAST-VALS (2) }" },
    { GIMP_PDB_IMAGE, "image", "Input image" },
    { GIMP_PDB_DRAWABLE, "drawable", "Input drawable" },
    { GIMP_PDB_INT32, "mode", "{ LEVELS (0), THRESHOLD (1) }" },
    { GIMP_PDB_INT32, "cyan-black", "Cyan black level (0 <= cyan-black <= 255)" },
    { GIMP_PDB_INT32, "cyan-white", "Cyan white level (0 <= cyan-white <= 255)" },
    { GIMP_PDB_INT32, "magenta-black", "Magenta black level (0 <= magenta-black <= 255)" },
    { GIMP_PDB_INT32, "magenta-white", "Magenta white level (0 <= magenta-white <= 255)" },
    { GIMP_PDB_INT32, "yellow-black", "Yellow black level (0 <= yellow-black <= 255)" },
    { GIMP_PDB_INT32, "yellow-white", "Yellow white level (0 <= yellow-white <= 255)" },
    { GIMP_PDB_INT32, "key-black", "Key (black ink) black level (0 <= key-black <= 255)" },
    { GIMP_PDB_INT32, "key-white", "Key (black ink) white level (0 <= key-white <= 255)" },
  };

  /* Zero return values are declared. The image types "RGB*, GRAY*" offer the procedure for RGB and
     grayscale drawables, with or without alpha. */
  gimp_install_procedure (PELVOR_PLUG_IN_PROC,
                          "Adjust the image in CMYK terms: per-ink levels or an ink-window threshold",
                          "Converts each pixel to cyan, magenta, yellow and key (black) inks. "
                          "Levels stretches each ink so that its black level becomes no ink "
                          "and its white level full ink, then converts back to RGB. Threshold "
                          "keeps a pixel whose four inks all lie within their black..white "
                          "windows (bounds included) and makes every other pixel transparent "
                          "black. Levels are in 0..255 at every precision. The pixels are "
                          "computed by the GEGL operation " PELVOR_GEGL_OPERATION
                          " at the drawable's own precision; the selection is respected.",
                          "PelvorLevelsCMYK",
                          "PelvorLevelsCMYK",
                          "2026",
                          "CMYK Levels\u2026",
                          "RGB*, GRAY*",
                          GIMP_PLUGIN,
                          G_N_ELEMENTS (args), 0,
                          args, NULL);

  gimp_plugin_menu_register (PELVOR_PLUG_IN_PROC, "<Image>/Colors");
}

/* Finds a property of the operation, checking its kind. */
static GParamSpec *
operation_property (const gchar *name, GType kind, GError **error)
{
  /* The property is looked up on the operation class by name, before any node uses it, so an
     operation that does not match the plug-in fails here instead of while pixels run. */
  GParamSpec *pspec = gegl_operation_find_property (PELVOR_GEGL_OPERATION, name);

  /* The kind check stops, for example, a level that is not an integer property from being set with
     an int GValue. */
  if (pspec == NULL || ! G_TYPE_CHECK_INSTANCE_TYPE (pspec, kind))
    {
      g_set_error (error, PELVOR_ERROR, 0,
                   "The GEGL operation %s has no %s property of the expected kind; "
                   "it does not belong with this plug-in (install both from the same build).",
                   PELVOR_GEGL_OPERATION, name);
      return NULL;
    }
  return pspec;
}

gboolean
pelvor_set_operation_settings (GeglNode             *node,
                               const PelvorSettings *settings,
                               GError              **error)
{
  /* Any mode other than THRESHOLD becomes "levels"; callers pass settings that have already been
     checked. */
  const gchar *nick  = settings->mode == PELVOR_MODE_THRESHOLD ? "threshold" : "levels";
  GParamSpec  *pspec = operation_property ("mode", G_TYPE_PARAM_ENUM, error);
  GEnumValue  *mode;
  GValue       value = G_VALUE_INIT;
  gint         i;

  if (pspec == NULL)
    return FALSE;
  /* The mode is matched by its nick, not its number, so PELVOR_MODE_* need not share numbering
     with the operation's enum. */
  mode = g_enum_get_value_by_nick (G_PARAM_SPEC_ENUM (pspec)->enum_class, nick);
  if (mode == NULL)
    {
      g_set_error (error, PELVOR_ERROR, 0,
                   "The GEGL operation %s has no mode \"%s\"; it does not belong with "
                   "this plug-in (install both from the same build).",
                   PELVOR_GEGL_OPERATION, nick);
      return FALSE;
    }
  /* The GValue takes the property's own enum type, which the node's property expects.
     g_value_unset leaves it empty again so the loop below can reuse it for ints. */
  g_value_init (&value, G_PARAM_SPEC_VALUE_TYPE (pspec));
  g_value_set_enum (&value, mode->value);
  gegl_node_set_property (node, "mode", &value);
  g_value_unset (&value);

  for (i = 0; i < PELVOR_LEVEL_COUNT; i++)
    {
      /* A failure here returns with the mode and any earlier levels already set on the node. apply
         then discards the whole graph. */
      if (operation_property (pelvor_level_property (i), G_TYPE_PARAM_INT, error) == NULL)
        return FALSE;
      g_value_init (&value, G_TYPE_INT);
      g_value_set_int (&value, settings->levels[i]);
      gegl_node_set_property (node, pelvor_level_property (i), &value);
      g_value_unset (&value);
    }
  return TRUE;
}

GeglNode *
pelvor_new_operation_node (GeglNode             *graph,
                           const PelvorSettings *settings,
                           GError              **error)
{
  /* The node is owned by graph even when the settings fail, so freeing the graph frees it too. */
  GeglNode *node = gegl_node_new_child (graph, "operation", PELVOR_GEGL_OPERATION, NULL);

  if (! pelvor_set_operation_settings (node, settings, error))
    return NULL;
  return node;
}

/* Applies the settings to the drawable within the selection: one undo step. */
static gboolean
apply (gint32 drawable_id, const PelvorSettings *settings, GError **error)
{
  gint           x, y, width, height;
  GeglBuffer    *source;
  GeglBuffer    *shadow;
  GeglNode      *graph;
  GeglNode      *input;
  GeglNode      *operation;
  GeglNode      *output;
  GeglProcessor *processor;
  gdouble        done = 0.0;

  /* Nothing selected within the drawable: nothing to do. */
  if (! gimp_drawable_mask_intersect (drawable_id, &x, &y, &width, &height))
    return TRUE;

  /* Both buffers are new references that every path out must release. Results go to the shadow
     buffer, so the drawable's pixels stay unchanged until the merge. */
  source = gimp_drawable_get_buffer (drawable_id);
  shadow = gimp_drawable_get_shadow_buffer (drawable_id);

  graph     = gegl_node_new ();
  operation = pelvor_new_operation_node (graph, settings, error);
  if (operation == NULL)
    {
      g_object_unref (graph);
      g_object_unref (shadow);
      g_object_unref (source);
      return FALSE;
    }
  /* buffer-source exposes the whole drawable, but the processor below computes only the
     selection's bounding rectangle. */
  input  = gegl_node_new_child (graph, "operation", "gegl:buffer-source",
                                "buffer", source, NULL);
  output = gegl_node_new_child (graph, "operation", "gegl:write-buffer",
                                "buffer", shadow, NULL);
  gegl_node_link_many (input, operation, output, NULL);

  gimp_progress_init ("CMYK Levels");
  processor = gegl_node_new_processor (output, GEGL_RECTANGLE (x, y, width, height));
  /* gegl_processor_work returns TRUE while work remains and sets done to the fraction finished,
     which feeds the progress bar. */
  while (gegl_processor_work (processor, &done))
    gimp_progress_update (done);
  gimp_progress_update (1.0);

  /* The shadow buffer must be released before gimp_drawable_merge_shadow, so that its tiles reach
     GIMP before the merge. */
  g_object_unref (processor);
  g_object_unref (graph);
  g_object_unref (shadow); /* flushes the shadow tiles to GIMP */
  g_object_unref (source);

  /* TRUE pushes an undo step, and the merge applies the selection mask to the shadow's pixels. */
  gimp_drawable_merge_shadow (drawable_id, TRUE);
  gimp_drawable_update (drawable_id, x, y, width, height);
  return TRUE;
}

/* The settings of a non-interactive call, or a message saying what is wrong. */
static gboolean
settings_from_arguments (gint             nparams,
                         const GimpParam *param,
                         PelvorSettings  *settings,
                         GError         **error)
{
  gint i;

  /* The argument count must match exactly, so a call with extra arguments fails too. */
  if (nparams != PELVOR_ARG_COUNT)
    {
      g_set_error (error, PELVOR_ERROR, 0,
                   "%s takes %d arguments (run-mode, image, drawable, mode and eight levels), not %d.",
                   PELVOR_PLUG_IN_PROC, PELVOR_ARG_COUNT, nparams);
      return FALSE;
    }
  settings->mode = param[3].data.d_int32;
  if (settings->mode != PELVOR_MODE_LEVELS && settings->mode != PELVOR_MODE_THRESHOLD)
    {
      g_set_error (error, PELVOR_ERROR, 0,
                   "The mode is %d; it must be 0 (levels) or 1 (threshold).",
                   (gint) param[3].data.d_int32);
      return FALSE;
    }
  for (i = 0; i < PELVOR_LEVEL_COUNT; i++)
    {
      /* If a level is bad, settings are left partly filled, but run then reports a calling error
         and never applies them. */
      const gint32 level = param[4 + i].data.d_int32;

      if (level < 0 || level > 255)
        {
          g_set_error (error, PELVOR_ERROR, 0,
                       "The %s level is %d; levels must lie in 0..255.",
                       pelvor_level_property (i), (gint) level);
          return FALSE;
        }
      settings->levels[i] = level;
    }
  return TRUE;
}

/* The last settings used, or the defaults when there are none (or none of
 * this layout). */
static PelvorSettings
last_settings (void)
{
  PelvorSettings settings = pelvor_default_settings ();

  /* A stored block of another size is ignored, so data from a different settings layout falls back
     to the defaults. gimp_get_data is only called once the size is known to match. */
  if (gimp_get_data_size (PELVOR_PLUG_IN_PROC) == (gint) sizeof settings)
    {
      PelvorSettings stored;

      gimp_get_data (PELVOR_PLUG_IN_PROC, &stored);
      if (pelvor_settings_valid (&stored))
        settings = stored;
    }
  return settings;
}

static void
run (const gchar      *name,
     gint              nparams,
     const GimpParam  *param,
     gint             *nreturn_vals,
     GimpParam       **return_vals)
{
  /* The array is static because GIMP reads the return values after run has returned. */
  static GimpParam  values[2];
  GimpRunMode       run_mode;
  gint32            drawable_id;
  PelvorSettings    settings;
  GError           *error  = NULL;
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;

  (void) name;
  *nreturn_vals = 1;
  *return_vals  = values;
  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_SUCCESS;

  /* With fewer than three arguments there is no run mode or drawable to read, so the call fails
     with no message and before GEGL is started. */
  if (nparams < 3)
    {
      values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
      return;
    }
  run_mode    = (GimpRunMode) param[0].data.d_int32;
  drawable_id = param[2].data.d_drawable;

  /* GEGL must be started before any GEGL call below. Every path after this point ends at
     gegl_exit. */
  gegl_init (NULL, NULL);

  switch (run_mode)
    {
    case GIMP_RUN_NONINTERACTIVE:
      if (! settings_from_arguments (nparams, param, &settings, &error))
        status = GIMP_PDB_CALLING_ERROR;
      break;
    case GIMP_RUN_WITH_LAST_VALS:
    /* An interactive run also starts from the last settings, which become the dialog's starting
       values. */
    case GIMP_RUN_INTERACTIVE:
      settings = last_settings ();
      break;
    default:
      g_set_error (&error, PELVOR_ERROR, 0,
                   "Unknown run mode %d.", (gint) run_mode);
      status = GIMP_PDB_CALLING_ERROR;
      break;
    }

  if (status == GIMP_PDB_SUCCESS && gimp_item_is_group (drawable_id))
    {
      g_set_error (&error, PELVOR_ERROR, 0,
                   "The pixels of a layer group cannot be changed; choose one of its layers.");
      status = GIMP_PDB_EXECUTION_ERROR;
    }

  if (status == GIMP_PDB_SUCCESS && ! gegl_has_operation (PELVOR_GEGL_OPERATION))
    {
      pelvor_set_missing_operation_error (&error);
      status = GIMP_PDB_EXECUTION_ERROR;
    }

  /* The dialog edits settings in place and returns FALSE when the user cancels. */
  if (status == GIMP_PDB_SUCCESS && run_mode == GIMP_RUN_INTERACTIVE &&
      ! pelvor_dialog_run (drawable_id, &settings))
    status = GIMP_PDB_CANCEL;

  if (status == GIMP_PDB_SUCCESS)
    {
      if (apply (drawable_id, &settings, &error))
        {
          /* Displays are flushed only when GIMP is running the plug-in for a user. Settings are
             stored only after an interactive run, so "with last values" repeats what the dialog
             chose. */
          if (run_mode != GIMP_RUN_NONINTERACTIVE)
            gimp_displays_flush ();
          if (run_mode == GIMP_RUN_INTERACTIVE)
            gimp_set_data (PELVOR_PLUG_IN_PROC, &settings, sizeof settings);
        }
      else
        {
          status = GIMP_PDB_EXECUTION_ERROR;
        }
    }

  if (error != NULL)
    {
      /* The message goes back with the status; GIMP shows it to the caller.
       * values keeps the string until the next call. */
      static gchar *message = NULL;

      /* The previous call's message is freed here, once GIMP has read it, before the new one is
         kept. */
      g_free (message);
      message = g_strdup (error->message);
      g_clear_error (&error);
      *nreturn_vals          = 2;
      values[1].type         = GIMP_PDB_STRING;
      values[1].data.d_string = message;
    }

  values[0].data.d_status = status;
  gegl_exit ();
}
