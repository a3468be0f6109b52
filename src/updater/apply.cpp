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

// {0} old, {1} program, {2} download, {3} ready file, {4} attempt, {5} rolled-back note, {6} private
// folder, {7} seconds, {8} not-moved note, {9} tries at moving, {10} the program's arguments (each a
// quoted word after a space). The old program, moved aside, starts the new one and leaves its id
// (app/recorded_start.hpp): the way back never depends on the new program getting that far. Every wait has its bound: the move is tried {9} times, then the old
// program starts again; the new one gets {7} seconds to be ready. A second's pause is two pings of
// loopback: `timeout` refuses to run without a console on its input and some cmd hosts (wine's)
// have none. The system's own programs are called by their full path, never found through PATH or
// the current folder.
std::string batch_text(const SwapScriptPaths& p, std::string_view args) {
  return fmt::format(
      "@echo off\r\n"
      "set /a tekura_tries=0\r\n"
      ":retry\r\n"
      "\"%SystemRoot%\\System32\\PING.EXE\" -n 2 127.0.0.1 >nul\r\n"
      "if exist \"{0}\" del /f /q \"{0}\"\r\n"
      "move /y \"{1}\" \"{0}\" >nul 2>&1\r\n"
      "if not exist \"{1}\" goto moved\r\n"
      "set /a tekura_tries+=1\r\n"
      "if %tekura_tries% lss {9} goto retry\r\n"
      "move /y \"{4}\" \"{8}\" >nul 2>&1\r\n"
      "start \"\" \"{1}\"{10}\r\n"
      "goto done\r\n"
      ":moved\r\n"
      "move /y \"{2}\" \"{1}\" >nul 2>&1\r\n"
      "set \"TEKURA_UPDATE_READY_FILE={3}\"\r\n"
      "\"{0}\" --start-recorded \"{3}.pid\" \"{1}\"{10}\r\n"
      "set TEKURA_UPDATE_READY_FILE=\r\n"
      "set /a tekura_waited=0\r\n"
      ":wait\r\n"
      "if exist \"{3}\" goto ready\r\n"
      "if %tekura_waited% geq {7} goto rollback\r\n"
      "\"%SystemRoot%\\System32\\PING.EXE\" -n 2 127.0.0.1 >nul\r\n"
      "set /a tekura_waited+=1\r\n"
      "goto wait\r\n"
      ":rollback\r\n"
      "set tekura_pid=\r\n"
      "if exist \"{3}.pid\" set /p tekura_pid=<\"{3}.pid\"\r\n"
      "if defined tekura_pid \"%SystemRoot%\\System32\\taskkill.exe\" /f /pid %tekura_pid% >nul 2>&1\r\n"
      "set /a tekura_tries=0\r\n"
      ":restore\r\n"
      "move /y \"{0}\" \"{1}\" >nul 2>&1\r\n"
      "if not exist \"{0}\" goto restored\r\n"
      "set /a tekura_tries+=1\r\n"
      "if %tekura_tries% geq 30 goto done\r\n"
      "\"%SystemRoot%\\System32\\PING.EXE\" -n 2 127.0.0.1 >nul\r\n"
      "goto restore\r\n"
      ":restored\r\n"
      "move /y \"{4}\" \"{5}\" >nul 2>&1\r\n"
      "start \"\" \"{1}\"{10}\r\n"
      "goto done\r\n"
      ":ready\r\n"
      "if exist \"{4}\" del /f /q \"{4}\"\r\n"
      "if exist \"{0}\" del /f /q \"{0}\"\r\n"
      ":done\r\n"
      "rmdir /s /q \"{6}\" >nul 2>&1\r\n"
      "del \"%~f0\"\r\n",
      p.old_file, p.executable, p.new_file, p.ready_file, p.attempt_file, p.rolled_back_file, p.folder, p.ready_seconds,
      p.not_moved_file, std::max(p.move_tries, 1), args);
}

// The arguments as words for cmd: each quoted, "%" doubled; one cmd cannot quote is refused.
Result<std::string> batch_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    auto text = cmd_quotable(arg);
    if (!text) return fail(fmt::format("Argumento no válido para el script de actualización: {}", arg));
    out += " \"";
    out += *text;
    out += '"';
  }
  return out;
}

void make_executable(const std::filesystem::path& file) {
  using std::filesystem::perms;
  std::error_code ec;
  std::filesystem::permissions(file, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec, ec);
}

Result<void> start_for_real(const Handover& handover) {
  // The batch inherits them; this process ends right after.
  for (const auto& [name, value] : handover.environment) platform::set_environment_variable(name, value);
  auto started = platform::start_detached(handover.program, handover.args);
  if (!started) return std::unexpected(started.error());
  return {};
}

int whole_seconds(std::chrono::milliseconds limit) { return std::max<int>(1, static_cast<int>((limit.count() + 999) / 1000)); }

