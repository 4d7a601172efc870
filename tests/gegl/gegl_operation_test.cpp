// pelvor:levels-cmyk inside GEGL itself (GEGL_PATH names the build's module
// folder and GEGL's own): its keys and properties as GEGL lists them, the
// format it asks for from each kind of source, and its pixels, for every
// such source, equal to the effect's row kernels run on the source converted
// to that format, over a whole buffer, an odd rectangle and in place.
#include <gegl-plugin.h>
#include <gegl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/pre_render_data.h"
#include "render/row16.h"
#include "render/row8.h"
#include "render/row_float.h"

namespace {

constexpr const char *Op = "pelvor:levels-cmyk";

class GeglSession : public ::testing::Environment {
public:
  void SetUp() override {
    gegl_init(nullptr, nullptr);
    // A warning or critical from GEGL, babl or GLib ends the test program.
    g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  }
  void TearDown() override { gegl_exit(); }
};
const auto *const Session = ::testing::AddGlobalTestEnvironment(new GeglSession);

TEST(GeglOperationKeys, NameTitleCategoriesAndDescription) {
  const char *path = g_getenv("GEGL_PATH");
  ASSERT_TRUE(gegl_has_operation(Op)) << "GEGL_PATH=" << (path ? path : "(unset)");
  EXPECT_STREQ(gegl_operation_get_key(Op, "title"), "CMYK Levels");
  EXPECT_STREQ(gegl_operation_get_key(Op, "categories"), "color");
  const char *description = gegl_operation_get_key(Op, "description");
  ASSERT_NE(description, nullptr);
  EXPECT_GT(std::strlen(description), 40u);
}

TEST(GeglOperationProperties, NamesRangesDefaultsLabelsAndDescriptions) {
  struct Level {
    const char *name;
    int defaultValue;
  };
  const Level levels[] = {{"cyan-black", 0},    {"cyan-white", 255},   {"magenta-black", 0},
                          {"magenta-white", 255}, {"yellow-black", 0}, {"yellow-white", 255},
                          {"key-black", 0},     {"key-white", 255}};
  guint n = 0;
  GParamSpec **properties = gegl_operation_list_properties(Op, &n);
  ASSERT_NE(properties, nullptr);
  ASSERT_EQ(n, 9u);

  GParamSpec *mode = properties[0];
  EXPECT_STREQ(g_param_spec_get_name(mode), "mode");
  ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(mode));
  GEnumClass *modes = G_PARAM_SPEC_ENUM(mode)->enum_class;
  ASSERT_EQ(modes->n_values, 2u);
  EXPECT_STREQ(modes->values[0].value_nick, "levels");
  EXPECT_STREQ(modes->values[1].value_nick, "threshold");
  EXPECT_EQ(G_PARAM_SPEC_ENUM(mode)->default_value, modes->values[0].value);

  for (guint i = 0; i < n; ++i) {
    SCOPED_TRACE(g_param_spec_get_name(properties[i]));
    EXPECT_GT(std::strlen(g_param_spec_get_nick(properties[i])), 0u);
    EXPECT_GT(std::strlen(g_param_spec_get_blurb(properties[i])), 20u);
    if (i == 0)
      continue;
    const Level &want = levels[i - 1];
    EXPECT_STREQ(g_param_spec_get_name(properties[i]), want.name);
    ASSERT_TRUE(G_IS_PARAM_SPEC_INT(properties[i]));
    const GParamSpecInt *range = G_PARAM_SPEC_INT(properties[i]);
    EXPECT_EQ(range->minimum, 0);
    EXPECT_EQ(range->maximum, 255);
    EXPECT_EQ(range->default_value, want.defaultValue);
  }
  g_free(properties);
}

// One run of the operation: Levels or Threshold and the eight levels in
// the order of PreRenderData.
struct Settings {
  bool threshold;
  int32_t levels[8];
};
const Settings SettingsTable[] = {
    {false, {13, 204, 64, 191, 0, 153, 31, 224}},
    {false, {200, 40, 0, 255, 90, 90, 0, 110}},
    {true, {0, 204, 5, 255, 0, 255, 0, 128}},
    {true, {40, 230, 0, 200, 10, 255, 20, 250}},
};

