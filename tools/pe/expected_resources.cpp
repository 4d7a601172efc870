/*
 * Holds the expected property-list resource as a table of fields, each with an offset, its exact
 * bytes and a meaning, and the expected manifest text, all as constants. ExpectedPiplBytes joins
 * the fields' bytes in table order into the full resource. PiplFieldAt maps a byte offset back to
 * the field that holds it, so a mismatch can be reported by meaning. A static_assert checks at
 * build time that the fields tile the resource with no gap or overlap, so the joined bytes and the
 * field offsets cannot disagree.
 */
#include "tools/pe/expected_resources.h"

#include <array>

namespace pelvor::pe {
namespace {

using namespace std::string_view_literals;

// Integers are little-endian; a four-character code stands in reverse
// ("kind" as "dnik"); strings are a length byte and characters, no zero.
constexpr std::array kFields{
    PiplField{0, "\x01\x00"sv, "leading word 1"},
    PiplField{2, "\x00\x00\x00\x00"sv, "list version 0"},
    PiplField{6, "\x0c\x00\x00\x00"sv, "12 properties"},
    // 1: kind
    PiplField{10, "MIB8"sv, "kind: vendor 8BIM"},
    PiplField{14, "dnik"sv, "kind: key"},
    PiplField{18, "\x00\x00\x00\x00"sv, "kind: id 0"},
    PiplField{22, "\x04\x00\x00\x00"sv, "kind: length 4"},
    PiplField{26, "TKFe"sv, "kind: eFKT, an effect"},
    // 2: name
    PiplField{30, "MIB8"sv, "name: vendor 8BIM"},
    PiplField{34, "eman"sv, "name: key"},
    PiplField{38, "\x00\x00\x00\x00"sv, "name: id 0"},
    PiplField{42, "\x14\x00\x00\x00"sv, "name: length 20"},
    PiplField{46, "\x10"sv, "name: string length 16"},
    PiplField{47, "PelvorLevelsCMYK"sv, "name: display name"},
    PiplField{63, "\x00\x00\x00"sv, "name: padding counted in the length"},
    // 3: catg
    PiplField{66, "MIB8"sv, "catg: vendor 8BIM"},
    PiplField{70, "gtac"sv, "catg: key"},
    PiplField{74, "\x00\x00\x00\x00"sv, "catg: id 0"},
    PiplField{78, "\x08\x00\x00\x00"sv, "catg: length 8"},
    PiplField{82, "\x06"sv, "catg: string length 6"},
    PiplField{83, "Pelvor"sv, "catg: category"},
    PiplField{89, "\x00"sv, "catg: padding counted in the length"},
    // 4: wx86
    PiplField{90, "MIB8"sv, "wx86: vendor 8BIM"},
    PiplField{94, "68xw"sv, "wx86: key"},
    PiplField{98, "\x00\x00\x00\x00"sv, "wx86: id 0"},
    PiplField{102, "\x10\x00\x00\x00"sv, "wx86: length 16"},
    PiplField{106, "EntryPointFunc"sv, "wx86: entry point name"},
    PiplField{120, "\x00\x00"sv, "wx86: terminator and one zero"},
    // 5: ePVR
    PiplField{122, "MIB8"sv, "ePVR: vendor 8BIM"},
    PiplField{126, "RVPe"sv, "ePVR: key"},
    PiplField{130, "\x00\x00\x00\x00"sv, "ePVR: id 0"},
    PiplField{134, "\x04\x00\x00\x00"sv, "ePVR: length 4"},
    PiplField{138, "\x02\x00\x00\x00"sv, "ePVR: list version 2.0"},
    // 6: eSVR
    PiplField{142, "MIB8"sv, "eSVR: vendor 8BIM"},
    PiplField{146, "RVSe"sv, "eSVR: key"},
    PiplField{150, "\x00\x00\x00\x00"sv, "eSVR: id 0"},
    PiplField{154, "\x04\x00\x00\x00"sv, "eSVR: length 4"},
    PiplField{158, "\x0c\x00\x0a\x00"sv, "eSVR: effect API version 12.10"},
    // 7: eVER
    PiplField{162, "MIB8"sv, "eVER: vendor 8BIM"},
    PiplField{166, "REVe"sv, "eVER: key"},
    PiplField{170, "\x00\x00\x00\x00"sv, "eVER: id 0"},
    PiplField{174, "\x04\x00\x00\x00"sv, "eVER: length 4"},
    PiplField{178, "\x01\x06\x08\x00"sv, "eVER: version word 0x00080601"},
    // 8: eINF
    PiplField{182, "MIB8"sv, "eINF: vendor 8BIM"},
    PiplField{186, "FNIe"sv, "eINF: key"},
    PiplField{190, "\x00\x00\x00\x00"sv, "eINF: id 0"},
    PiplField{194, "\x02\x00\x00\x00"sv, "eINF: length 2"},
    PiplField{198, "\x00\x00"sv, "eINF: information flags 0"},
    PiplField{200, "\x00\x00"sv, "eINF: padding outside the length"},
    // 9: eGLO
    PiplField{202, "MIB8"sv, "eGLO: vendor 8BIM"},
    PiplField{206, "OLGe"sv, "eGLO: key"},
    PiplField{210, "\x00\x00\x00\x00"sv, "eGLO: id 0"},
    PiplField{214, "\x04\x00\x00\x00"sv, "eGLO: length 4"},
    PiplField{218, "\x40\x14\x00\x06"sv, "eGLO: out-flags 0x06001440"},
    // 10: eGL2
    PiplField{222, "MIB8"sv, "eGL2: vendor 8BIM"},
    PiplField{226, "2LGe"sv, "eGL2: key"},
    PiplField{230, "\x00\x00\x00\x00"sv, "eGL2: id 0"},
    PiplField{234, "\x04\x00\x00\x00"sv, "eGL2: length 4"},
    PiplField{238, "\x00\x14\x00\x00"sv, "eGL2: out-flags2 0x00001400"},
    // 11: eMNA
    PiplField{242, "MIB8"sv, "eMNA: vendor 8BIM"},
    PiplField{246, "ANMe"sv, "eMNA: key"},
    PiplField{250, "\x00\x00\x00\x00"sv, "eMNA: id 0"},
    PiplField{254, "\x20\x00\x00\x00"sv, "eMNA: length 32"},
    PiplField{258, "\x1d"sv, "eMNA: string length 29"},
    PiplField{259, "PelvorLevelsCMYK by Morvelant"sv, "eMNA: match name"},
    PiplField{288, "\x00\x00"sv, "eMNA: padding counted in the length"},
    // 12: aeFL
    PiplField{290, "MIB8"sv, "aeFL: vendor 8BIM"},
    PiplField{294, "LFea"sv, "aeFL: key"},
    PiplField{298, "\x00\x00\x00\x00"sv, "aeFL: id 0"},
    PiplField{302, "\x04\x00\x00\x00"sv, "aeFL: length 4"},
    PiplField{306, "\x08\x00\x00\x00"sv, "aeFL: reserved host information 8"},
};

// The table itself is checked when compiled: every field starts where the
// one before it ended, and the last ends at byte 310.
constexpr bool FieldsAreContiguous() {
  // Running end of the fields seen so far; each field's offset must equal it.
  size_t at = 0;
  for (const PiplField &f : kFields) {
    // An empty field is rejected too: it would share its offset with the next field, and
    // PiplFieldAt could never return it.
    if (f.offset != at || f.bytes.empty()) return false;
    at += f.bytes.size();
  }
  // The summed sizes must reach kPiplSize exactly; the last field starts at 306 and holds 4 bytes,
  // which gives 310.
  return at == kPiplSize;
}
// A table edit that shifts or resizes a field without moving the fields after it fails the build
// here, not at check time.
static_assert(FieldsAreContiguous());

// The application manifest, byte for byte (line ends are single line feeds).
constexpr std::string_view kManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security>\n"
    "      <requestedPrivileges>\n"
    "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "      </requestedPrivileges>\n"
    "    </security>\n"
    "  </trustInfo>\n"
    "</assembly>\n";

}  // namespace

// The span views the namespace-scope constant array, so it stays valid for the whole program.
std::span<const PiplField> ExpectedPiplFields() { return kFields; }

std::vector<uint8_t> ExpectedPiplBytes() {
  std::vector<uint8_t> bytes;
  // Because the fields are contiguous, index i of the result is the byte at offset i of the
  // resource, and the length comes to kPiplSize.
  for (const PiplField &f : kFields)
    for (char c : f.bytes) bytes.push_back(static_cast<uint8_t>(c));
  return bytes;
}

// A linear search for the field whose half-open range holds the offset. The subtraction form never
// computes offset plus size. For offset 50, the name field at 47 matches, because 50 - 47 = 3 is
// under its 16 bytes.
const PiplField *PiplFieldAt(size_t offset) {
  for (const PiplField &f : kFields)
    if (offset >= f.offset && offset - f.offset < f.bytes.size()) return &f;
  // Reached only for offsets at or past kPiplSize, since the fields cover every byte below it.
  return nullptr;
}

// A view of the constant with no trailing zero counted; its size is what the manifest check
// compares lengths against.
std::string_view ExpectedManifest() { return kManifest; }

}  // namespace pelvor::pe
