// The Python module pelvor: the effect as a function on NumPy arrays. This
// file only checks the caller's arguments and describes the arrays;
// array_levels.cpp runs their rows through the kernels, with the
// interpreter lock released. Every argument is checked before anything is
// written, so a refused call leaves out as it was.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "python/array_levels.h"

namespace py = pybind11;

namespace pelvor::python {
namespace {

// Threads one call may start, as pelvor-render allows.
constexpr long MaxThreads = 256;

// The mode strings accepted from Python. LevelsMode is also the keyword default for mode in the
// module definition, so the default and the accepted text are the same string.
constexpr char LevelsMode[] = "levels";
constexpr char ThresholdMode[] = "threshold";

// Helpers for error messages: TypeName gives the Python type's name (such as list), Text gives
// str() and Repr gives repr(), so an unknown mode is shown quoted.
std::string TypeName(py::handle h) { return Py_TYPE(h.ptr())->tp_name; }
std::string Text(py::handle h) { return py::str(h).cast<std::string>(); }
std::string Repr(py::handle h) { return py::repr(h).cast<std::string>(); }

// uint8, uint16 or float32 in the machine's byte order; anything else is
// refused with the dtype named.
SampleType SampleTypeOf(const py::array &a, const char *name) {
  const py::dtype dt = a.dtype();
  // '|' is NumPy's mark for one-byte types such as uint8, which have no byte order. On a
  // little-endian machine '<' also counts as native, and '>' adds the byte-order note to the
  // error.
  const char order = dt.byteorder(); // '=' native, '|' one byte, else '<' or '>'
  const bool native = order == '=' || order == '|' ||
                      order == (std::endian::native == std::endian::little ? '<' : '>');
  const char kind = dt.kind();
  const auto size = dt.itemsize();
  // The sample type is chosen by kind and width together. For example, float64 (kind 'f', size 8)
  // and int16 (kind 'i') match none of these and are refused.
  if (native && kind == 'u' && size == 1) return SampleType::UInt8;
  if (native && kind == 'u' && size == 2) return SampleType::UInt16;
  if (native && kind == 'f' && size == 4) return SampleType::Float32;
  throw py::type_error(std::string(name) + " has dtype " + Text(dt) +
                       (native ? "" : " (not in this machine's byte order)") +
                       "; levels_cmyk takes uint8, uint16 or float32");
}

py::array ArrayArgument(py::handle object, const char *name, const char *alternatives) {
  // Only ndarray instances and subclasses pass; lists and other array-likes are not converted, so
  // an out given by the caller is written in the caller's own memory.
  if (!py::isinstance<py::array>(object))
    throw py::type_error(std::string(name) + " must be a numpy.ndarray" + alternatives +
                         ", not " + TypeName(object));
  // Borrowing takes a new reference to the same object and keeps the caller's; no data is copied.
  return py::reinterpret_borrow<py::array>(object);
}

// data is passed separately because image gives a const pointer and out a mutable one. shape(2)
// assumes three dimensions, which the callers check first. NumPy strides are in bytes and may be
// negative or zero.
ImageView ViewOf(const py::array &a, SampleType type, unsigned char *data) {
  ImageView v;
  v.data = data;
  v.type = type;
  v.height = a.shape(0);
  v.width = a.shape(1);
  v.channels = a.shape(2);
  for (int i = 0; i < 3; ++i)
    v.strides[i] = a.strides(i);
  return v;
}

// An integer in low..high: Python ints and NumPy integers; not bools, not
// floats, however whole. expected says what else the argument may be.
long long IntegerArgument(py::handle value, const std::string &name, long long low,
                          long long high, const char *expected) {
  // bool is refused first because it is an int subclass with __index__. Floats have no __index__,
  // so 2.0 fails here while Python ints and NumPy integers pass.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    throw py::type_error(name + " must be an integer" + expected + ", not " + TypeName(value));
  // PyNumber_Index returns a new reference, which is stolen; on failure it returns null with the
  // Python error set.
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index)
    throw py::error_already_set();
  int overflow = 0;
  // When the value does not fit in long long, overflow is set and n is -1 without an error, so the
  // range check below reports it as a ValueError.
  const long long n = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred())
    throw py::error_already_set();
  if (overflow != 0 || n < low || n > high)
    throw py::value_error(name + " must be " + std::to_string(low) + ".." + std::to_string(high) +
                          "; got " + Text(index));
  return n;
}

int32_t LevelArgument(py::handle value, const std::string &name) {
  // The expected text appears in type errors, such as: cyan black must be an integer 0..255, not
  // float.
  return static_cast<int32_t>(IntegerArgument(value, name, 0, 255, " 0..255"));
}

