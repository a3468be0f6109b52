// Opens the window through the module beside the program (tekura-window.so), loaded on demand.
#include <dlfcn.h>

#include <spdlog/spdlog.h>

#include "app/shells.hpp"
#include "common/paths.hpp"

namespace tekura {

int run_window_shell(const std::string& url) {
  Paths paths = Paths::for_process();
  auto module = paths.beside_executable("tekura-window.so");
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

}  // namespace tekura
