# The GIMP side of gimp3_dialog_test.sh, run by GIMP 3's Python (python-fu-eval)
# in GIMP with its windows on an X display. The shell script defines, before
# this file's text:
#   work    the folder log.txt goes to
#   source  the image to open
#   levels  the mode and eight levels the profile's last values hold, which
#           the dialog starts from
# It opens the image in a window and runs plug-in-pelvor-levels-cmyk
# interactively twice; the shell script cancels the first dialog and
# accepts the second. work/log.txt gets a line for each run:
#   "cancel STATUS filters N" and "ok STATUS filters N settings [...]",
# the settings being those of the layer's filter, and "end".

import gi

gi.require_version('Gimp', '3.0')
from gi.repository import Gimp, Gio  # noqa: E402

LEVEL_NAMES = ['cyan-black', 'cyan-white', 'magenta-black', 'magenta-white',
               'yellow-black', 'yellow-white', 'key-black', 'key-white']
MODE_NICKS = ['levels', 'threshold']

log = open(work + '/log.txt', 'w')  # noqa: F821 (defined by the shell script)


def say(*items):
    log.write(' '.join(str(item) for item in items) + '\n')
    log.flush()


def run_interactive(image, layer):
    procedure = Gimp.get_pdb().lookup_procedure('plug-in-pelvor-levels-cmyk')
    config = procedure.create_config()
    config.set_property('run-mode', Gimp.RunMode.INTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    return procedure.run(config).index(0).value_nick


try:
    image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(source))  # noqa: F821
    layer = image.get_layers()[0]
    Gimp.Display.new(image)
    Gimp.displays_flush()

    status = run_interactive(image, layer)
    say('cancel', status, 'filters', len(layer.get_filters()))

    status = run_interactive(image, layer)
    filters = layer.get_filters()
    settings = []
    if len(filters) == 1:
        config = filters[0].get_config()
        settings = [MODE_NICKS.index(config.get_property('mode'))] + \
            [config.get_property(name) for name in LEVEL_NAMES]
    say('ok', status, 'filters', len(filters), 'settings', settings)
except Exception as error:  # the log says what broke
    say('failed:', ' '.join(str(error).split()))

say('end')
log.close()
