// The built frei0r module, loaded as a host loads it and called only through
// its f0r_* functions: what it announces, the parameter mapping as one table
// (out-of-range and NaN values, the mode text and who owns it), the pixels
// against the row kernel, construction refused for sizes it cannot address,
// null and unknown arguments, and several instances on several threads.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "render/pre_render_data.h"
#include "render/row8.h"

namespace pelvor {
namespace {

// The module's functions, looked up by name.
struct Module {
  void *handle = nullptr;
  int (*init)();
  void (*deinit)();
  void (*pluginInfo)(f0r_plugin_info_t *);
  void (*paramInfo)(f0r_param_info_t *, int);
  f0r_instance_t (*construct)(unsigned, unsigned);
  void (*destruct)(f0r_instance_t);
  void (*set)(f0r_instance_t, f0r_param_t, int);
  void (*get)(f0r_instance_t, f0r_param_t, int);
  void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *);
  void (*update2)(f0r_instance_t, double, const uint32_t *, const uint32_t *, const uint32_t *,
                  uint32_t *);

  Module() {
    handle = dlopen(PELVOR_FREI0R_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
      return;
    Find(init, "f0r_init");
    Find(deinit, "f0r_deinit");
    Find(pluginInfo, "f0r_get_plugin_info");
    Find(paramInfo, "f0r_get_param_info");
    Find(construct, "f0r_construct");
    Find(destruct, "f0r_destruct");
    Find(set, "f0r_set_param_value");
    Find(get, "f0r_get_param_value");
    Find(update, "f0r_update");
    Find(update2, "f0r_update2");
  }
  ~Module() {
    if (handle != nullptr)
      dlclose(handle);
  }
  template <class F> void Find(F &f, const char *name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    if (f == nullptr)
      missing += std::string(" ") + name;
  }
  std::string missing;
};

class Frei0rModule : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    module_ = new Module;
    ASSERT_NE(module_->handle, nullptr) << dlerror();
    ASSERT_EQ(module_->missing, "");
    ASSERT_EQ(module_->init(), 1);
  }
  static void TearDownTestSuite() {
    if (module_ != nullptr && module_->handle != nullptr && module_->missing.empty())
      module_->deinit();
    delete module_;
    module_ = nullptr;
  }
  static Module *module_;
};
Module *Frei0rModule::module_ = nullptr;

// A frame of width x height RGBA pixels: a spread of colours with varied
// alpha.
std::vector<uint32_t> Frame(unsigned width, unsigned height, uint32_t seed) {
  std::vector<uint32_t> frame(size_t{width} * height);
  uint32_t s = seed | 1;
  for (auto &p : frame) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    p = s;
  }
  return frame;
}

// The pixels the effect gives for the record, through the row kernel.
std::vector<uint32_t> Expected(const PreRenderData &d, const std::vector<uint32_t> &in) {
  std::vector<uint32_t> out(in.size());
  ProcessRow8(d, ByteOrder8::Rgba, reinterpret_cast<const uint8_t *>(in.data()),
              reinterpret_cast<uint8_t *>(out.data()), in.size());
  return out;
}

PreRenderData Defaults() { return PreRenderData{1.0, LevelsModeLevels, 0, 255, 0, 255, 0, 255, 0, 255}; }

// The level fields in parameter order 1..8.
int32_t *LevelOf(PreRenderData &d, int index) {
  int32_t *const fields[] = {&d.cyanBlack,    &d.cyanWhite,   &d.magentaBlack, &d.magentaWhite,
                             &d.yellowBlack,  &d.yellowWhite, &d.keyBlack,     &d.keyWhite};
  return index >= 1 && index <= 8 ? fields[index - 1] : nullptr;
}

