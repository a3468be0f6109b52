// The agent's routing rules: which jobs this agent takes, which printer gets each one, and the
// wording of drawer jobs. Pure functions over the job's and the printers' free texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/print_queue.hpp"
#include "config/config.hpp"

namespace tekura {

// What the worker derives from a job once (texts normalised as the routing compares them).
struct JobTraits {
  std::string key;
  std::string label;        // order_label
  std::string role;         // lower(trim(target_role)) or "principal"
  std::string area;         // lower(trim(area_name)) or ""
  std::string type;         // lower(trim(job_type)) or "comanda"
  std::string upper_label;  // upper(label)
  bool drawer = false;
  bool cash_desk_route = false;
};

JobTraits job_traits(const PrintJob& job);
// The same from texts already normalised as above (a kept ticket's route).
JobTraits route_traits(std::string key, std::string label, std::string role, std::string area, std::string type);

// The first candidate that fits the job's route, pass by pass; none when no pass finds one.
const PrinterMapping* choose_printer(const JobTraits& job, const std::vector<PrinterMapping>& candidates);

// Where a ticket goes when the printers in `tried` (pointers into `candidates`) could not print it:
// the next candidate in list order that the routing pass which chose the first printer accepts,
// none tried before. A backup stands in for its printer, never for a looser rule: a kitchen ticket
// does not end up on a general printer that routing would not have picked while a kitchen printer
// exists. Drawer openings never move (another printer opens another drawer).
const PrinterMapping* choose_backup(const JobTraits& job, const std::vector<PrinterMapping>& candidates,
                                    const std::vector<const PrinterMapping*>& tried);

// The roles announced to the backend: empty (every role) when any candidate's role is blank or
// generic, else the distinct trimmed roles.
std::vector<std::string> agent_roles_for(const std::vector<PrinterMapping>& candidates);

// Whether a job announced on the event stream is for this agent (an empty roles list takes all).
bool job_meant_for_agent(const PrintJob& job, const std::vector<std::string>& roles);

// The printers a run may use: the enabled mappings, or one made up from an old single-printer file.
std::vector<PrinterMapping> run_candidates(const Config& config);

// Log texts of a drawer job: the announcement before sending and the success line after.
struct DrawerTexts {
  std::string announce;
  std::string success;
};
DrawerTexts drawer_texts(const PrintJob& job, const std::string& label, const std::string& printer_name);

}  // namespace tekura