// (black, white): any sequence of two integers other than a string.
std::pair<int32_t, int32_t> PairArgument(py::handle pair, const char *ink) {
  const std::string name(ink);
  // str, bytes and bytearray are sequences but are refused. Without this, "ab" would pass as a
  // two-item pair and fail later with a less useful message.
  if (!PySequence_Check(pair.ptr()) || PyUnicode_Check(pair.ptr()) || PyBytes_Check(pair.ptr()) ||
      PyByteArray_Check(pair.ptr()))
    throw py::type_error(name + " must be a (black, white) pair of integers, not " +
                         TypeName(pair));
  const py::sequence values = py::reinterpret_borrow<py::sequence>(pair);
  // values.size() is len(), which may raise for a sequence that has no length.
  const size_t count = values.size();
  if (count != 2)
    throw py::value_error(name + " must be a (black, white) pair; got " + std::to_string(count) +
                          (count == 1 ? " value" : " values"));
  // The names reach the messages as, for example, magenta white.
  return {LevelArgument(values[0], name + " black"), LevelArgument(values[1], name + " white")};
}

int32_t ModeArgument(py::handle mode) {
  if (!PyUnicode_Check(mode.ptr()))
    throw py::type_error("mode must be a str, \"levels\" or \"threshold\", not " + TypeName(mode));
  // The match is exact and case-sensitive, so "Levels" is refused with its repr.
  const std::string text = mode.cast<std::string>();
  if (text == LevelsMode) return LevelsModeLevels;
  if (text == ThresholdMode) return LevelsModeThreshold;
  throw py::value_error("mode must be \"levels\" or \"threshold\"; got " + Repr(mode));
}

unsigned ThreadsArgument(py::handle threads) {
  if (threads.is_none()) {
    // hardware_concurrency may return 0 when it cannot tell. The clamp turns that into 1 and caps
    // large counts at MaxThreads. LevelsScratch caps the count again at the row count.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<unsigned>(cores, 1, MaxThreads);
  }
  return static_cast<unsigned>(IntegerArgument(threads, "threads", 1, MaxThreads, " or None"));
}

py::object LevelsCmyk(py::handle imageArg, py::handle mode, py::handle cyan, py::handle magenta,
                      py::handle yellow, py::handle key, py::handle outArg, py::handle threadsArg) {
  // The checks run in this order: image, shape, emptiness, the scalar arguments, then out. All of
  // them finish before scratch is allocated and before the kernel writes anything.
  const py::array image = ArrayArgument(imageArg, "image", "");
  const SampleType type = SampleTypeOf(image, "image");
  const auto shapeText = [](const py::array &a) { return Text(a.attr("shape")); };
  if (image.ndim() != 3 || (image.shape(2) != 3 && image.shape(2) != 4))
    throw py::value_error("image must have shape (height, width, 4) for RGBA or (height, width, "
                          "3) for RGB; got shape " + shapeText(image));
  if (image.shape(0) == 0 || image.shape(1) == 0)
    throw py::value_error("image is empty: shape " + shapeText(image));

  // Every level field starts at 0 and is filled by the four pairs below.
  PreRenderData levels{1.0, ModeArgument(mode), 0, 0, 0, 0, 0, 0, 0, 0};
  std::tie(levels.cyanBlack, levels.cyanWhite) = PairArgument(cyan, "cyan");
  std::tie(levels.magentaBlack, levels.magentaWhite) = PairArgument(magenta, "magenta");
  std::tie(levels.yellowBlack, levels.yellowWhite) = PairArgument(yellow, "yellow");
  std::tie(levels.keyBlack, levels.keyWhite) = PairArgument(key, "key");
  const unsigned threads = ThreadsArgument(threadsArg);

  // The const is cast away only to fit ImageView. LevelsImage reads in and never writes it.
  const ImageView in = ViewOf(image, type, static_cast<unsigned char *>(
                                               const_cast<void *>(image.data())));
  py::array out;
  if (outArg.is_none()) {
    // A fresh array of image's dtype and shape, in NumPy's default C order. LevelsImage writes
    // every element before the array is returned.
    out = py::array(image.dtype(), {image.shape(0), image.shape(1), image.shape(2)});
  } else {
    out = ArrayArgument(outArg, "out", " or None");
    if (out.ndim() != 3 || out.shape(0) != image.shape(0) || out.shape(1) != image.shape(1) ||
        out.shape(2) != image.shape(2))
      throw py::value_error("out has shape " + shapeText(out) + " but image has shape " +
                            shapeText(image));
    // The dtype comparison includes byte order. It ensures out holds the same sample type that
    // SampleTypeOf found for image, which is why type can be reused for outView.
    if (!out.dtype().equal(image.dtype()))
      throw py::value_error("out has dtype " + Text(out.dtype()) + " but image has dtype " +
                            Text(image.dtype()));
    if (!out.writeable())
      throw py::value_error("out is read-only");
  }
  const ImageView outView = ViewOf(out, type, static_cast<unsigned char *>(out.mutable_data()));
  // Only out is tested for shared elements, because a broadcast image is only read. If out were a
  // broadcast, several pixels, possibly on different threads, would write to one element.
  if (!ElementsDistinct(outView))
    throw py::value_error("out has elements that share memory (a broadcast or a strided view "
                          "over itself); each pixel needs a place of its own");
  // The views are in place only when pointer, shape, type and strides all match. For example,
  // out=image[::-1] covers the same bytes but is refused.
  if (!SameElements(in, outView)) {
    const ByteSpan a = SpanOf(in), b = SpanOf(outView);
    // The cheap byte-span test runs first, and numpy.shares_memory is asked only when the spans
    // intersect. When called with its defaults, shares_memory gives an exact answer but can take a
    // lot of work.
    if (a.begin < b.end && b.begin < a.end &&
        py::module_::import("numpy").attr("shares_memory")(image, out).cast<bool>())
      throw py::value_error("out overlaps image without being it; pass out=image to work in "
                            "place, or an array of its own");
  }

  // The scratch is allocated while the interpreter lock is still held, so a failed allocation
  // raises before any write.
  LevelsScratch scratch(in, threads);
  {
    // The lock is released only for the pixel work. image and out are held by local references, so
    // their buffers stay alive while other Python threads run.
    py::gil_scoped_release unlocked;
    LevelsImage(levels, in, outView, scratch);
  }
  return out;
}