TEST_F(Frei0rModule, AnnouncesAFilterOnRgbaWithNineParameters) {
  f0r_plugin_info_t info{};
  module_->pluginInfo(&info);
  EXPECT_STREQ(info.name, "PelvorLevelsCMYK");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.num_params, 9);
  ASSERT_NE(info.author, nullptr);
  ASSERT_NE(info.explanation, nullptr);
  EXPECT_GT(std::strlen(info.author), 0u);
  EXPECT_GT(std::strlen(info.explanation), 0u);

  const struct {
    const char *name;
    int type;
  } params[] = {{"mode", F0R_PARAM_STRING},         {"cyan black", F0R_PARAM_DOUBLE},
                {"cyan white", F0R_PARAM_DOUBLE},   {"magenta black", F0R_PARAM_DOUBLE},
                {"magenta white", F0R_PARAM_DOUBLE}, {"yellow black", F0R_PARAM_DOUBLE},
                {"yellow white", F0R_PARAM_DOUBLE}, {"key black", F0R_PARAM_DOUBLE},
                {"key white", F0R_PARAM_DOUBLE}};
  for (int i = 0; i < 9; ++i) {
    f0r_param_info_t p{};
    module_->paramInfo(&p, i);
    EXPECT_STREQ(p.name, params[i].name) << i;
    EXPECT_EQ(p.type, params[i].type) << i;
    ASSERT_NE(p.explanation, nullptr) << i;
  }
  // The mode's explanation says what other texts mean; the levels' say how
  // a double becomes a level.
  f0r_param_info_t mode{}, level{};
  module_->paramInfo(&mode, 0);
  module_->paramInfo(&level, 5);
  EXPECT_NE(std::string(mode.explanation).find("Any other text means levels"), std::string::npos);
  EXPECT_NE(std::string(level.explanation).find("round(value * 255)"), std::string::npos);
}

// One parameter set on a fresh instance: what get gives back, what the
// pixels become, and that no other parameter moved.
struct ParamCase {
  const char *what;
  int index;
  double value;     // for the levels
  const char *text; // for the mode; nullptr sets a null string
  int32_t level;    // the level in force afterwards (levels)
  int32_t mode;     // the mode in force afterwards
};

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

const ParamCase ParamCases[] = {
    {"threshold", 0, 0, "threshold", 0, LevelsModeThreshold},
    {"levels", 0, 0, "levels", 0, LevelsModeLevels},
    {"other text", 0, 0, "posterize", 0, LevelsModeLevels},
    {"capitalised", 0, 0, "Threshold", 0, LevelsModeLevels},
    {"trailing space", 0, 0, "threshold ", 0, LevelsModeLevels},
    {"empty text", 0, 0, "", 0, LevelsModeLevels},
    {"null text", 0, 0, nullptr, 0, LevelsModeLevels},
    {"0.25 rounds up to 64", 1, 0.25, nullptr, 64, LevelsModeLevels},
    {"0.8 is 204", 2, 0.8, nullptr, 204, LevelsModeLevels},
    {"a half level rounds up", 3, 127.5 / 255.0, nullptr, 128, LevelsModeLevels},
    {"just below a half rounds down", 3, 127.49 / 255.0, nullptr, 127, LevelsModeLevels},
    {"1/255 is 1", 4, 1.0 / 255.0, nullptr, 1, LevelsModeLevels},
    {"tiny is 0", 5, 0.001, nullptr, 0, LevelsModeLevels},
    {"0.002 is 1", 6, 0.002, nullptr, 1, LevelsModeLevels},
    {"0 is 0", 7, 0.0, nullptr, 0, LevelsModeLevels},
    {"1 is 255", 8, 1.0, nullptr, 255, LevelsModeLevels},
    {"negative clamps to 0", 2, -0.3, nullptr, 0, LevelsModeLevels},
    {"minus zero is 0", 2, -0.0, nullptr, 0, LevelsModeLevels},
    {"above 1 clamps to 255", 1, 1.7, nullptr, 255, LevelsModeLevels},
    {"huge clamps to 255", 7, 1e300, nullptr, 255, LevelsModeLevels},
    {"infinity clamps to 255", 3, Inf, nullptr, 255, LevelsModeLevels},
    {"minus infinity clamps to 0", 4, -Inf, nullptr, 0, LevelsModeLevels},
    {"NaN on a white level is 0", 8, NaN, nullptr, 0, LevelsModeLevels},
    {"NaN on a black level is 0", 7, NaN, nullptr, 0, LevelsModeLevels},
};

