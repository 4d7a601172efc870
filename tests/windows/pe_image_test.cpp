// The PE reader on small images built here: one resource section whose
// directory tree each case shapes, plus headers damaged one way at a time.
// Every case ends in a parse or an error text, never in a read outside
// the buffer (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/pe/pe_image.h"

namespace pelvor::pe {
namespace {

constexpr size_t kOptional = 88;      // PE signature at 64, file header at 68
constexpr size_t kSectionTable = kOptional + 224;
constexpr size_t kRaw = 512;          // the section's bytes in the file
constexpr uint32_t kRva = 0x1000;     // and in memory

void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xffff);
  Put16(b, at + 2, v >> 16);
}

// A resource directory at rel with the given (key, target) entries, all
// counted as numbered ones.
void PutDirectory(std::vector<uint8_t> &rsrc, size_t rel,
                  const std::vector<std::pair<uint32_t, uint32_t>> &entries) {
  Put16(rsrc, rel + 14, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    Put32(rsrc, rel + 16 + 8 * i, entries[i].first);
    Put32(rsrc, rel + 20 + 8 * i, entries[i].second);
  }
}

// Resource section bytes: type 24 -> id 2 -> language 1033 -> 4 data bytes.
std::vector<uint8_t> GoodResources() {
  std::vector<uint8_t> rsrc(256, 0);
  PutDirectory(rsrc, 0, {{24, 0x80000018}});
  PutDirectory(rsrc, 0x18, {{2, 0x80000030}});
  PutDirectory(rsrc, 0x30, {{1033, 0x48}});
  Put32(rsrc, 0x48, kRva + 0x60);  // data RVA
  Put32(rsrc, 0x4c, 4);            // size
  Put32(rsrc, 0x50, 1252);         // code page
  Put32(rsrc, 0x60, 0x64636261);   // "abcd"
  return rsrc;
}

std::vector<uint8_t> BuildImage(const std::vector<uint8_t> &rsrc) {
  const auto rawSize = static_cast<uint32_t>((rsrc.size() + 511) / 512 * 512);
  std::vector<uint8_t> b(kRaw + rawSize, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 0x3c, 64);
  Put32(b, 64, 0x00004550);                 // "PE\0\0"
  Put16(b, 68, 0x14c);                      // machine
  Put16(b, 70, 1);                          // one section
  Put16(b, 84, 224);                        // optional header size
  Put16(b, 86, 0x2102);                     // DLL, 32-bit, executable
  Put16(b, kOptional, 0x10b);               // PE32
  Put32(b, kOptional + 92, 16);             // data directories
  Put32(b, kOptional + 96 + 16, kRva);      // resource directory
  Put32(b, kOptional + 96 + 20, static_cast<uint32_t>(rsrc.size()));
  const char name[] = ".rsrc";
  for (size_t i = 0; i < 5; ++i) b[kSectionTable + i] = static_cast<uint8_t>(name[i]);
  Put32(b, kSectionTable + 8, static_cast<uint32_t>(rsrc.size()));  // virtual size
  Put32(b, kSectionTable + 12, kRva);
  Put32(b, kSectionTable + 16, rawSize);
  Put32(b, kSectionTable + 20, kRaw);
  std::copy(rsrc.begin(), rsrc.end(), b.begin() + kRaw);
  return b;
}

TEST(PeImage, ReadsAResourceLeafWithItsKeysAndPlace) {
  const ParseResult r = ParseImage(BuildImage(GoodResources()));
  ASSERT_TRUE(r.image) << r.error;
  EXPECT_EQ(r.image->machine, 0x14c);
  ASSERT_EQ(r.image->resources.size(), 1u);
  const Resource &res = r.image->resources[0];
  EXPECT_FALSE(res.typeIsName);
  EXPECT_EQ(res.typeId, 24u);
  EXPECT_EQ(res.nameId, 2u);
  EXPECT_EQ(res.language, 1033u);
  EXPECT_EQ(res.codePage, 1252u);
  EXPECT_EQ(res.size, 4u);
  EXPECT_EQ(res.dataOffset, kRaw + 0x60);
  EXPECT_EQ(res.dataEntryOffset, kRaw + 0x48);
  EXPECT_EQ(res.languageEntryOffset, kRaw + 0x30 + 16);
  EXPECT_TRUE(r.image->exports.empty());
  EXPECT_TRUE(r.image->imports.empty());
}

TEST(PeImage, ReadsANamedType) {
  std::vector<uint8_t> rsrc = GoodResources();
  Put32(rsrc, 16, 0x80000080);  // the type key becomes the name at 0x80
  Put16(rsrc, 0x80, 4);
  for (size_t i = 0; i < 4; ++i) Put16(rsrc, 0x82 + 2 * i, static_cast<uint32_t>("PIPL"[i]));
  const ParseResult r = ParseImage(BuildImage(rsrc));
  ASSERT_TRUE(r.image) << r.error;
  ASSERT_EQ(r.image->resources.size(), 1u);
  EXPECT_TRUE(r.image->resources[0].typeIsName);
  EXPECT_EQ(r.image->resources[0].typeName, "PIPL");
}