void SetProperties(GeglNode *node, const Settings &s) {
  gegl_node_set(node, "mode", s.threshold ? 1 : 0, "cyan-black", s.levels[0], "cyan-white",
                s.levels[1], "magenta-black", s.levels[2], "magenta-white", s.levels[3],
                "yellow-black", s.levels[4], "yellow-white", s.levels[5], "key-black",
                s.levels[6], "key-white", s.levels[7], nullptr);
}

// The kernel of the format's sample type, in place over count pixels.
void Kernel(const Settings &s, const Babl *format, void *pixels, size_t count) {
  pelvor::PreRenderData d{1.0,
                          s.threshold ? pelvor::LevelsModeThreshold : pelvor::LevelsModeLevels,
                          s.levels[0], s.levels[1], s.levels[2], s.levels[3],
                          s.levels[4], s.levels[5], s.levels[6], s.levels[7]};
  const auto order = pelvor::ChannelOrder::Rgba;
  const Babl *type = babl_format_get_type(format, 0);
  if (type == babl_type("u8"))
    pelvor::ProcessRow8(d, order, static_cast<uint8_t *>(pixels),
                        static_cast<uint8_t *>(pixels), count);
  else if (type == babl_type("u16"))
    pelvor::ProcessRow16FullRange(d, order, static_cast<uint16_t *>(pixels),
                                  static_cast<uint16_t *>(pixels), count);
  else
    pelvor::ProcessRowFloat(d, order, static_cast<float *>(pixels), static_cast<float *>(pixels),
                            count);
}

// A source buffer of the given format over extent, filled through
// R'G'B'A float in its space with colours and alphas across 0..1 and a
// little beyond (which integer formats clamp).
GeglBuffer *SourceBuffer(const GeglRectangle &extent, const Babl *format) {
  GeglBuffer *buffer = gegl_buffer_new(&extent, format);
  const size_t count = static_cast<size_t>(extent.width) * static_cast<size_t>(extent.height);
  std::vector<float> pixels(count * 4);
  uint32_t state = 12345u;
  for (float &v : pixels) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(state >> 8) / 16777216.0f * 1.4f - 0.2f;
  }
  const Babl *space = babl_format_get_space(format);
  gegl_buffer_set(buffer, &extent, 0, babl_format_with_space("R'G'B'A float", space),
                  pixels.data(), GEGL_AUTO_ROWSTRIDE);
  return buffer;
}

std::vector<unsigned char> Read(GeglBuffer *buffer, const GeglRectangle &roi,
                                const Babl *format) {
  std::vector<unsigned char> bytes(static_cast<size_t>(roi.width) *
                                   static_cast<size_t>(roi.height) *
                                   static_cast<size_t>(babl_format_get_bytes_per_pixel(format)));
  gegl_buffer_get(buffer, &roi, 1.0, format, bytes.data(), GEGL_AUTO_ROWSTRIDE,
                  GEGL_ABYSS_NONE);
  return bytes;
}

// The index of the first pixel whose bytes differ, or -1.
long FirstDifference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b,
                     size_t pixelBytes) {
  if (a.size() != b.size())
    return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return static_cast<long>(i / pixelBytes);
  return -1;
}

