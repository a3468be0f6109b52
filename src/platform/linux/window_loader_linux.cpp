// Opens the window through its module (tekura-window.so), loaded on demand: beside the program in a
// build or a copy of its own, under <prefix>/lib/tekura-printer/ for the package's <prefix>/bin.
#include <dlfcn.h>

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "build_settings.hpp"
#include "platform/system.hpp"
#include "platform/window.hpp"

namespace tekura::platform {
namespace {

constexpr const char* kModuleName = "tekura-window.so";

// Relative to the executable, not to the build's prefix, so a package unpacked anywhere (or moved
// with its folders) still finds its own module.
std::vector<std::filesystem::path> module_candidates() {
  auto exe = executable_path();
  if (!exe) return {kModuleName};
  auto folder = exe->parent_path();
  return {folder / kModuleName, folder.parent_path() / std::string(build::window_module_dir) / kModuleName};
}

}  // namespace

int run_window(const std::string& url, const WindowOptions&) {
  // The window is this process's own: it shows the panel until it is closed, whoever serves it.
  void* handle = nullptr;
  std::string why;
  for (const auto& module : module_candidates()) {
    std::error_code ec;
    if (module.has_parent_path() && !std::filesystem::exists(module, ec)) continue;
    handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) break;
    const char* error = dlerror();
    why = error ? error : module.string();
  }
  if (!handle) {
    spdlog::warn("Ventana no disponible ({}); se sirve el panel sin ventana", why.empty() ? std::string("no se encontró ") + kModuleName : why);
    return -2;
  }
  using RunWindow = int (*)(const char*);
  auto run = reinterpret_cast<RunWindow>(dlsym(handle, "tekura_run_window"));
  if (!run) return -2;
  return run(url.c_str());  // the module stays loaded: the process ends with the window
}

}  // namespace tekura::platform
