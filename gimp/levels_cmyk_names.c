/* The levels' names, shared by the GIMP 3 and the GIMP 2.10 plug-ins. */
#include "gimp/levels_cmyk_names.h"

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
  return level_properties[level];
}

const gchar *
pelvor_level_label (gint level)
{
  return level_labels[level];
}
