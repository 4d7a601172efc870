// Declaration of the Mode popup and the eight level sliders.
#include <cstring>
#include <string>

#include "params/param_ids.h"
#include "plugin_test_support.h"

namespace pelvor::test {
namespace {

using hostmodel::Fault;
using hostmodel::FaultRule;
using hostmodel::Host;

struct SliderExpectation {
  int32_t id;
  const char *name;
  int32_t dephault;
};

constexpr SliderExpectation kSliders[] = {
    {2, "Cyan Black", 0},    {3, "Cyan White", 255},    {4, "Magenta Black", 0},
    {5, "Magenta White", 255}, {6, "Yellow Black", 0},  {7, "Yellow White", 255},
    {8, "Key Black", 0},     {9, "Key White", 255},
};

// The declared record with the parts the plug-in fills, and every other byte zero.
ParamDef ExpectedPopup() {
  ParamDef def;
  std::memset(&def, 0, sizeof def);
  def.id = 1;
  def.paramType = ParamTypePopup;
  std::strcpy(def.name, "Mode");
  def.u.popup.value = 1;
  def.u.popup.numChoices = 2;
  def.u.popup.dephault = 1;
  return def;
}

ParamDef ExpectedSlider(const SliderExpectation &s) {
  ParamDef def;
  std::memset(&def, 0, sizeof def);
  def.id = s.id;
  def.paramType = ParamTypeSlider;
  std::strcpy(def.name, s.name);
  def.u.slider.value = s.dephault;
  def.u.slider.validMax = 255;
  def.u.slider.sliderMax = 255;
  def.u.slider.dephault = s.dephault;
  return def;
}

TEST(ParamsSetup, DeclaresNineParametersInOrderWithCleanRecords) {
  Host host(ModuleEntry());
  host.setOutDataHook([](OutData &out) { out.numParams = -1; });
  ASSERT_EQ(host.paramsSetup(), ErrNone);
  EXPECT_EQ(host.outData().numParams, ParamCount);
  EXPECT_EQ(host.ledger().count("acquireSuite"), 0u);  // works through InData alone
  ASSERT_EQ(host.params().count(), 10);

  auto popup = host.params().definition(1);
  ASSERT_TRUE(popup.has_value());
  ASSERT_NE(popup->u.popup.choices, nullptr);
  EXPECT_STREQ(popup->u.popup.choices, "Levels|Threshold");
  popup->u.popup.choices = nullptr;  // the host's own copy; compared as text above
  const ParamDef expectedPopup = ExpectedPopup();
  EXPECT_EQ(std::memcmp(&*popup, &expectedPopup, sizeof(ParamDef)), 0);

  for (const SliderExpectation &s : kSliders) {
    const auto def = host.params().definition(s.id);
    ASSERT_TRUE(def.has_value()) << s.name;
    const ParamDef expected = ExpectedSlider(s);
    // Byte for byte: nothing of the popup (choices, count, pointer) leaks into a slider.
    EXPECT_EQ(std::memcmp(&*def, &expected, sizeof(ParamDef)), 0) << s.name;
  }
  const auto adds = host.ledger().matching("addParam");
  ASSERT_EQ(adds.size(), 9u);
  ExpectBalanced(host);
}

// A refused declaration ends the command with the host's code: nothing after
// it is offered and the parameter count stays as it was.
TEST(ParamsSetup, RefusalStopsDeclaring) {
  const struct {
    int refused;  // 1-based declaration the host refuses
    PfErr code;
  } cases[] = {{1, 17}, {5, 99}, {9, -3}};
  for (const auto &c : cases) {
    Host host(ModuleEntry());
    host.setOutDataHook([](OutData &out) { out.numParams = 3; });
    host.faults().add(FaultRule::atCallOf("addParam", static_cast<uint64_t>(c.refused),
                                          Fault::error(c.code)));
    EXPECT_EQ(host.paramsSetup(), c.code);
    EXPECT_EQ(host.outData().numParams, 3);
    EXPECT_EQ(host.ledger().count("addParam"), static_cast<size_t>(c.refused));
    EXPECT_EQ(host.params().count(), c.refused);  // the input layer and those accepted
  }
}

}  // namespace
}  // namespace pelvor::test