// The hand-over of a swap: the script written into the private folder, and how it is started.
Result<Handover> prepare_swap(const std::filesystem::path& executable, const std::filesystem::path& downloaded,
                              const std::filesystem::path& update_dir, const UpdaterOptions& options) {
  const Paths& paths = options.storage.paths;
  SwapScriptPaths swap{path_text(swap_old_path(executable)), path_text(executable), path_text(downloaded),
                       path_text(update_dir / "ready"), path_text(update_attempt_file(paths)),
                       path_text(update_rolled_back_file(paths)), path_text(update_dir),
                       whole_seconds(options.timings.ready_limit), path_text(update_not_moved_file(paths)),
                       options.timings.move_tries, options.program_args};
  if (options.system == UpdateSystem::Windows) {
    // Beside the private folder, named after it: cmd keeps the batch open while it runs, and the
    // folder could not be removed with the batch inside. %TEMP% is the user's own on Windows.
    auto script = update_dir.parent_path() / (path_text(update_dir.filename()) + ".bat");
    auto batch = windows_swap_batch(swap);
    if (!batch) return std::unexpected(batch.error());
    if (auto written = platform::write_file_atomically(script, batch->text, 0600); !written)
      return std::unexpected(written.error());
    // The system's cmd runs it (platform::start_detached knows batch files), in a hidden console.
    return Handover{script, {}, batch->environment};
  }
  auto script = update_dir / swap_script_name(options.system);
  if (auto written = platform::write_file_atomically(script, posix_swap_script(swap), 0700); !written)
    return std::unexpected(written.error());
  return Handover{"/bin/sh", {script.string()}, {}};
}

}  // namespace

UpdateTarget update_target(const std::filesystem::path& executable, UpdateSystem system) {
  if (system == UpdateSystem::Linux) return {InstallKind::Portable, path_text(executable.filename()), "Tekura_Printer_linux_x86_64"};
  if (is_portable_install(executable)) return {InstallKind::Portable, "Tekura_Printer.exe", "Tekura_Printer.exe"};
  return {InstallKind::Installed, "TeKura_Update_Setup.exe", "Tekura_Printer_Setup.exe"};
}

std::filesystem::path swap_old_path(const std::filesystem::path& executable) { return old_executable_path(executable); }

std::string swap_script_name(UpdateSystem system) {
  return system == UpdateSystem::Windows ? "tekura_updater.bat" : "tekura_updater.sh";
}

std::string posix_swap_script(const SwapScriptPaths& p) {
  std::string args;
  for (const auto& arg : p.args) {
    args += ' ';
    args += single_quoted(arg);
  }
  return fmt::format(
      "#!/bin/sh\n"
      "old={}\n"
      "exe={}\n"
      "new={}\n"
      "ready={}\n"
      "attempt={}\n"
      "rolled={}\n"
      "dir={}\n"
      "limit={}\n"
      "unmoved={}\n"
      "tries=0\n"
      "while :; do\n"
      "  sleep 1\n"
      "  if [ -e \"$old\" ]; then rm -f -- \"$old\"; fi\n"
      "  mv -f -- \"$exe\" \"$old\" >/dev/null 2>&1\n"
      "  if [ ! -e \"$exe\" ]; then break; fi\n"
      "  tries=$((tries + 1))\n"
      "  if [ \"$tries\" -ge {} ]; then\n"
      "    mv -f -- \"$attempt\" \"$unmoved\" >/dev/null 2>&1\n"
      "    \"$exe\"{} </dev/null >/dev/null 2>&1 &\n"
      "    rm -rf -- \"$dir\"\n"
      "    exit 1\n"
      "  fi\n"
      "done\n"
      "mv -f -- \"$new\" \"$exe\" >/dev/null 2>&1\n"
      "TEKURA_UPDATE_READY_FILE=\"$ready\" \"$exe\"{} </dev/null >/dev/null 2>&1 &\n"
      "pid=$!\n"
      "waited=0\n"
      "while [ ! -e \"$ready\" ] && [ \"$waited\" -lt \"$limit\" ]; do sleep 1; waited=$((waited + 1)); done\n"
      "if [ -e \"$ready\" ]; then\n"
      "  rm -f -- \"$attempt\"\n"
      "  if [ -e \"$old\" ]; then rm -f -- \"$old\"; fi\n"
      "else\n"
      "  kill -9 \"$pid\" 2>/dev/null\n"
      "  mv -f -- \"$old\" \"$exe\" >/dev/null 2>&1\n"
      "  mv -f -- \"$attempt\" \"$rolled\" >/dev/null 2>&1\n"
      "  \"$exe\"{} </dev/null >/dev/null 2>&1 &\n"
      "fi\n"
      "rm -rf -- \"$dir\"\n",
      single_quoted(p.old_file), single_quoted(p.executable), single_quoted(p.new_file), single_quoted(p.ready_file),
      single_quoted(p.attempt_file), single_quoted(p.rolled_back_file), single_quoted(p.folder), p.ready_seconds,
      single_quoted(p.not_moved_file), std::max(p.move_tries, 1), args, args, args);
}

