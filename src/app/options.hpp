// The program's command line: what a shortcut, a launcher or the updater may pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tekura {

struct ProgramOptions {
  bool headless = false;
  uint16_t port = 0;  // 0: any free port
  bool help = false;
  // Show the panel of this user's agent that already runs (the service), else start as usual.
  bool open_panel = false;
  // No icon in the notification area (and no desktop notifications), even with a desktop.
  bool no_tray = false;
  // One line per argument that was not understood; the program says them and starts anyway, since a
  // launcher that adds something of its own must not keep the agent from running.
  std::vector<std::string> ignored;
};

inline constexpr const char* kUsage =
    "uso: tekura-printer [--headless] [--port N] [--open-panel] [--no-tray] [--help]\n"
    "  --headless    sirve el panel para un navegador en lugar de abrir la ventana\n"
    "  --port N      puerto fijo del panel (0 a 65535; por defecto uno libre)\n"
    "  --open-panel  abre el panel del agente que ya está en marcha (el servicio); si no hay\n"
    "                ninguno, inicia el agente como sin esta opción\n"
    "  --no-tray     sin icono en el área de notificación ni avisos en el escritorio\n"
    "  --help        muestra esta ayuda\n";

ProgramOptions parse_program_options(const std::vector<std::string>& args);

}  // namespace tekura
