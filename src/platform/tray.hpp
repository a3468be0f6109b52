// The agent's icon in the desktop's notification area, with its menu, and the desktop
// notifications it sends. Linux: a StatusNotifierItem with a D-Bus menu, and
// org.freedesktop.Notifications; Windows: Shell_NotifyIconW on a hidden window of its own thread,
// and the icon's balloons.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tekura::platform {

// The small mark the icon carries.
enum class TrayMark { ready, attention, problem, stopped };

// What the menu (and a double click, which opens the panel) does. Called on the tray's own thread:
// each must return quickly.
struct TrayActions {
  std::function<void()> open_panel;
  std::function<void()> start;
  std::function<void()> stop;
  std::function<void()> quit;
};

// The menu's entries, the same on every system, and what one does now: the middle entry reads
// "Detener agente" while the agent runs and "Iniciar agente" otherwise.
enum class TrayEntry { open_panel, start_or_stop, quit };
inline void run_tray_entry(const TrayActions& actions, TrayEntry entry, bool running) {
  const std::function<void()>& action = entry == TrayEntry::open_panel ? actions.open_panel
                                        : entry == TrayEntry::quit     ? actions.quit
                                        : running                      ? actions.stop
                                                                       : actions.start;
  if (action) action();
}

class Tray {
 public:
  virtual ~Tray() = default;
  // The icon's mark, its tooltip (a few words) and whether the menu offers "Detener agente" (running)
  // or "Iniciar agente".
  virtual void show(TrayMark mark, const std::string& tooltip, bool running) = 0;
  // A desktop notification; dropped quietly where the desktop shows none.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// The icon for a start that has a desktop session; nullptr when there is none (no display, no
// session bus), which the caller takes as "no icon". A desktop that shows no tray breaks nothing:
// the icon waits for one to appear.
std::unique_ptr<Tray> start_tray(TrayActions actions);

}  // namespace tekura::platform