Result<std::string> windows_swap_script(const SwapScriptPaths& p) {
  SwapScriptPaths quoted;
  quoted.ready_seconds = p.ready_seconds;
  quoted.move_tries = p.move_tries;
  std::pair<const std::string*, std::string*> fields[] = {
      {&p.old_file, &quoted.old_file},         {&p.executable, &quoted.executable},
      {&p.new_file, &quoted.new_file},         {&p.ready_file, &quoted.ready_file},
      {&p.attempt_file, &quoted.attempt_file}, {&p.rolled_back_file, &quoted.rolled_back_file},
      {&p.folder, &quoted.folder},             {&p.not_moved_file, &quoted.not_moved_file}};
  for (auto [from, to] : fields) {
    auto text = cmd_quotable(*from);
    if (!text) return std::unexpected(text.error());
    *to = std::move(*text);
  }
  auto args = batch_args(p.args);
  if (!args) return std::unexpected(args.error());
  return batch_text(quoted, *args);
}

Result<SwapBatch> windows_swap_batch(const SwapScriptPaths& p) {
  auto text = windows_swap_script(p);
  if (!text) return std::unexpected(text.error());
  auto is_ascii = [](std::string_view path) {
    return std::ranges::all_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (std::ranges::all_of(std::initializer_list<std::string_view>{p.old_file, p.executable, p.new_file, p.ready_file,
                                                                   p.attempt_file, p.rolled_back_file, p.folder,
                                                                   p.not_moved_file},
                          is_ascii) &&
      std::ranges::all_of(p.args, is_ascii))
    return SwapBatch{std::move(*text), {}};
  // cmd reads a batch file in the console's OEM code page, so "C:\Users\Señal" written into it would
  // name another folder (and wine has no UTF-8 console code page to switch to). Variables of the
  // environment reach cmd as UTF-16 and are expanded once, so the paths travel there instead.
  SwapScriptPaths names{"%TEKURA_SWAP_OLD%",     "%TEKURA_SWAP_EXE%",     "%TEKURA_SWAP_NEW%", "%TEKURA_SWAP_READY%",
                        "%TEKURA_SWAP_ATTEMPT%", "%TEKURA_SWAP_ROLLED%", "%TEKURA_SWAP_DIR%", p.ready_seconds,
                        "%TEKURA_SWAP_NOT_MOVED%", p.move_tries};
  std::vector<std::pair<std::string, std::string>> environment = {{"TEKURA_SWAP_OLD", p.old_file},
                                                                  {"TEKURA_SWAP_EXE", p.executable},
                                                                  {"TEKURA_SWAP_NEW", p.new_file},
                                                                  {"TEKURA_SWAP_READY", p.ready_file},
                                                                  {"TEKURA_SWAP_ATTEMPT", p.attempt_file},
                                                                  {"TEKURA_SWAP_ROLLED", p.rolled_back_file},
                                                                  {"TEKURA_SWAP_DIR", p.folder},
                                                                  {"TEKURA_SWAP_NOT_MOVED", p.not_moved_file}};
  std::string args;
  for (size_t i = 0; i < p.args.size(); ++i) {
    std::string name = "TEKURA_SWAP_ARG" + std::to_string(i);
    if (std::ranges::any_of(p.args[i], [](char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20; }))
      return fail(fmt::format("Argumento no válido para el script de actualización: {}", p.args[i]));
    args += " \"%";
    args += name;
    args += "%\"";
    environment.emplace_back(name, p.args[i]);
  }
  return SwapBatch{batch_text(names, args), std::move(environment)};
}

Result<void> apply_downloaded_update(const std::filesystem::path& executable, const std::filesystem::path& downloaded,
                                     const std::filesystem::path& update_dir, InstallKind kind, const UpdateAttempt& attempt,
                                     const UpdaterOptions& options) {
  make_executable(downloaded);
  Result<Handover> handover = Handover{downloaded, {}, {}};
  if (kind == InstallKind::Portable) {
    handover = prepare_swap(executable, downloaded, update_dir, options);
    // The swap script removes or renames this; the programs after it read it.
    if (handover) {
      if (auto recorded = write_update_attempt(options.storage.paths, attempt); !recorded)
        handover = std::unexpected(recorded.error());
    }
  }
  auto started = handover ? (options.start_handover ? options.start_handover(*handover) : start_for_real(*handover))
                          : Result<void>(std::unexpected(handover.error()));
  if (!started) {
    // Nothing was handed over: this program carries on, and the next update starts afresh.
    std::error_code ec;
    if (kind == InstallKind::Portable) std::filesystem::remove(update_attempt_file(options.storage.paths), ec);
    spdlog::warn("Actualización: {}", started.error().full_text());
    return fail(fmt::format("No se pudo iniciar la actualización: {}", started.error().full_text()));
  }
  if (options.exit_process) {
    std::this_thread::sleep_for(options.timings.exit_delay);
    options.exit_process(0);
    return {};
  }
  // The panel's request that asked for this gets its answer first: the end comes from elsewhere,
  // after the delay, while this returns.
  std::thread([delay = options.timings.exit_delay] {
    std::this_thread::sleep_for(delay);
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
  return {};
}

}  // namespace tekura
