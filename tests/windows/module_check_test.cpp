// The checker on the real Windows module and on copies of it made faulty
// one fault at a time: every fault must be reported by exactly the checks
// that look at it. The module's path comes from PELVOR_WINDOWS_DLL; without
// it the cases skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "tests/windows/module_edits.h"
#include "tools/pe/expected_resources.h"
#include "tools/pe/file_bytes.h"
#include "tools/pe/module_checks.h"
#include "tools/pe/pe_image.h"
#include "tools/pe/pe_patch.h"

namespace pelvor::pe {
namespace {

using testing::AddSecondExport;
using testing::FindBytes;
using testing::RefreshCheckSum;

// An unset variable and an empty one both give null, so either makes every case skip instead of
// trying to read a file.
const char *ModulePath() {
  const char *path = std::getenv("PELVOR_WINDOWS_DLL");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// The file is read once per process. Both a missing path and a failed read give an empty vector,
// which SetUp reports as a failure only when a path was set.
const std::vector<uint8_t> &Module() {
  static const std::vector<uint8_t> bytes = [] {
    if (ModulePath() == nullptr) return std::vector<uint8_t>{};
    return ReadFileBytes(ModulePath()).value_or(std::vector<uint8_t>{});
  }();
  return bytes;
}

// The parse result's image is dereferenced unchecked, so this relies on SetUp having asserted that
// the parse succeeds. The parsed image is kept for the whole run.
const Image &ModuleImage() {
  static const Image image = *ParseImage(Module()).image;
  return image;
}

// Returns the first resource whose type is a name (true) or a number (false). The tests pass true
// for the property list and false for the manifest. If there is none, the exception fails the
// test.
const Resource &ResourceOf(bool propertyList) {
  for (const Resource &r : ModuleImage().resources)
    if (r.typeIsName == propertyList) return r;
  throw std::runtime_error("resource missing");
}

// Gives the names of the failing checks as a set, so expectations ignore the order of the checks
// and repeated names.
std::set<std::string> Failed(const std::vector<uint8_t> &file) {
  std::set<std::string> failed;
  for (const CheckResult &r : CheckModule(file))
    if (!r.ok) failed.insert(r.name);
  return failed;
}

class ModuleCheck : public ::testing::Test {
 protected:
  // A missing path skips. A set path that cannot be read or parsed is a hard failure, so every
  // test body can use Module and ModuleImage.
  void SetUp() override {
    if (ModulePath() == nullptr) GTEST_SKIP() << "PELVOR_WINDOWS_DLL is not set";
    ASSERT_FALSE(Module().empty()) << "cannot read " << ModulePath();
    ASSERT_TRUE(ParseImage(Module()).image.has_value());
  }
};

TEST_F(ModuleCheck, BuiltModulePassesEveryCheck) {
  EXPECT_EQ(Failed(Module()), std::set<std::string>{});
}

// One property-list byte changed: the byte comparison names it, and the
// checks that read that field as a value fail with it.
struct PiplByteCase {
  size_t offset;
  uint8_t value;
  std::set<std::string> failing;
};
void PrintTo(const PiplByteCase &c, std::ostream *os) { *os << "byte " << c.offset; }

class PiplByte : public ModuleCheck, public ::testing::WithParamInterface<PiplByteCase> {};

// The offset counts from the start of the property-list data in the file.
TEST_P(PiplByte, IsReported) {
  const PiplByteCase &c = GetParam();
  std::vector<uint8_t> file = Module();
  const size_t at = ResourceOf(true).dataOffset + c.offset;
  // This makes sure the edit really changes the byte; otherwise the case would pass without
  // testing anything.
  ASSERT_NE(file.at(at), c.value);
  file.at(at) = c.value;
  // The checksum is refreshed so that "image checksum" does not fail alongside the byte's own
  // checks.
  RefreshCheckSum(file);
  EXPECT_EQ(Failed(file), c.failing) << "byte " << c.offset;
}

const std::string kBytes = "property list bytes";
const std::string kWalk = "property list walk";

INSTANTIATE_TEST_SUITE_P(
    Checker, PiplByte,
    ::testing::Values(
        PiplByteCase{0, 2, {kBytes, kWalk}},                        // leading word
        PiplByteCase{6, 13, {kBytes, kWalk}},                       // property count
        PiplByteCase{26, 'X', {kBytes, "kind"}},                    // kind value
        PiplByteCase{46, 17, {kBytes, "effect name agrees"}},       // name length byte
        PiplByteCase{50, 'o', {kBytes, "effect name agrees"}},      // a name character
        PiplByteCase{63, 1, {kBytes}},                              // name padding
        PiplByteCase{106, 'e', {kBytes, "entry point name agrees"}},
        PiplByteCase{178, 2, {kBytes, "version agrees"}},           // version word
        PiplByteCase{200, 1, {kBytes}},                             // eINF padding
        PiplByteCase{218, 0, {kBytes, "out-flags agree"}},
        PiplByteCase{239, 0, {kBytes, "out-flags2 agree"}},
        PiplByteCase{262, 'w', {kBytes, "effect name agrees"}},     // match name prefix
        PiplByteCase{279, 'm', {kBytes}},                           // match name tail
        PiplByteCase{298, 1, {kBytes, kWalk}},                      // aeFL property id
        PiplByteCase{309, 1, {kBytes}}));                           // last byte

// Faults outside the property list's bytes.
struct ModuleFaultCase {
  std::string name;
  std::function<void(std::vector<uint8_t> &)> edit;
  std::set<std::string> failing;
  // When false, the edit keeps the old checksum, so the StaleCheckSum case sees only the checksum
  // check fail.
  bool refreshCheckSum = true;
};
void PrintTo(const ModuleFaultCase &c, std::ostream *os) { *os << c.name; }

class ModuleFault : public ModuleCheck, public ::testing::WithParamInterface<ModuleFaultCase> {};

TEST_P(ModuleFault, IsReported) {
  const ModuleFaultCase &c = GetParam();
  std::vector<uint8_t> file = Module();
  c.edit(file);
  if (c.refreshCheckSum) RefreshCheckSum(file);
  EXPECT_EQ(Failed(file), c.failing);
}

// Overwrites to.size() bytes in place at the first occurrence of from, so the file keeps its size.
// A failed ASSERT returns only from this helper, but it still fails the test.
void Replace(std::vector<uint8_t> &file, const std::string &from, const std::string &to) {
  const size_t at = FindBytes(file, from);
  ASSERT_NE(at, std::string::npos) << from;
  for (size_t i = 0; i < to.size(); ++i) file.at(at + i) = static_cast<uint8_t>(to[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Checker, ModuleFault,
    ::testing::Values(
        ModuleFaultCase{"SecondExport",
                        [](std::vector<uint8_t> &f) {
                          // The edit itself confirms that the reader sees two exports ending in
                          // the new name, so that the "exports" failure is not merely an
                          // unreadable file.
                          ASSERT_EQ(AddSecondExport(f, "SecondExport"), "");
                          const auto parsed = ParseImage(f);
                          ASSERT_TRUE(parsed.image);
                          ASSERT_EQ(parsed.image->exports.size(), 2u);
                          EXPECT_EQ(parsed.image->exports[1].name, "SecondExport");
                        },
                        {"exports"}},
        ModuleFaultCase{"RenamedExport",
                        [](std::vector<uint8_t> &f) {
                          // Changes the 14th character of the only export's name. Both the export
                          // check and the entry point name check must fail.
                          f.at(ModuleImage().exports.at(0).nameOffset + 13) = 'd';
                        },
                        {"exports", "entry point name agrees"}},
        ModuleFaultCase{"Machine64",
                        [](std::vector<uint8_t> &f) {
                          // The header offset is read as 16 bits at 0x3c. The machine field sits 4
                          // bytes past the "PE\0\0" signature, and the two bytes form 0x8664, the
                          // x64 machine value.
                          const size_t coff = f.at(0x3c) | (f.at(0x3d) << 8);
                          f.at(coff + 4) = 0x64;
                          f.at(coff + 5) = 0x86;
                        },
                        {"machine"}},
        ModuleFaultCase{"ForeignImport",
                        [](std::vector<uint8_t> &f) {
                          // The 11-byte pattern includes the NUL, so only the whole name matches.
                          // The 10-byte replacement leaves that NUL in place.
                          Replace(f, std::string("msvcrt.dll", 11), "msvcrx.dll");
                        },
                        {"imports"}},
        ModuleFaultCase{"PiplCodePageZero",
                        [](std::vector<uint8_t> &f) {
                          // The code page is the third 32-bit word of a resource data entry, after
                          // the data RVA and the size.
                          PutU32(f, ResourceOf(true).dataEntryOffset + 8, 0);
                        },
                        {"property list directory entry"}},
        ModuleFaultCase{"ManifestGerman",
                        [](std::vector<uint8_t> &f) {
                          // languageEntryOffset points at the language key of the manifest's
                          // directory entry.
                          PutU32(f, ResourceOf(false).languageEntryOffset, 1031);
                        },
                        {"manifest directory entry"}},
        ModuleFaultCase{"ManifestLevel",
                        [](std::vector<uint8_t> &f) { Replace(f, "asInvoker", "asinvoker"); },
                        {"manifest bytes"}},
        ModuleFaultCase{"PiplTypeRenamed",
                        [](std::vector<uint8_t> &f) {
                          // Explicit lengths keep the embedded NULs. The pattern is a 16-bit
                          // length of 4 followed by UTF-16 characters, the way a named resource
                          // type is stored.
                          Replace(f, std::string("\x04\0P\0I\0P\0L\0", 10),
                                  std::string("\x04\0P\0I\0P\0X\0", 10));
                        },
                        {"property list present"}},
        ModuleFaultCase{"StaleCheckSum",
                        [](std::vector<uint8_t> &f) { Replace(f, "This program", "That program"); },
                        {"image checksum"},
                        false}),
    [](const ::testing::TestParamInfo<ModuleFaultCase> &p) { return p.param.name; });

// The post-build step: a module whose data entries hold code page 0, as the
// resource compiler leaves them, passes once the patcher has run.
TEST_F(ModuleCheck, PatcherWritesCodePageAndChecksum) {
  std::vector<uint8_t> file = Module();
  // Zeroes the code page in every resource data entry. After the checksum refresh, exactly the two
  // directory-entry checks fail.
  for (const Resource &r : ModuleImage().resources) PutU32(file, r.dataEntryOffset + 8, 0);
  RefreshCheckSum(file);
  EXPECT_EQ(Failed(file),
            (std::set<std::string>{"property list directory entry", "manifest directory entry"}));
  ASSERT_EQ(SetResourceCodePage(file, kCodePageWestern), "");
  // Byte-for-byte equality with the built module means the patcher restores every code page to
  // kCodePageWestern and also rewrites the checksum.
  EXPECT_EQ(file, Module());
}

// A module cut short anywhere fails to parse or fails a check; it never
// passes and never reads outside the buffer.
TEST_F(ModuleCheck, TruncatedCopiesFail) {
  const std::vector<uint8_t> &whole = Module();
  // The step grows with the length: lengths 0 to 7 are all tried, then 9, 11 and so on, and from
  // 70 the next is 80. Short cuts are therefore covered densely, while a large module needs few
  // runs.
  for (size_t length = 0; length < whole.size(); length += 1 + length / 7) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(AllPassed(CheckModule(cut))) << "length " << length;
  }
}

}  // namespace
}  // namespace pelvor::pe