TEST_F(Frei0rModule, ParameterTable) {
  const unsigned width = 37, height = 5;
  const std::vector<uint32_t> in = Frame(width, height, 99);
  for (const ParamCase &c : ParamCases) {
    SCOPED_TRACE(c.what);
    f0r_instance_t instance = module_->construct(width, height);
    ASSERT_NE(instance, nullptr);
    // Start away from the defaults and from the value the case sets, so
    // that a parameter that did not move shows.
    const bool startInLevels = c.index == 0 && c.mode == LevelsModeThreshold;
    PreRenderData want{1.0, startInLevels ? LevelsModeLevels : LevelsModeThreshold,
                       10, 250, 20, 240, 30, 230, 40, 220};
    char levels[] = "levels", threshold[] = "threshold";
    f0r_param_string startText = startInLevels ? levels : threshold;
    module_->set(instance, &startText, 0);
    for (int i = 1; i <= 8; ++i) {
      double v = *LevelOf(want, i) / 255.0;
      module_->set(instance, &v, i);
    }

    std::vector<char> buffer; // the caller's copy of the text
    if (c.index == 0) {
      f0r_param_string text = nullptr;
      if (c.text != nullptr) {
        buffer.assign(c.text, c.text + std::strlen(c.text) + 1);
        text = buffer.data();
      }
      module_->set(instance, &text, 0);
      want.mode = c.mode;
      // The caller may reuse or free its text at once.
      std::fill(buffer.begin(), buffer.end(), 'x');
      buffer.clear();
      buffer.shrink_to_fit();
    } else {
      double value = c.value;
      module_->set(instance, &value, c.index);
      *LevelOf(want, c.index) = c.level;
    }

    f0r_param_string mode = nullptr;
    module_->get(instance, &mode, 0);
    ASSERT_NE(mode, nullptr);
    EXPECT_STREQ(mode, want.mode == LevelsModeThreshold ? "threshold" : "levels");
    for (int i = 1; i <= 8; ++i) {
      double v = -1;
      module_->get(instance, &v, i);
      EXPECT_EQ(v, *LevelOf(want, i) / 255.0) << "parameter " << i;
    }
    std::vector<uint32_t> out(in.size(), 0xDEADBEEF);
    module_->update(instance, 0.0, in.data(), out.data());
    EXPECT_EQ(out, Expected(want, in));
    module_->destruct(instance);
  }
}

// The text handed out belongs to the instance: it stays while the caller's
// texts come and go, and follows the mode in force.
TEST_F(Frei0rModule, ModeTextBelongsToTheInstance) {
  f0r_instance_t instance = module_->construct(8, 8);
  ASSERT_NE(instance, nullptr);
  f0r_param_string got = nullptr;
  module_->get(instance, &got, 0);
  EXPECT_STREQ(got, "levels");
  {
    std::string text = "threshold";
    f0r_param_string p = text.data();
    module_->set(instance, &p, 0);
    module_->get(instance, &got, 0);
    EXPECT_NE(got, text.data());
    text.assign("levels...");
  }
  EXPECT_STREQ(got, "threshold");
  const f0r_param_string kept = got;
  module_->get(instance, &got, 0);
  EXPECT_EQ(got, kept);
  f0r_param_string none = nullptr;
  module_->set(instance, &none, 0);
  module_->get(instance, &got, 0);
  EXPECT_STREQ(got, "levels");
  module_->destruct(instance);
}

// Defaults: Levels at 0..1 everywhere, which gives back every pixel.
TEST_F(Frei0rModule, DefaultsLeaveEveryPixel) {
  const std::vector<uint32_t> in = Frame(64, 3, 5);
  f0r_instance_t instance = module_->construct(64, 3);
  ASSERT_NE(instance, nullptr);
  std::vector<uint32_t> out(in.size());
  module_->update(instance, 1.5, in.data(), out.data());
  EXPECT_EQ(out, in);
  EXPECT_EQ(Expected(Defaults(), in), in);
  // In place, and through f0r_update2 with the first input.
  out = in;
  double white = 0.5;
  module_->set(instance, &white, 8);
  PreRenderData d = Defaults();
  d.keyWhite = 128;
  module_->update(instance, 0.0, out.data(), out.data());
  EXPECT_EQ(out, Expected(d, in));
  std::vector<uint32_t> out2(in.size());
  module_->update2(instance, 0.0, in.data(), nullptr, nullptr, out2.data());
  EXPECT_EQ(out2, Expected(d, in));
  module_->destruct(instance);
}

