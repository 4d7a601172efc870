/*
 * Runs a fixed series of named checks over a Windows module's bytes, and each check adds one pass
 * or fail result with a detail line. Parsing comes first; if the headers fail to parse, that
 * single failed result is all that comes back. Otherwise the checks read the parsed image for the
 * machine type, the one export, the imported DLLs, the checksum and the resource count. They then
 * compare both resources byte for byte with the expected tables, and walk the property list to
 * check its keys and that its values match the constants the effect's code uses. Results keep the
 * order the checks ran in.
 */
#include "tools/pe/module_checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "entry/effect_info.h"
#include "tools/pe/expected_resources.h"
#include "tools/pe/pe_image.h"
#include "tools/pe/pipl_walk.h"

namespace pelvor::pe {
namespace {

// Compared against by the machine and export checks: the DLL bit is tested in the file
// characteristics, the executable bit in each section's characteristics.
constexpr uint16_t kMachineI386 = 0x14c;
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kFileIsDll = 0x2000;
constexpr uint32_t kSectionExecutable = 0x20000000;

// DLLs that every Windows installation has; the module may import these only.
constexpr std::string_view kSystemDlls[] = {"kernel32.dll", "msvcrt.dll", "ntdll.dll"};

// Lowercase hexadecimal with a 0x prefix; 16 bytes hold the widest 32-bit value, 0xffffffff, plus
// its terminator.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Each byte passes through unsigned char, so bytes above 0x7f never reach tolower as negative
// values.
std::string Lower(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Views the same bytes as characters without copying; the view lives only as long as the span's
// memory.
std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

class Checker {
 public:
  explicit Checker(std::span<const uint8_t> file) : file_(file) {}

  // Every check after the parse reads image_, which points into the local parsed, so it is valid
  // only until Run returns.
  std::vector<CheckResult> Run() {
    ParseResult parsed = ParseImage(file_);
    Add("PE headers", parsed.image.has_value(), parsed.image ? "parsed" : parsed.error);
    // Without a parsed image no other check can run, so the result list holds just this failed
    // entry.
    if (!parsed.image) return std::move(results_);
    image_ = &*parsed.image;
    Machine();
    Exports();
    Imports();
    CheckSum();
    ResourceSet();
    // Each lookup takes the first matching resource; a duplicate shows up only in the resource-set
    // count.
    const Resource *pipl = Find(true);
    const Resource *manifest = Find(false);
    PropertyListResource(pipl);
    ManifestResource(manifest);
    return std::move(results_);
  }

 private:
  void Add(std::string name, bool ok, std::string detail) {
    results_.push_back({std::move(name), ok, std::move(detail)});
  }

  // Each resource's offset and size were checked against the file while parsing, so the subspan
  // stays inside the file.
  std::span<const uint8_t> Data(const Resource &r) const {
    return file_.subspan(r.dataOffset, r.size);
  }

  void Machine() {
    const Image &im = *image_;
    // Passes only for an i386 PE32 image marked as a DLL; the detail names all three parts either
    // way.
    const bool ok = im.machine == kMachineI386 && im.optionalMagic == kMagicPe32 &&
                    (im.fileCharacteristics & kFileIsDll) != 0;
    Add("machine", ok,
        "machine " + Hex(im.machine) + ", optional header " + Hex(im.optionalMagic) +
            ((im.fileCharacteristics & kFileIsDll) ? ", a DLL" : ", not a DLL") +
            " (want 0x14c, 0x10b, a DLL)");
  }

  void Exports() {
    const Image &im = *image_;
    std::string names;
    // The names are joined for the detail even when the check fails, so a wrong export list shows
    // in full.
    for (const Export &e : im.exports) names += (names.empty() ? "" : ", ") + e.name;
    // The directory must exist, list one address and one name, and resolve to exactly one parsed
    // export with the expected name that is not a forwarder.
    bool ok = im.hasExports && im.exportFunctionCount == 1 && im.exportNameCount == 1 &&
              im.exports.size() == 1 && im.exports[0].name == kEntryPointName &&
              !im.exports[0].forwarded;
    if (ok) {
      // The one address must lie in code.
      ok = std::any_of(im.sections.begin(), im.sections.end(), [&](const Section &s) {
        const uint32_t rva = im.exports[0].rva;
        // An address counts as code when some executable section's virtual range holds it; the
        // subtraction avoids overflowing the range's upper bound.
        return (s.characteristics & kSectionExecutable) != 0 && rva >= s.virtualAddress &&
               rva - s.virtualAddress < s.virtualSize;
      });
    }
    Add("exports", ok,
        std::to_string(im.exportFunctionCount) + " address(es), names [" + names +
            "] (want exactly EntryPointFunc, in code)");
  }

  void Imports() {
    std::string all, foreign;
    for (const std::string &dll : image_->imports) {
      all += (all.empty() ? "" : ", ") + dll;
      // Matching ignores case against the lowercase list, but the detail keeps each name as the
      // file spells it, so KERNEL32.DLL passes.
      const std::string lower = Lower(dll);
      if (std::find(std::begin(kSystemDlls), std::end(kSystemDlls), lower) == std::end(kSystemDlls))
        foreign += (foreign.empty() ? "" : ", ") + dll;
    }
    // An empty import list passes, since no name in it is foreign.
    Add("imports", foreign.empty(),
        "[" + all + "]" + (foreign.empty() ? " all system DLLs" : "; not system DLLs: " + foreign));
  }

  void CheckSum() {
    const Image &im = *image_;
    // A stored checksum of zero counts as not set and passes without any computing.
    if (im.checkSum == 0) {
      Add("image checksum", true, "not set");
      return;
    }
    // The computation reads the stored field as zero, so its result compares directly with the
    // stored value.
    const uint32_t computed = ComputeCheckSum(file_, im.checkSumOffset);
    Add("image checksum", computed == im.checkSum,
        "stored " + Hex(im.checkSum) + ", computed " + Hex(computed));
  }

  void ResourceSet() {
    std::string list;
    for (const Resource &r : image_->resources) {
      list += list.empty() ? "" : "; ";
      list += (r.typeIsName ? "\"" + r.typeName + "\"" : std::to_string(r.typeId)) + "/" +
              (r.nameIsName ? "\"" + r.nameName + "\"" : std::to_string(r.nameId)) + "/" +
              std::to_string(r.language) + " cp " + std::to_string(r.codePage) + ", " +
              std::to_string(r.size) + " bytes";
    }
    // Exactly two resources are wanted. An extra resource fails here even when both lookups below
    // succeed.
    Add("resource set", image_->resources.size() == 2,
        std::to_string(image_->resources.size()) + " resource(s): " + list + " (want 2)");
  }

  // The property list (type "PIPL", id 16000) or the manifest (type 24, id 2).
  const Resource *Find(bool propertyList) const {
    for (const Resource &r : image_->resources) {
      // Type and name must each be the right kind of key, text or number; a numbered type 24 with
      // a named id does not match.
      const bool match =
          propertyList ? (r.typeIsName && r.typeName == "PIPL" && !r.nameIsName &&
                          r.nameId == kPiplResourceId)
                       : (!r.typeIsName && r.typeId == kManifestType && !r.nameIsName &&
                          r.nameId == kManifestId);
      if (match) return &r;
    }
    return nullptr;
  }

  void Directory(const std::string &what, const Resource &r) {
    // Both resources must carry the same language and code page.
    Add(what + " directory entry",
        r.language == kLanguageEnglishUs && r.codePage == kCodePageWestern,
        "language " + std::to_string(r.language) + ", code page " + std::to_string(r.codePage) +
            " (want 1033, 1252)");
  }

  void PropertyListResource(const Resource *r) {
    // When the resource is missing, its directory, bytes and walk checks are skipped, so the
    // result list is shorter.
    Add("property list present", r != nullptr, "type \"PIPL\", id 16000");
    if (r == nullptr) return;
    Directory("property list", *r);
    const std::span<const uint8_t> data = Data(*r);
    const std::vector<uint8_t> want = ExpectedPiplBytes();
    std::string detail = std::to_string(data.size()) + " bytes";
    // The sizes must match, but the loop still compares the common prefix, so a resource of the
    // wrong length still reports its first wrong byte within that prefix.
    bool same = data.size() == want.size();
    for (size_t i = 0; i < std::min(data.size(), want.size()); ++i) {
      if (data[i] == want[i]) continue;
      // Only the first differing byte is reported, together with the meaning of the table field
      // that holds it.
      const PiplField *f = PiplFieldAt(i);
      detail += "; byte " + std::to_string(i) + " is " + Hex(data[i]) + ", want " + Hex(want[i]) +
                " (" + std::string(f ? f->meaning : "?") + ")";
      same = false;
      break;
    }
    Add("property list bytes", same, detail + " (want the 310 bytes of the table)");
    // The walk runs even when the bytes differ, so the structural checks report separately from
    // the byte comparison.
    Walk(data);
  }

  void Walk(std::span<const uint8_t> data) {
    const PiplWalk walk = WalkPipl(data);
    static constexpr std::string_view kKeys[] = {"kind", "name", "catg", "wx86", "ePVR", "eSVR",
                                                 "eVER", "eINF", "eGLO", "eGL2", "eMNA", "aeFL"};
    // The header words and the count must match the table, and the walk must end exactly at byte
    // 310.
    bool ok = walk.error.empty() && walk.leadingWord == 1 && walk.listVersion == 0 &&
              walk.count == 12 && walk.properties.size() == 12 && walk.end == kPiplSize;
    std::string keys;
    for (size_t i = 0; i < walk.properties.size(); ++i) {
      const PiplProperty &p = walk.properties[i];
      if (!keys.empty()) keys += ' ';
      keys += FourCcText(p.key);
      // Each property needs vendor 8BIM, id 0 and the key in table order. The i < 12 test comes
      // before kKeys[i], so a walk with extra properties fails instead of reading past the array.
      ok = ok && p.vendor == FourCc("8BIM") && p.id == 0 && i < 12 && p.key == FourCc(kKeys[i]);
    }
    Add("property list walk", ok,
        std::to_string(walk.properties.size()) + " properties [" + keys + "] ending at " +
            std::to_string(walk.end) + (walk.error.empty() ? "" : "; " + walk.error));
    // Runs even after a failed walk; the helpers in Agreement turn missing properties into values
    // that fail with a readable detail.
    Agreement(walk);
  }

  // The values the host reads here must be the ones the code announces.
  void Agreement(const PiplWalk &walk) {
    // A missing property gives an empty value, which the helpers below turn into 0 or an empty
    // string.
    auto value = [&](std::string_view key) {
      const PiplProperty *p = FindProperty(walk, key);
      return p ? p->value : std::span<const uint8_t>{};
    };
    auto word = [&](std::string_view key) {
      const auto v = value(key);
      // Only a 4-byte value is read as a word; a value of any other length gives 0.
      return v.size() == 4 ? LittleU32(v) : 0u;
    };
    // A length byte and that many characters, inside the value.
    auto pascal = [&](std::string_view key) -> std::string {
      const auto v = value(key);
      // Rejects a length byte that would run past the value. A 20-byte value with length byte 16
      // yields bytes 1 to 16, while a length byte of 20 or more yields an empty string.
      if (v.empty() || v[0] >= v.size()) return "";
      return std::string(AsText(v.subspan(1, v[0])));
    };
    const auto entry = value("wx86");
    // The name ends at the first zero byte; if the value holds none, npos makes substr keep the
    // whole value.
    const std::string entryName(AsText(entry).substr(0, AsText(entry).find('\0')));
    const std::string exported = image_->exports.empty() ? "" : image_->exports[0].name;
    const std::string name = pascal("name");
    const std::string category = pascal("catg");
    const std::string matchName = pascal("eMNA");

    // The property and the export must each equal the constant; the two agreeing with each other
    // is not enough.
    Add("entry point name agrees", entryName == kEntryPointName && entryName == exported,
        "property \"" + entryName + "\", export \"" + exported + "\"");
    Add("version agrees", word("eVER") == kVersionWord,
        "property " + Hex(word("eVER")) + ", code " + Hex(kVersionWord));
    Add("out-flags agree", word("eGLO") == static_cast<uint32_t>(kOutFlags),
        "property " + Hex(word("eGLO")) + ", code " + Hex(static_cast<uint32_t>(kOutFlags)));
    Add("out-flags2 agree", word("eGL2") == static_cast<uint32_t>(kOutFlags2),
        "property " + Hex(word("eGL2")) + ", code " + Hex(static_cast<uint32_t>(kOutFlags2)));
    // The display name must equal the code's name and begin the match name, and it must itself
    // begin with a non-empty category.
    Add("effect name agrees",
        name == kEffectName && matchName.starts_with(name) && name.starts_with(category) &&
            !category.empty(),
        "name \"" + name + "\", category \"" + category + "\", match name \"" + matchName +
            "\", code \"" + kEffectName + "\"");
    std::string kind = "\"";
    kind += FourCcText(word("kind"));
    kind += '"';
    // Compares the kind word with the code built by FourCc; the detail turns the stored word back
    // into text.
    Add("kind", word("kind") == FourCc("eFKT"), kind);
  }

  void ManifestResource(const Resource *r) {
    Add("manifest present", r != nullptr, "type 24, id 2");
    if (r == nullptr) return;
    Directory("manifest", *r);
    const std::string_view got = AsText(Data(*r));
    const std::string_view want = ExpectedManifest();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    // Equality also needs equal lengths, so a manifest with extra trailing bytes fails even though
    // its prefix matches.
    const bool same = got == want;
    Add("manifest bytes", same,
        std::to_string(got.size()) + " bytes" +
            (same ? "" : ", first difference at byte " + std::to_string(at)) +
            " (want asInvoker, uiAccess false, " + std::to_string(want.size()) + " bytes)");
  }

  // A view of the caller's bytes, which must outlive the checker; image_ stays null until Run has
  // parsed.
  std::span<const uint8_t> file_;
  const Image *image_ = nullptr;
  std::vector<CheckResult> results_;
};

}  // namespace

// Each call builds a fresh checker, so no state carries over from one module to the next.
std::vector<CheckResult> CheckModule(std::span<const uint8_t> file) { return Checker(file).Run(); }

bool AllPassed(const std::vector<CheckResult> &results) {
  // An empty result list counts as failed, so running no checks cannot read as success.
  return !results.empty() &&
         std::all_of(results.begin(), results.end(), [](const CheckResult &r) { return r.ok; });
}

}  // namespace pelvor::pe
