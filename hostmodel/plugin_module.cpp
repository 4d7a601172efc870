/*
 * Opens a plug-in library and looks up its EntryPointFunc, with one branch for the Windows loader
 * and one for dlopen. Any failure leaves entry_ null and a message in error_, and a missing export
 * also unloads the library again. Ownership of the library moves with the object. close() runs in
 * the destructor and before a move-assignment takes over another library.
 */
#include "hostmodel/plugin_module.h"

#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace pelvor::hostmodel {
namespace {

constexpr const char *EntryName = "EntryPointFunc";

// Reinterprets a symbol address as the entry point type.
template <class From>
EntryPointFuncPtr asEntry(From symbol) {
  static_assert(sizeof(From) == sizeof(EntryPointFuncPtr), "symbol and entry sizes differ");
  EntryPointFuncPtr entry = nullptr;
  // Copying the bytes turns a data or FARPROC pointer into the entry function pointer without a
  // cast between unrelated pointer types. The static_assert stops the build where the two sizes
  // differ.
  std::memcpy(&entry, &symbol, sizeof entry);
  return entry;
}

#ifdef _WIN32
std::string lastErrorText() {
  const DWORD code = GetLastError();
  char buffer[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, n);
  // Trailing CR, LF and spaces are trimmed from the system text so it ends the error_ line
  // cleanly.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}
#else
std::string lastErrorText() {
  const char *text = dlerror();
  return text != nullptr ? text : "unknown loader error";
}
#endif

}  // namespace

PluginModule::PluginModule(const std::string &path) : path_(path) {
#ifdef _WIN32
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error_ = "cannot load plug-in module '" + path + "': " + lastErrorText();
    return;
  }
  module_ = reinterpret_cast<void *>(module);
  FARPROC symbol = GetProcAddress(module, EntryName);
  if (symbol == nullptr) {
    // The error text is built before close(), so FreeLibrary cannot change the code that
    // GetLastError reports.
    error_ = "plug-in module '" + path + "' has no " + EntryName + " export: " + lastErrorText();
    close();
    return;
  }
  entry_ = asEntry(symbol);
#else
  // RTLD_NOW resolves all undefined symbols at load, so a missing dependency fails here rather
  // than on a later call. RTLD_LOCAL keeps the module's symbols from resolving symbols of later
  // loads.
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) {
    error_ = "cannot load plug-in module '" + path + "': " + lastErrorText();
    return;
  }
  // Clears any earlier loader message, so the text read after a failed dlsym belongs to this
  // lookup.
  dlerror();
  void *symbol = dlsym(module_, EntryName);
  if (symbol == nullptr) {
    error_ = "plug-in module '" + path + "' has no " + EntryName + " export: " + lastErrorText();
    close();
    return;
  }
  entry_ = asEntry(symbol);
#endif
}

PluginModule::~PluginModule() { close(); }

// The source's pointers are set to null, so its destructor does not unload the library now owned
// here.
PluginModule::PluginModule(PluginModule &&other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

PluginModule &PluginModule::operator=(PluginModule &&other) noexcept {
  if (this != &other) {
    // The library held now is released first, and the self-check keeps a self-move from unloading
    // its own library.
    close();
    module_ = std::exchange(other.module_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

void PluginModule::close() {
  // entry_ is cleared even when no library is open, so loaded() is false after every close.
  entry_ = nullptr;
  if (module_ == nullptr) return;
#ifdef _WIN32
  FreeLibrary(reinterpret_cast<HMODULE>(module_));
#else
  dlclose(module_);
#endif
  module_ = nullptr;
}

}  // namespace pelvor::hostmodel