TEST_F(Frei0rModule, ConstructionRefusesSizesItCannotAddress) {
  constexpr unsigned Max = std::numeric_limits<unsigned>::max();
  const struct {
    unsigned width, height;
    bool made;
  } cases[] = {
      {0, 0, false},
      {0, 360, false},
      {640, 0, false},
      {1, 1, true},
      {1920, 1080, true},
      {Max, 1, true},             // nothing is allocated for the frame
      {Max, 1u << 29, sizeof(size_t) >= 8}, // 2^63 - 2^31 bytes
      {Max, (1u << 29) + 1, false},         // beyond the largest object size
      {Max, Max, false},                    // the byte count overflows
      {1u << 31, 1u << 31, false},
  };
  for (const auto &c : cases) {
    f0r_instance_t instance = module_->construct(c.width, c.height);
    EXPECT_EQ(instance != nullptr, c.made) << c.width << " x " << c.height;
    module_->destruct(instance);
  }
}

TEST_F(Frei0rModule, NullsAndUnknownIndicesDoNothing) {
  f0r_instance_t instance = module_->construct(8, 2);
  ASSERT_NE(instance, nullptr);
  double v = 0.5;
  f0r_param_string text = nullptr;
  module_->set(nullptr, &v, 1);
  module_->get(nullptr, &v, 1);
  module_->set(instance, nullptr, 1);
  module_->get(instance, nullptr, 1);
  module_->set(instance, nullptr, 0);
  module_->get(instance, nullptr, 0);
  for (const int index : {-1, 9, 1000, std::numeric_limits<int>::min()}) {
    v = 0.5;
    module_->set(instance, &v, index);
    module_->get(instance, &v, index);
    EXPECT_EQ(v, 0.5) << index;
    f0r_param_info_t info{"unchanged", 77, nullptr};
    module_->paramInfo(&info, index);
    EXPECT_STREQ(info.name, "unchanged");
    EXPECT_EQ(info.type, 77);
  }
  module_->paramInfo(nullptr, 0);
  module_->pluginInfo(nullptr);
  const std::vector<uint32_t> in = Frame(8, 2, 3);
  std::vector<uint32_t> out(in.size(), 7);
  module_->update(nullptr, 0.0, in.data(), out.data());
  module_->update(instance, 0.0, nullptr, out.data());
  module_->update(instance, 0.0, in.data(), nullptr);
  EXPECT_EQ(out, std::vector<uint32_t>(in.size(), 7));
  module_->destruct(nullptr);
  // Nothing above changed the instance.
  module_->get(instance, &text, 0);
  EXPECT_STREQ(text, "levels");
  for (int i = 1; i <= 8; ++i) {
    module_->get(instance, &v, i);
    EXPECT_EQ(v, i % 2 == 0 ? 1.0 : 0.0) << i;
  }
  module_->destruct(instance);
}

// Instances on threads of their own, each with its own levels, mode and
// frame size, changing parameters between frames; every frame is checked.
TEST_F(Frei0rModule, SeveralInstancesOnSeveralThreads) {
  constexpr int Threads = 4, Frames = 12;
  std::vector<std::thread> threads;
  std::vector<int> bad(Threads, 0);
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([t, &bad] {
      const unsigned width = 61 + 8 * static_cast<unsigned>(t), height = 9;
      const std::vector<uint32_t> in = Frame(width, height, 1000u + static_cast<unsigned>(t));
      f0r_instance_t instance = module_->construct(width, height);
      if (instance == nullptr) {
        bad[t] = -1;
        return;
      }
      std::vector<uint32_t> out(in.size());
      for (int f = 0; f < Frames; ++f) {
        PreRenderData d{1.0, f % 2 == 0 ? LevelsModeLevels : LevelsModeThreshold,
                        5 * t, 255 - f, 3 * f, 200 + t, t + f, 250, 0, 100 + 10 * f};
        char levels[] = "levels", threshold[] = "threshold";
        f0r_param_string text = d.mode == LevelsModeLevels ? levels : threshold;
        module_->set(instance, &text, 0);
        for (int i = 1; i <= 8; ++i) {
          double v = *LevelOf(d, i) / 255.0;
          module_->set(instance, &v, i);
        }
        module_->update(instance, f / 25.0, in.data(), out.data());
        if (out != Expected(d, in))
          ++bad[t];
      }
      module_->destruct(instance);
    });
  }
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(bad, std::vector<int>(Threads, 0));
}

} // namespace
} // namespace pelvor
