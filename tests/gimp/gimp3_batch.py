# The GIMP side of gimp3_batch_test.sh, run by GIMP 3's Python (python-fu-eval)
# in one batch session. The shell script defines, before this file's text:
#   work       the folder every file goes to
#   source     the image every job starts from
#   jobs       a list of (name, precision, kind, cases), kind being "rgba",
#              "rgb" or "grey", each case (case_name, mode, levels) with
#              levels a list of eight
#   refusals   a list of (refusal_name, Script-Fu arguments): calls that GIMP
#              must refuse, made on the first job's image
#   selection  None, or (case_name, [(x, y, width, height), ...]): that case
#              again on the first job's image, within a selection of those
#              rectangles
# For each job it writes work/in-NAME.tif, the image as the plug-in sees it,
# and work/out-NAME-CASE.tif for each case after the filter was merged
# (work/refused-NAME-REFUSAL.tif after each refusal, work/selection-NAME.tif
# for the selection), all through the same TIFF export, alpha unassociated
# and the colour of transparent pixels kept; and work/log.txt, one line per
# call: "done WHAT", "refused WHAT: MESSAGE" or "failed WHAT: MESSAGE", and
# the operation's title and categories as GEGL gives them to GIMP.

import gi

gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gegl, Gimp, Gio  # noqa: E402

PROC = 'plug-in-pelvor-levels-cmyk'
OPERATION = 'pelvor:levels-cmyk'
LEVEL_NAMES = ['cyan-black', 'cyan-white', 'magenta-black', 'magenta-white',
               'yellow-black', 'yellow-white', 'key-black', 'key-white']
MODE_NICKS = ['levels', 'threshold']

log = open(work + '/log.txt', 'w')  # noqa: F821 (defined by the shell script)
pdb = Gimp.get_pdb()


def say(*items):
    log.write(' '.join(str(item) for item in items) + '\n')
    log.flush()


def layer_of(image):
    return image.get_layers()[0]


def export(image, name):
    procedure = pdb.lookup_procedure('file-tiff-export')
    config = procedure.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('image', image)
    config.set_property('file', Gio.File.new_for_path(work + '/' + name))  # noqa: F821
    config.set_property('compression', 'none')
    config.set_property('save-transparent-pixels', True)
    config.set_property('include-thumbnail', False)
    result = procedure.run(config)
    if result.index(0) != Gimp.PDBStatusType.SUCCESS:
        raise RuntimeError('exporting %s failed: %s' % (name, pdb.get_last_error()))


def load_job(precision, kind):
    image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(source))  # noqa: F821
    if kind == 'rgb':
        image.flatten()
    elif kind == 'grey':
        image.convert_grayscale()
    if image.get_precision() != Gimp.Precision(precision):
        image.convert_precision(Gimp.Precision(precision))
    return image


def call(image, mode, levels):
    """Runs the procedure on the image's layer; (status, message)."""
    procedure = pdb.lookup_procedure(PROC)
    config = procedure.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer_of(image)])
    config.set_property('mode', mode)
    for name, level in zip(LEVEL_NAMES, levels):
        config.set_property(name, level)
    result = procedure.run(config)
    status = result.index(0)
    message = result.index(1) if result.length() > 1 else None
    return status, message or pdb.get_last_error()


def filter_problem(layer, mode, levels):
    """What is wrong with the layer's filter list after a call, or None."""
    filters = layer.get_filters()
    if len(filters) != 1:
        return 'the layer holds %d filters, want 1' % len(filters)
    found = filters[0]
    if found.get_operation_name() != OPERATION:
        return 'the filter runs %s, want %s' % (found.get_operation_name(), OPERATION)
    config = found.get_config()
    got = [config.get_property('mode')] + [config.get_property(name) for name in LEVEL_NAMES]
    want = [MODE_NICKS[mode]] + list(levels)
    if got != want:
        return 'the filter holds %s, want %s' % (got, want)
    return None


def apply_case(image, what, file, mode, levels):
    """The call on a copy of image; the copy is exported after merging."""
    copy = image.duplicate()
    layer = layer_of(copy)
    status, message = call(copy, mode, levels)
    if status != Gimp.PDBStatusType.SUCCESS:
        say('failed', what + ':', status.value_nick, message)
    else:
        problem = filter_problem(layer, mode, levels)
        layer.merge_filters()
        if problem is not None:
            say('failed', what + ':', problem)
        elif len(layer.get_filters()) != 0:
            say('failed', what + ': filters left after merging:', len(layer.get_filters()))
        else:
            say('done', what)
    export(copy, file)
    copy.delete()


def refuse_case(image, what, file, arguments):
    """A call through Script-Fu with arguments GIMP must refuse."""
    copy = image.duplicate()
    layer = layer_of(copy)
    script = '(%s #:run-mode RUN-NONINTERACTIVE #:image %d #:drawables (vector %d) %s)' % (
        PROC, copy.get_id(), layer.get_id(), arguments)
    procedure = pdb.lookup_procedure('plug-in-script-fu-eval')
    config = procedure.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('script', script)
    result = procedure.run(config)
    message = (result.index(1) if result.length() > 1 else None) or pdb.get_last_error()
    message = ' '.join(str(message).split())
    if result.index(0) == Gimp.PDBStatusType.SUCCESS:
        say('failed', what + ': the call succeeded')
    elif len(layer.get_filters()) != 0:
        say('failed', what + ': refused, yet the layer holds a filter')
    else:
        say('refused', what + ':', message)
    export(copy, file)
    copy.delete()


def run_job(job, first):
    name, precision, kind, cases = job
    image = load_job(precision, kind)
    export(image, 'in-%s.tif' % name)
    for case, mode, levels in cases:
        apply_case(image, '%s %s' % (name, case), 'out-%s-%s.tif' % (name, case), mode, levels)
    if first:
        for refusal, arguments in refusals:  # noqa: F821
            refuse_case(image, '%s %s' % (name, refusal),
                        'refused-%s-%s.tif' % (name, refusal), arguments)
        if selection is not None:  # noqa: F821
            case, rectangles = selection  # noqa: F821
            copy = image.duplicate()
            copy.get_selection().none(copy)
            for x, y, width, height in rectangles:
                copy.select_rectangle(Gimp.ChannelOps.ADD, x, y, width, height)
            mode, levels = [(m, lv) for c, m, lv in cases if c == case][0]
            apply_case(copy, '%s selection' % name, 'selection-%s.tif' % name, mode, levels)
            copy.delete()
    image.delete()


# The operation as GEGL describes it to GIMP's GEGL tool.
Gegl.init(None)
if Gegl.has_operation(OPERATION):
    say('operation', OPERATION, 'title:', Gegl.Operation.get_key(OPERATION, 'title'),
        'categories:', Gegl.Operation.get_key(OPERATION, 'categories'))

for index, job in enumerate(jobs):  # noqa: F821
    try:
        run_job(job, index == 0)
    except Exception as error:  # the log says which job broke, and how
        say('failed job', job[0] + ':', ' '.join(str(error).split()))

say('end')
log.close()
