/*
 * On Windows, reads the loaded module's property-list and manifest resources through the loader's
 * resource calls and compares them with the expected bytes. It also walks the property list and
 * checks that the entry name the list carries resolves to the same function the host model found.
 * Each finding becomes one tally check. The extra module reference taken for this is released at
 * the end. On other platforms the function does nothing.
 */
#include "tools/e2e/module_resources.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tools/pe/expected_resources.h"
#include "tools/pe/pipl_walk.h"

namespace pelvor::e2e {

#ifdef _WIN32
namespace {

constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033

// The resource's bytes as the loader maps them; empty when it is missing.
std::vector<std::uint8_t> LoadBytes(HMODULE module, LPCSTR type, LPCSTR name) {
  // Only the US English entry of the resource is asked for.
  HRSRC found = FindResourceExA(module, type, name, kEnglishUs);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(module, found);
  // A zero size is treated like a missing resource, so an empty vector always means not found.
  if (data == nullptr || size == 0) return {};
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  // The bytes are copied because the mapped resource belongs to the module and is valid only while
  // the module is loaded.
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace

void CheckModuleResources(const std::string &path, EntryPointFuncPtr entry, Tally &tally) {
  // The module is loaded already; this takes one more reference to it.
  HMODULE module = LoadLibraryA(path.c_str());
  if (!tally.Check("module handle for resources", module != nullptr, path)) return;

  const std::vector<std::uint8_t> pipl =
      LoadBytes(module, "PIPL", MAKEINTRESOURCEA(pe::kPiplResourceId));
  tally.Check("property list resource (PIPL 16000, language 1033) found", !pipl.empty(),
              std::to_string(pipl.size()) + " bytes");
  tally.Check("property list bytes as expected", pipl == pe::ExpectedPiplBytes());

  const pe::PiplWalk walk = pe::WalkPipl(pipl);
  tally.Check("property list walks to 12 properties ending at 310",
              walk.error.empty() && walk.properties.size() == 12 && walk.end == pe::kPiplSize,
              walk.error);

  // The host calls the function that the property list names.
  const pe::PiplProperty *named = pe::FindProperty(walk, "wx86");
  std::string entryName;
  if (named != nullptr) {
    const auto *text = reinterpret_cast<const char *>(named->value.data());
    // The value is read up to its first zero byte, or to its end if it has none.
    entryName.assign(text, std::find(text, text + named->value.size(), '\0'));
  }
  FARPROC byName = entryName.empty() ? nullptr : GetProcAddress(module, entryName.c_str());
  EntryPointFuncPtr found = nullptr;
  // FARPROC and the entry point type are different function pointer types; copying the bytes after
  // this size check converts one into the other.
  static_assert(sizeof found == sizeof byName);
  std::memcpy(&found, &byName, sizeof found);
  // Comparing with entry also catches a name that resolves, but to some other exported function.
  tally.Check("entry point found by the property list's name", found != nullptr && found == entry,
              "\"" + entryName + "\"");

  const std::vector<std::uint8_t> manifest = LoadBytes(
      module, MAKEINTRESOURCEA(pe::kManifestType), MAKEINTRESOURCEA(pe::kManifestId));
  const std::string_view expected = pe::ExpectedManifest();
  tally.Check("manifest resource (24, 2, language 1033) as expected",
              manifest.size() == expected.size() &&
                  std::memcmp(manifest.data(), expected.data(), expected.size()) == 0,
              std::to_string(manifest.size()) + " bytes");
  FreeLibrary(module);
}

#else

void CheckModuleResources(const std::string &, EntryPointFuncPtr, Tally &) {}

#endif

}  // namespace pelvor::e2e
