// The property-list walk on the expected bytes and on damaged copies of
// them, and the expected table's own agreement with the walk rule.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/pe/expected_resources.h"
#include "tools/pe/pipl_walk.h"

namespace pelvor::pe {
namespace {

void PutWord(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

TEST(PiplWalk, ExpectedBytesWalkToTwelvePropertiesEndingAt310) {
  const std::vector<uint8_t> bytes = ExpectedPiplBytes();
  ASSERT_EQ(bytes.size(), 310u);
  const PiplWalk walk = WalkPipl(bytes);
  EXPECT_EQ(walk.error, "");
  EXPECT_EQ(walk.leadingWord, 1);
  EXPECT_EQ(walk.listVersion, 0u);
  ASSERT_EQ(walk.properties.size(), 12u);
  EXPECT_EQ(walk.end, 310u);
  const size_t starts[] = {10, 30, 66, 90, 122, 142, 162, 182, 202, 222, 242, 290};
  const uint32_t lengths[] = {4, 20, 8, 16, 4, 4, 4, 2, 4, 4, 32, 4};
  for (size_t i = 0; i < 12; ++i) {
    const PiplProperty &p = walk.properties[i];
    EXPECT_EQ(p.start, starts[i]) << i;
    EXPECT_EQ(p.length, lengths[i]) << i;
    EXPECT_EQ(p.start % 4, 2u) << i;  // the 10-byte header puts every property at 4n+2
    EXPECT_EQ(FourCcText(p.vendor), "8BIM") << i;
    EXPECT_EQ(p.id, 0u) << i;
  }
  EXPECT_EQ(FourCcText(LittleU32(FindProperty(walk, "kind")->value)), "eFKT");
  EXPECT_EQ(FindProperty(walk, "eINF")->value.size(), 2u);  // padding outside the length
}

TEST(PiplWalk, FourCharacterCodesStandReversed) {
  EXPECT_EQ(FourCc("kind"), 0x6b696e64u);
  EXPECT_EQ(FourCcText(FourCc("8BIM")), "8BIM");
  const std::vector<uint8_t> stored = {'d', 'n', 'i', 'k'};
  EXPECT_EQ(LittleU32(stored), FourCc("kind"));
}

// Damaged lists: the walk stops with an error and never reads past the end.
struct DamageCase {
  std::string name;
  size_t cutTo;             // keep this many bytes (310 keeps all)
  size_t wordAt;            // then write word here, unless wordAt is 0
  uint32_t word;
  size_t propertiesSeen;
  std::string errorStart;
};
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class PiplDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PiplDamage, StopsWithError) {
  const DamageCase &c = GetParam();
  std::vector<uint8_t> bytes = ExpectedPiplBytes();
  bytes.resize(c.cutTo);
  if (c.wordAt != 0) PutWord(bytes, c.wordAt, c.word);
  const PiplWalk walk = WalkPipl(bytes);
  EXPECT_EQ(walk.properties.size(), c.propertiesSeen);
  EXPECT_EQ(walk.error.substr(0, c.errorStart.size()), c.errorStart) << walk.error;
}

INSTANTIATE_TEST_SUITE_P(
    Walk, PiplDamage,
    ::testing::Values(
        DamageCase{"Empty", 0, 0, 0, 0, "shorter than the 10-byte header"},
        DamageCase{"HeaderOnly", 10, 0, 0, 0, "property 1 header runs past"},
        DamageCase{"CutInLastValue", 308, 0, 0, 11, "property 12 value runs past"},
        DamageCase{"CountThirteen", 310, 6, 13, 12, "property 13 header runs past"},
        DamageCase{"CountEleven", 310, 6, 11, 11, "20 bytes after the last property"},
        DamageCase{"HugeLength", 310, 22, 0xffffffffu, 0, "property 1 value runs past"},
        DamageCase{"NameLengthPlusFour", 310, 42, 24, 2, "property 3 value runs past"}),
    [](const ::testing::TestParamInfo<DamageCase> &p) { return p.param.name; });

TEST(ExpectedTable, EveryByteBelongsToOneNamedField) {
  for (size_t i = 0; i < kPiplSize; ++i) {
    const PiplField *f = PiplFieldAt(i);
    ASSERT_NE(f, nullptr) << i;
    EXPECT_FALSE(f->meaning.empty());
  }
  EXPECT_EQ(PiplFieldAt(kPiplSize), nullptr);
}

}  // namespace
}  // namespace pelvor::pe