// A kind of source and the format the operation must ask for (in the
// source's own space).
struct FormatCase {
  const char *source; // a babl format name; nullptr: no source at all
  const char *space;  // a babl space name; nullptr: sRGB
  const char *wanted;
};
const FormatCase FormatTable[] = {
    {"R'G'B'A u8", nullptr, "R'G'B'A u8"},
    {"R'G'B'A u16", nullptr, "R'G'B'A u16"},
    {"R'G'B'A float", nullptr, "R'G'B'A float"},
    {"R'G'B'A u16", "Rec2020", "R'G'B'A u16"},
    {"R'G'B'A float", "Rec2020", "R'G'B'A float"},
    {"RGBA u8", nullptr, "R'G'B'A u8"},
    {"RGBA u16", nullptr, "R'G'B'A u16"},
    {"RGBA float", nullptr, "R'G'B'A float"},
    {"R'aG'aB'aA u8", nullptr, "R'G'B'A u8"},
    {"RaGaBaA float", "Rec2020", "R'G'B'A float"},
    {"R'G'B'A half", nullptr, "R'G'B'A float"},
    {"RGBA half", nullptr, "R'G'B'A float"},
    {"R'G'B'A u32", nullptr, "R'G'B'A float"},
    {"RGBA double", nullptr, "R'G'B'A float"},
    {"R'G'B' u8", nullptr, "R'G'B'A u8"},
    {"R'G'B' u16", nullptr, "R'G'B'A u16"},
    {"Y' u8", nullptr, "R'G'B'A u8"},
    {"Y'A u16", nullptr, "R'G'B'A u16"},
    {"YA float", nullptr, "R'G'B'A float"},
    {"CMYK u8", nullptr, "R'G'B'A u8"},
    {nullptr, nullptr, "R'G'B'A float"},
};

std::string CaseName(const FormatCase &c) {
  return std::string(c.source ? c.source : "no source") + " in " + (c.space ? c.space : "sRGB");
}

// The named space (which must exist), or nullptr for sRGB.
const Babl *Space(const char *name) {
  if (name == nullptr)
    return nullptr;
  const Babl *space = babl_space(name);
  EXPECT_NE(space, nullptr) << "babl has no space " << name;
  return space;
}

const Babl *FormatOfPad(GeglNode *node, const char *pad) {
  return gegl_operation_get_format(gegl_node_get_gegl_operation(node), pad);
}

TEST(GeglOperationFormats, AsksForTheNearestRgbaFormatInTheSourceSpace) {
  for (const FormatCase &c : FormatTable) {
    SCOPED_TRACE(CaseName(c));
    const Babl *space = Space(c.space);
    const Babl *wanted = babl_format_with_space(c.wanted, space);
    const GeglRectangle extent{0, 0, 16, 8};
    GeglNode *graph = gegl_node_new();
    GeglNode *op = gegl_node_new_child(graph, "operation", Op, nullptr);
    GeglBuffer *source = nullptr;
    if (c.source) {
      source = SourceBuffer(extent, babl_format_with_space(c.source, space));
      GeglNode *from =
          gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", source, nullptr);
      gegl_node_link(from, op);
    }
    std::vector<unsigned char> out(extent.width * extent.height * 16);
    gegl_node_blit(op, 1.0, &extent, wanted, out.data(), GEGL_AUTO_ROWSTRIDE, GEGL_BLIT_DEFAULT);
    EXPECT_EQ(FormatOfPad(op, "input"), wanted) << babl_get_name(FormatOfPad(op, "input"));
    EXPECT_EQ(FormatOfPad(op, "output"), wanted) << babl_get_name(FormatOfPad(op, "output"));
    if (source)
      g_object_unref(source);
    g_object_unref(graph);
  }
}

// For every kind of source and every settings row: the operation's output,
// read in the format it asked for, equals the kernel run over the source
// read in that format; over the buffer's whole extent (which does not start
// at 0, 0) and over an odd rectangle inside it.
TEST(GeglOperationPixels, EqualTheKernelsOnTheSourceInTheFormatAskedFor) {
  const GeglRectangle extent{-5, 7, 67, 45};
  const GeglRectangle inner{-2, 10, 29, 17};
  for (const FormatCase &c : FormatTable) {
    if (c.source == nullptr)
      continue;
    const Babl *space = Space(c.space);
    const Babl *wanted = babl_format_with_space(c.wanted, space);
    const size_t pixelBytes = static_cast<size_t>(babl_format_get_bytes_per_pixel(wanted));
    GeglBuffer *source = SourceBuffer(extent, babl_format_with_space(c.source, space));
    GeglNode *graph = gegl_node_new();
    GeglNode *from =
        gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", source, nullptr);
    GeglNode *op = gegl_node_new_child(graph, "operation", Op, nullptr);
    gegl_node_link(from, op);
    for (const Settings &s : SettingsTable) {
      SetProperties(op, s);
      for (const GeglRectangle &roi : {extent, inner}) {
        SCOPED_TRACE(CaseName(c) + (s.threshold ? ", threshold" : ", levels") + ", " +
                     std::to_string(roi.width) + "x" + std::to_string(roi.height));
        std::vector<unsigned char> want = Read(source, roi, wanted);
        Kernel(s, wanted, want.data(), want.size() / pixelBytes);
        std::vector<unsigned char> got(want.size());
        gegl_node_blit(op, 1.0, &roi, wanted, got.data(), GEGL_AUTO_ROWSTRIDE,
                       GEGL_BLIT_DEFAULT);
        EXPECT_EQ(FirstDifference(got, want, pixelBytes), -1);
      }
    }
    g_object_unref(graph);
    g_object_unref(source);
  }
}

