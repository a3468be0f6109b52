// Opens the window through the module beside the program (tekura-window.so), loaded on demand.
#include <dlfcn.h>

#include <spdlog/spdlog.h>

#include "platform/system.hpp"
#include "platform/window.hpp"

namespace tekura::platform {

int run_window(const std::string& url) {
  auto exe = executable_path();
  auto module = exe ? exe->parent_path() / "tekura-window.so" : std::filesystem::path("tekura-window.so");
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    spdlog::warn("Ventana no disponible ({}); se sirve el panel sin ventana", dlerror());
    return -2;
  }
  using RunWindow = int (*)(const char*);
  auto run = reinterpret_cast<RunWindow>(dlsym(handle, "tekura_run_window"));
  if (!run) return -2;
  return run(url.c_str());  // the module stays loaded: the process ends with the window
}

}  // namespace tekura::platform
