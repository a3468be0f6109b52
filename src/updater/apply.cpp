#include "updater/apply.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "platform/durable_file.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "updater/leftovers.hpp"
#include "updater/manifest.hpp"

namespace tekura {
namespace {

// Which swap script this system runs: the batch file under cmd on Windows, the shell script elsewhere.
#ifdef _WIN32
constexpr bool kBatchSwap = true;
#else
constexpr bool kBatchSwap = false;
#endif

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

Result<std::string> cmd_quotable(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    if (c == '"' || c < 0x20 || c == 0x7f) return fail(fmt::format("Ruta no válida para el script de actualización: {}", path));
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string batch_text(std::string_view o, std::string_view e, std::string_view t) {
  return fmt::format(
      "@echo off\r\n"
      ":retry\r\n"
      "timeout /t 1 /nobreak >nul\r\n"
      "if exist \"{0}\" del /f /q \"{0}\"\r\n"
      "move /y \"{1}\" \"{0}\" >nul 2>&1\r\n"
      "if exist \"{1}\" goto retry\r\n"
      "move /y \"{2}\" \"{1}\" >nul 2>&1\r\n"
      "start \"\" \"{1}\"\r\n"
      "if exist \"{0}\" del /f /q \"{0}\"\r\n"
      "del \"%~f0\"\r\n",
      o, e, t);
}

void make_executable(const std::filesystem::path& file) {
  using std::filesystem::perms;
  std::error_code ec;
  std::filesystem::permissions(file, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec, ec);
}

}  // namespace

UpdateTarget update_target(const std::filesystem::path& executable, const std::filesystem::path& temp_dir) {
  if (is_portable_install(executable)) return {InstallKind::Portable, new_executable_path(executable), "Tekura_Printer.exe"};
  return {InstallKind::Installed, temp_dir / "TeKura_Update_Setup.exe", "Tekura_Printer_Setup.exe"};
}

std::filesystem::path swap_old_path(const std::filesystem::path& executable) { return old_executable_path(executable); }

std::filesystem::path swap_script_path(const std::filesystem::path& temp_dir) {
  return temp_dir / (kBatchSwap ? "tekura_updater.bat" : "tekura_updater.sh");
}

std::string posix_swap_script(const std::filesystem::path& old_file, const std::filesystem::path& executable,
                              const std::filesystem::path& new_file) {
  return fmt::format(
      "#!/bin/sh\n"
      "old={}\n"
      "exe={}\n"
      "new={}\n"
      "while :; do\n"
      "  sleep 1\n"
      "  if [ -e \"$old\" ]; then rm -f -- \"$old\"; fi\n"
      "  mv -f -- \"$exe\" \"$old\" >/dev/null 2>&1\n"
      "  if [ ! -e \"$exe\" ]; then break; fi\n"
      "done\n"
      "mv -f -- \"$new\" \"$exe\" >/dev/null 2>&1\n"
      "\"$exe\" </dev/null >/dev/null 2>&1 &\n"
      "if [ -e \"$old\" ]; then rm -f -- \"$old\"; fi\n"
      "rm -f -- \"$0\"\n",
      single_quoted(path_text(old_file)), single_quoted(path_text(executable)), single_quoted(path_text(new_file)));
}

Result<std::string> windows_swap_script(std::string_view old_file, std::string_view executable, std::string_view new_file) {
  auto o = cmd_quotable(old_file);
  auto e = cmd_quotable(executable);
  auto t = cmd_quotable(new_file);
  if (!o) return std::unexpected(o.error());
  if (!e) return std::unexpected(e.error());
  if (!t) return std::unexpected(t.error());
  return batch_text(*o, *e, *t);
}

Result<SwapBatch> windows_swap_batch(std::string_view old_file, std::string_view executable, std::string_view new_file) {
  auto text = windows_swap_script(old_file, executable, new_file);
  if (!text) return std::unexpected(text.error());
  auto is_ascii = [](std::string_view path) {
    return std::ranges::all_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (is_ascii(old_file) && is_ascii(executable) && is_ascii(new_file)) return SwapBatch{std::move(*text), {}};
  // cmd reads a batch file in the console's OEM code page, so "C:\Users\Señal" written into it would
  // name another folder (and wine has no UTF-8 console code page to switch to). Variables of the
  // environment reach cmd as UTF-16 and are expanded once, so the paths travel there instead.
  return SwapBatch{batch_text("%TEKURA_SWAP_OLD%", "%TEKURA_SWAP_EXE%", "%TEKURA_SWAP_NEW%"),
                   {{"TEKURA_SWAP_OLD", std::string(old_file)},
                    {"TEKURA_SWAP_EXE", std::string(executable)},
                    {"TEKURA_SWAP_NEW", std::string(new_file)}}};
}

void apply_downloaded_update(const std::filesystem::path& executable, const std::filesystem::path& downloaded,
                             const std::filesystem::path& temp_dir, InstallKind kind, const UpdaterOptions& options) {
  make_executable(downloaded);
  Result<void> started;
  if (kind == InstallKind::Portable) {
    auto script = swap_script_path(temp_dir);
    std::error_code ec;
    std::filesystem::create_directories(temp_dir, ec);
    if constexpr (kBatchSwap) {
      auto batch = windows_swap_batch(path_text(swap_old_path(executable)), path_text(executable), path_text(downloaded));
      auto written = batch ? platform::write_file_atomically(script, batch->text, 0600) : std::unexpected(batch.error());
      // The batch inherits them; this process ends right after.
      if (batch)
        for (const auto& [name, value] : batch->environment) platform::set_environment_variable(name, value);
      // The system's cmd runs it (platform::start_detached knows batch files), in a hidden console.
      started = written ? platform::start_detached(script, {}) : std::unexpected(written.error());
    } else {
      auto written = platform::write_file_atomically(script, posix_swap_script(swap_old_path(executable), executable, downloaded), 0700);
      started = written ? platform::start_detached("/bin/sh", {script.string()}) : std::unexpected(written.error());
    }
  } else {
    started = platform::start_detached(downloaded, {});
  }
  if (!started) spdlog::warn("Actualización: {}", started.error().full_text());
  std::this_thread::sleep_for(options.timings.exit_delay);
  if (options.exit_process) return options.exit_process(0);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tekura