// gegl_apply_op, as GIMP-style callers use it: a point filter writes back
// into the very buffer it reads.
TEST(GeglOperationPixels, InPlaceOverABufferEqualsTheKernels) {
  const GeglRectangle extent{3, -4, 131, 77};
  for (const char *name : {"R'G'B'A u8", "R'G'B'A u16", "R'G'B'A float"}) {
    const Babl *format = babl_format(name);
    const size_t pixelBytes = static_cast<size_t>(babl_format_get_bytes_per_pixel(format));
    for (const Settings &s : SettingsTable) {
      SCOPED_TRACE(std::string(name) + (s.threshold ? ", threshold" : ", levels"));
      GeglBuffer *buffer = SourceBuffer(extent, format);
      std::vector<unsigned char> want = Read(buffer, extent, format);
      Kernel(s, format, want.data(), want.size() / pixelBytes);
      gegl_apply_op(buffer, Op, "mode", s.threshold ? 1 : 0, "cyan-black", s.levels[0],
                    "cyan-white", s.levels[1], "magenta-black", s.levels[2], "magenta-white",
                    s.levels[3], "yellow-black", s.levels[4], "yellow-white", s.levels[5],
                    "key-black", s.levels[6], "key-white", s.levels[7], nullptr);
      EXPECT_EQ(gegl_buffer_get_format(buffer), format);
      EXPECT_EQ(FirstDifference(Read(buffer, extent, format), want, pixelBytes), -1);
      g_object_unref(buffer);
    }
  }
}

// Two of the operations in a row: GEGL hands the second the first's fresh
// output buffer, in the format the second asks for, to process in place
// (in and out the same memory).
TEST(GeglOperationPixels, TwoInARowEqualTheKernelsTwice) {
  const GeglRectangle extent{0, 0, 300, 200};
  const Settings &first = SettingsTable[0];
  const Settings &second = SettingsTable[3];
  for (const char *name : {"R'G'B'A u8", "R'G'B'A u16", "R'G'B'A float"}) {
    SCOPED_TRACE(name);
    const Babl *format = babl_format(name);
    const size_t pixelBytes = static_cast<size_t>(babl_format_get_bytes_per_pixel(format));
    GeglBuffer *source = SourceBuffer(extent, format);
    std::vector<unsigned char> want = Read(source, extent, format);
    Kernel(first, format, want.data(), want.size() / pixelBytes);
    Kernel(second, format, want.data(), want.size() / pixelBytes);

    GeglNode *graph = gegl_node_new();
    GeglNode *from =
        gegl_node_new_child(graph, "operation", "gegl:buffer-source", "buffer", source, nullptr);
    GeglNode *a = gegl_node_new_child(graph, "operation", Op, nullptr);
    GeglNode *b = gegl_node_new_child(graph, "operation", Op, nullptr);
    SetProperties(a, first);
    SetProperties(b, second);
    GeglBuffer *result = nullptr;
    GeglNode *sink =
        gegl_node_new_child(graph, "operation", "gegl:buffer-sink", "buffer", &result, nullptr);
    gegl_node_link_many(from, a, b, sink, nullptr);
    gegl_node_process(sink);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(FirstDifference(Read(result, extent, format), want, pixelBytes), -1);
    g_object_unref(result);
    g_object_unref(graph);
    g_object_unref(source);
  }
}

} // namespace