struct BadImageCase {
  std::string name;
  std::function<void(std::vector<uint8_t> &image)> damage;
  std::string error;
};
void PrintTo(const BadImageCase &c, std::ostream *os) { *os << c.name; }

class BadImage : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(BadImage, GivesAnError) {
  std::vector<uint8_t> image = BuildImage(GoodResources());
  GetParam().damage(image);
  const ParseResult r = ParseImage(image);
  EXPECT_FALSE(r.image);
  EXPECT_EQ(r.error, GetParam().error);
}

// Offsets into the resource section as it lies in the file.
constexpr size_t R = kRaw;

INSTANTIATE_TEST_SUITE_P(
    Reader, BadImage,
    ::testing::Values(
        BadImageCase{"Empty", [](auto &b) { b.clear(); }, "no MZ header"},
        BadImageCase{"OnlyMz", [](auto &b) { b.resize(2); }, "truncated MZ header"},
        BadImageCase{"HeaderOffsetFar", [](auto &b) { Put32(b, 0x3c, 0xfffffff0u); },
                     "no PE signature"},
        BadImageCase{"CutInFileHeader", [](auto &b) { b.resize(75); }, "truncated file header"},
        BadImageCase{"UnknownMagic", [](auto &b) { Put16(b, kOptional, 0x1234); },
                     "unknown optional header magic"},
        BadImageCase{"TinyOptionalHeader", [](auto &b) { Put16(b, 84, 8); },
                     "truncated optional header"},
        BadImageCase{"ManySections", [](auto &b) { Put16(b, 70, 0xffff); },
                     "truncated section table"},
        BadImageCase{"RawDataPastEnd", [](auto &b) { Put32(b, kSectionTable + 20, 0x7fffff00); },
                     "resource directory outside the file"},
        BadImageCase{"EntriesPastSection", [](auto &b) { Put16(b, R + 14, 0xffff); },
                     "resource entries outside the file"},
        BadImageCase{"DirectoryLoopsOnItself",
                     [](auto &b) { Put32(b, R + 20, 0x80000000); },
                     "resource tree is not type/name/language"},
        BadImageCase{"LeafAtTypeLevel", [](auto &b) { Put32(b, R + 20, 0x48); },
                     "resource tree is not type/name/language"},
        BadImageCase{"NameOffsetFar", [](auto &b) { Put32(b, R + 16, 0xfffffff0u); },
                     "resource name outside the file"},
        BadImageCase{"LanguageAsName", [](auto &b) { Put32(b, R + 0x30 + 16, 0x80000080); },
                     "resource language given as a name"},
        BadImageCase{"DataEntryFar", [](auto &b) { Put32(b, R + 0x30 + 20, 0x7ffffff0); },
                     "resource data entry outside the file"},
        BadImageCase{"DataSizeHuge", [](auto &b) { Put32(b, R + 0x4c, 0xffffffffu); },
                     "resource data outside the file"},
        BadImageCase{"DataRvaWrap", [](auto &b) { Put32(b, R + 0x48, 0xfffffffeu); },
                     "resource data outside the file"},
        BadImageCase{"ExportDirectoryFar",
                     [](auto &b) { Put32(b, kOptional + 96, 0x9000); },
                     "export directory outside the file"},
        BadImageCase{"ImportDirectoryFar",
                     [](auto &b) { Put32(b, kOptional + 104, 0x9000); },
                     "import directory outside the file"}),
    [](const ::testing::TestParamInfo<BadImageCase> &p) { return p.param.name; });

// Trees that share subdirectories between many entries are walked with
// bounds, not exhaustively: 500 types share one directory of 500 names,
// which all share one language directory.
struct SharedTreeCase {
  std::string name;
  bool languageLeaf;  // the shared language directory holds one leaf, or none
  std::string error;
};
void PrintTo(const SharedTreeCase &c, std::ostream *os) { *os << c.name; }

class SharedTree : public ::testing::TestWithParam<SharedTreeCase> {};

TEST_P(SharedTree, StopsAtItsBound) {
  const size_t n = 500;
  std::vector<uint8_t> rsrc(0x2200, 0);
  PutDirectory(rsrc, 0, std::vector<std::pair<uint32_t, uint32_t>>(n, {24, 0x80001000u}));
  PutDirectory(rsrc, 0x1000, std::vector<std::pair<uint32_t, uint32_t>>(n, {2, 0x80002000u}));
  if (GetParam().languageLeaf) PutDirectory(rsrc, 0x2000, {{1033, 0x2100}});
  Put32(rsrc, 0x2100, kRva);
  Put32(rsrc, 0x2104, 1);
  const ParseResult r = ParseImage(BuildImage(rsrc));
  EXPECT_FALSE(r.image);
  EXPECT_EQ(r.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, SharedTree,
    ::testing::Values(SharedTreeCase{"ManyLeaves", true, "too many resources"},
                      SharedTreeCase{"ManyEmptyDirectories", false, "resource tree too large"}),
    [](const ::testing::TestParamInfo<SharedTreeCase> &p) { return p.param.name; });

}  // namespace
}  // namespace pelvor::pe