constexpr const char *ModuleDoc =
    "CMYK levels and ink-window threshold on NumPy arrays.\n"
    "\n"
    "Each pixel is taken apart into alpha and cyan, magenta, yellow and key\n"
    "(black) inks. Levels maps each ink's black level to no ink and its white\n"
    "level to full ink and puts the pixel back together with its alpha;\n"
    "threshold keeps a pixel whose four inks all lie inside their black..white\n"
    "windows and makes every other pixel transparent black. The results are\n"
    "those of pelvor-render, sample for sample.\n";

// The first lines are the signature that help() and inspect.signature()
// show (Python's convention for built-in functions); pybind11's own would
// name its handle types.
constexpr const char *LevelsCmykDoc =
    "levels_cmyk(image, *, mode='levels', cyan=(0, 255), magenta=(0, 255), "
    "yellow=(0, 255), key=(0, 255), out=None, threads=None)\n"
    "--\n"
    "\n"
    "Runs an image through the CMYK levels or threshold effect.\n"
    "\n"
    "image    numpy.ndarray of shape (height, width, 4), RGBA with straight\n"
    "         alpha, or (height, width, 3), RGB taken as opaque (the result has\n"
    "         3 channels too; pixels that threshold rejects become black).\n"
    "         dtype uint8 (0..255), uint16 (0..65535, mapped to the effect's\n"
    "         16-bit scale and back exactly as pelvor-render maps 16-bit files)\n"
    "         or float32 (any value, as pelvor-render renders float files).\n"
    "         Any strides NumPy can describe work (crops, flipped views,\n"
    "         Fortran order, broadcasts); rows packed as RGBA are processed\n"
    "         where they lie, nothing else is copied whole.\n"
    "mode     \"levels\" (the default) or \"threshold\".\n"
    "cyan, magenta, yellow, key\n"
    "         (black, white) pairs of integers 0..255, default (0, 255). A\n"
    "         black above its white is allowed, as in the effect: levels then\n"
    "         maps that ink the other way round.\n"
    "out      None (the default): the result is a new C-ordered array.\n"
    "         Otherwise an array of image's shape and dtype, written and\n"
    "         returned; it may be image itself (in place), but must not\n"
    "         otherwise share memory with image.\n"
    "threads  How many threads share the rows, 1..256; None (the default):\n"
    "         the machine's cores. Never more than the image has rows. The\n"
    "         interpreter lock is released while pixels are processed.\n"
    "\n"
    "Returns out, or the new array.\n"
    "\n"
    "Raises TypeError when image or out is not a numpy.ndarray, the dtype is\n"
    "not uint8, uint16 or float32 (in the machine's byte order), a level or\n"
    "threads is not an integer, or mode is not a str; ValueError for a shape\n"
    "other than (height, width, 3 or 4), an empty image, an unknown mode, a\n"
    "level outside 0..255, a pair of other than two values, threads outside\n"
    "1..256, an out of another shape or dtype, a read-only out, or one that\n"
    "shares memory with image without being it. When a call is refused,\n"
    "nothing is written.\n";

} // namespace
} // namespace pelvor::python

PYBIND11_MODULE(pelvor, m) {
  using namespace pelvor::python;
  py::options options;
  // This turns off pybind11's own signature line, so the first lines of LevelsCmykDoc are the
  // signature that help() shows.
  options.disable_function_signatures();
  m.doc() = ModuleDoc;
  m.attr("__version__") = PELVOR_VERSION;
  // One tuple serves as the default for all four inks. It is immutable, so no call can change it.
  const py::tuple full = py::make_tuple(0, 255);
  // kw_only makes every argument after image keyword-only. For example, levels_cmyk(img,
  // "threshold") raises TypeError.
  m.def("levels_cmyk", &LevelsCmyk, LevelsCmykDoc, py::arg("image"), py::kw_only(),
        py::arg("mode") = LevelsMode, py::arg("cyan") = full, py::arg("magenta") = full,
        py::arg("yellow") = full, py::arg("key") = full, py::arg("out") = py::none(),
        py::arg("threads") = py::none());
}
