// PluginModule: loads a plug-in module from a file and finds its
// EntryPointFunc, as a host does at start-up (LoadLibraryA/GetProcAddress on
// Windows, dlopen/dlsym elsewhere).
//
//   PluginModule module("./PelvorLevelsCMYK.so");
//   if (!module) { std::cerr << module.error() << "\n"; return 1; }
//   Host host(module.entryPoint());       // the module must outlive the host
//
// On failure error() names the path and the cause (the loader's own text, or
// that the module has no EntryPointFunc export). A Host can equally be built
// around an EntryPointFuncPtr linked in directly. Movable, not copyable.
#pragma once

#include "host/pelvor_host.h"

#include <string>

namespace pelvor::hostmodel {

class PluginModule {
 public:
  explicit PluginModule(const std::string &path);
  ~PluginModule();
  PluginModule(PluginModule &&other) noexcept;
  PluginModule &operator=(PluginModule &&other) noexcept;
  PluginModule(const PluginModule &) = delete;
  PluginModule &operator=(const PluginModule &) = delete;

  bool loaded() const { return entry_ != nullptr; }
  explicit operator bool() const { return loaded(); }
  EntryPointFuncPtr entryPoint() const { return entry_; }
  const std::string &error() const { return error_; }
  const std::string &path() const { return path_; }

 private:
  void close();

  void *module_ = nullptr;
  EntryPointFuncPtr entry_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace pelvor::hostmodel
