/*
 * Matches jobs to printers by comparing lower-cased free texts. A job becomes a `JobTraits`, whose
 * cash-desk flag selects one of two ordered lists of predicates; the first predicate that accepts
 * a candidate decides the printer, and a backup must satisfy that same predicate. The printer
 * functions return pointers into the caller's candidate vector, so it has to outlive them
 * unchanged. Separate functions build that vector from the configuration, derive the roles to
 * announce, filter announced jobs by those roles and word the drawer logs.
 */
#include "runtime/routing.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "common/text.hpp"

namespace tekura {
namespace {

using Words = std::span<const std::string_view>;

// The "Roles" lists are compared with a whole role, the "Marks" and "Words" lists are searched for
// inside a text. A short mark therefore reaches far: "bar" is also found in "barra", and "pos" in
// any longer word that holds it.
constexpr std::string_view kCashDeskRoles[] = {"caja", "factura"};
constexpr std::string_view kCashDeskMarks[] = {"caja", "factura", "pos"};
constexpr std::string_view kKitchenMarks[] = {"cocina", "pedido", "comanda", "bar"};
constexpr std::string_view kGenericRoles[] = {"all", "todas", "general", "principal"};
// Narrower than `kKitchenMarks`: "bar" keeps a printer out of the looser cash-desk passes, but
// does not by itself draw kitchen tickets to it.
constexpr std::string_view kKitchenWords[] = {"cocina", "pedido", "comanda"};
constexpr std::string_view kKitchenRoles[] = {"comanda", "pedidos", "cocina"};
constexpr std::string_view kCashRolesForDrawers[] = {"all", "caja", "todas", "todos", "factura", "general", "principal"};

bool is_one_of(std::string_view text, Words words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text == w; });
}
bool contains_any(std::string_view text, Words words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Worked out once per candidate, so the passes can compare plain lower-case texts without
// converting them again.
struct PrinterTraits {
  std::string role;    // lower(trim(role))
  std::string name;    // lower(name)
  std::string target;  // lower(printer_name)
};

// Only the role is trimmed, because it is compared as a whole; spaces around a name or target do
// not disturb a substring search.
PrinterTraits printer_traits(const PrinterMapping& p) {
  return {to_lower_unicode(trim(p.role)), to_lower_unicode(p.name), to_lower_unicode(p.printer_name)};
}

// The fallback replaces a missing field only. A field that is present but blank becomes "", so a
// target role of "  " does not turn into "principal".
std::string normalised(const std::optional<std::string>& field, std::string_view fallback) {
  return field ? to_lower_unicode(trim(*field)) : std::string(fallback);
}

}  // namespace

JobTraits job_traits(const PrintJob& job) {
  return route_traits(job_key(job).value_or(""), order_label(job), normalised(job.target_role, "principal"),
                      normalised(job.area_name, ""), normalised(job.job_type, "comanda"));
}

// The texts are taken as given, so callers must pass role, area and type already trimmed and in
// lower case; "Caja" would not match here. Only the label is converted, for the searches in it.
JobTraits route_traits(std::string key, std::string label, std::string role, std::string area, std::string type) {
  JobTraits t;
  t.key = std::move(key);
  t.label = std::move(label);
  t.role = std::move(role);
  t.area = std::move(area);
  t.type = std::move(type);
  t.upper_label = to_upper_unicode(t.label);
  t.drawer = t.type == "cajon" || t.type == "drawer" || t.role == "cajon" || contains(t.upper_label, "CAJON");
  // `drawer` has to be set before this, since a drawer job also takes the cash-desk route. Type
  // "comanda", role "principal" and area "caja" give a cash-desk route without a drawer.
  t.cash_desk_route = t.type == "factura" || t.role == "caja" || t.role == "factura" || t.area == "caja" ||
                      contains(t.upper_label, "FACTURA") || t.drawer;
  return t;
}

namespace {

using Pass = std::function<bool(const PrinterTraits&)>;

// The routing passes for a job, most specific first. Each pass is tried over the candidates in
// list order before the next.
std::vector<Pass> routing_passes(const JobTraits& job, const std::vector<PrinterMapping>& candidates) {
  // The predicates outlive this function, so they capture by value; a reference to this lambda or
  // to the job would dangle once the list is returned.
  auto kitchen_marked = [](const PrinterTraits& p) {
    return contains_any(p.role, kKitchenMarks) || contains_any(p.name, kKitchenMarks) || contains_any(p.target, kKitchenMarks);
  };
  // Cash-desk jobs go by exact role, then by marks in name or target, then to a generic printer
  // without kitchen marks. The job's own role and area are not consulted again.
  if (job.cash_desk_route) {
    return {
        [](const PrinterTraits& p) { return is_one_of(p.role, kCashDeskRoles); },
        [](const PrinterTraits& p) { return contains_any(p.name, kCashDeskMarks) || contains_any(p.target, kCashDeskMarks); },
        [=](const PrinterTraits& p) { return is_one_of(p.role, kGenericRoles) && !kitchen_marked(p); },
        [=, single = candidates.size() == 1](const PrinterTraits& p) {
          // Last resort for a lone printer whatever its role, unless its texts point to the
          // kitchen or the "asadero". With two or more candidates this pass accepts none, and the
          // job can end without a printer.
          return single && !kitchen_marked(p) && !contains(p.role, "asadero") && !contains(p.name, "asadero") &&
                 !contains(p.target, "asadero");
        },
    };
  }
  // Other jobs try their own area, then their own role, then kitchen printers, then generic ones,
  // and finally a lone printer without further conditions.
  return {
      [area = job.area](const PrinterTraits& p) { return !area.empty() && (p.role == area || contains(p.name, area)); },
      [role = job.role](const PrinterTraits& p) {
        // "principal" is also what a missing role becomes, so it does not point to a particular
        // printer and is left to the later passes. The empty check matters because every name
        // contains the empty text.
        return !role.empty() && role != "principal" && (p.role == role || contains(p.name, role));
      },
      [](const PrinterTraits& p) {
        return is_one_of(p.role, kKitchenRoles) || contains_any(p.name, kKitchenWords) || contains_any(p.target, kKitchenWords);
      },
      [](const PrinterTraits& p) {
        // A generic role is not enough when name or target carries a cash-desk mark: a "general"
        // printer called "POS 1" is refused here.
        return is_one_of(p.role, kGenericRoles) && !contains(p.role, "caja") && !contains(p.role, "factura") &&
               !contains_any(p.name, kCashDeskMarks) && !contains_any(p.target, kCashDeskMarks);
      },
      [single = candidates.size() == 1](const PrinterTraits&) { return single; },
  };
}

// `pass` means something only when `printer` is set, as 0 is both the default and the first pass.
struct Route {
  const PrinterMapping* printer = nullptr;
  size_t pass = 0;
};

// The outer loop runs over passes, so a better rule beats an earlier position. With A as "general"
// and B as "cocina", a job of role "principal" and no area fails passes 0 and 1, and pass 2 picks
// B although A comes first.
Route route(const std::vector<PrinterMapping>& candidates, const std::vector<Pass>& passes,
            const std::vector<PrinterTraits>& traits) {
  for (size_t pass = 0; pass < passes.size(); ++pass)
    for (size_t i = 0; i < candidates.size(); ++i)
      if (passes[pass](traits[i])) return {&candidates[i], pass};
  return {};
}

// Keeps the order and length of the candidates, because `route` and `choose_backup` use one index
// for both vectors.
std::vector<PrinterTraits> traits_of(const std::vector<PrinterMapping>& candidates) {
  std::vector<PrinterTraits> traits;
  traits.reserve(candidates.size());
  for (const auto& c : candidates) traits.push_back(printer_traits(c));
  return traits;
}

}  // namespace

const PrinterMapping* choose_printer(const JobTraits& job, const std::vector<PrinterMapping>& candidates) {
  return route(candidates, routing_passes(job, candidates), traits_of(candidates)).printer;
}

const PrinterMapping* choose_backup(const JobTraits& job, const std::vector<PrinterMapping>& candidates,
                                    const std::vector<const PrinterMapping*>& tried) {
  if (job.drawer) return nullptr;
  auto passes = routing_passes(job, candidates);
  auto traits = traits_of(candidates);
  // Routes over the full list, tried printers included, to find the pass that made the first
  // choice. Leaving them out could land on a looser pass.
  Route first = route(candidates, passes, traits);
  if (!first.printer) return nullptr;
  for (size_t i = 0; i < candidates.size(); ++i) {
    // Compares addresses, not contents: pointers into a copy of the list would not be recognised
    // and a failed printer could be chosen again.
    if (std::find(tried.begin(), tried.end(), &candidates[i]) != tried.end()) continue;
    // With A "cocina", B "general", C "comanda" and A tried, pass 2 chose A, so B is passed over
    // and C is returned.
    if (passes[first.pass](traits[i])) return &candidates[i];
  }
  return nullptr;
}

// One blank or generic role discards the roles gathered so far. No candidates also give an empty
// list, which `job_meant_for_agent` reads as every role. Duplicates are compared with case, so
// "Caja" and "caja" both stay.
std::vector<std::string> agent_roles_for(const std::vector<PrinterMapping>& candidates) {
  std::vector<std::string> roles;
  for (const auto& c : candidates) {
    std::string_view role = trim(c.role);
    if (role.empty() || iequals_ascii(role, "all") || iequals_ascii(role, "todas") || iequals_ascii(role, "general"))
      return {};
    if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.emplace_back(role);
  }
  return roles;
}

bool job_meant_for_agent(const PrintJob& job, const std::vector<std::string>& roles) {
  if (roles.empty()) return true;
  std::string event_role = job.target_role.value_or("principal");
  std::string label = order_label(job);
  std::string area_lower = job.area_name ? to_lower_unicode(*job.area_name) : "";
  bool drawer_like = (job.job_type && (iequals_ascii(*job.job_type, "cajon") || iequals_ascii(*job.job_type, "drawer"))) ||
                     iequals_ascii(event_role, "cajon") || contains(area_lower, "cajon") ||
                     contains(area_lower, "efectivo") || contains(to_upper_unicode(label), "CAJON");
  for (const auto& entry : roles) {
    std::string_view r = trim(entry);
    // A drawer job is judged by the cash roles alone. With roles "cocina" and "caja" the first is
    // skipped, even if it equals the job's area, and the second accepts.
    if (drawer_like) {
      if (is_one_of(to_lower_unicode(r), kCashRolesForDrawers)) return true;
      continue;
    }
    if (iequals_ascii(r, event_role) || iequals_ascii(r, "all") || iequals_ascii(r, "todas") || iequals_ascii(r, "todos") ||
        (job.area_name && iequals_ascii(r, *job.area_name)) || (job.job_type && iequals_ascii(r, *job.job_type)))
      return true;
  }
  return false;
}

std::vector<PrinterMapping> run_candidates(const Config& config) {
  std::vector<PrinterMapping> candidates;
  for (const auto& p : config.printers)
    if (p.is_enabled) candidates.push_back(p);
  // The run's own stand-in for an old single-printer file (read_config normally made one already).
  if (config.printers.empty() && !config.printer_name.empty())
    candidates.push_back(single_printer_mapping(config, "legacy-default"));
  return candidates;
}

DrawerTexts drawer_texts(const PrintJob& job, const std::string& label, const std::string& printer_name) {
  bool cash = contains(to_lower_unicode(label), "efectivo") ||
              (job.area_name && contains(to_lower_unicode(*job.area_name), "efectivo"));
  std::string without = label;
  static constexpr std::string_view kCash = "Cobro en efectivo";
  // Removes every exact-case occurrence, searching from the start after each erase; the phrase is
  // not empty, so the text shrinks until none is left. "Cobro en efectivo Mesa 4" leaves "Mesa 4",
  // and the phrase is not repeated in the log line.
  for (size_t pos; (pos = without.find(kCash)) != std::string::npos;) without.erase(pos, kCash.size());
  std::string rest = trimmed(without);
  if (!cash) return {fmt::format("Abriendo cajón monedero {}", label), fmt::format("Cajón monedero abierto exitosamente en [{}]", printer_name)};
  // A label that was only the phrase gets its own wording, so the texts do not end in a stray
  // space.
  if (rest.empty())
    return {"Cobro en efectivo: abriendo caja", fmt::format("Cobro en efectivo: caja abierta exitosamente en [{}]", printer_name)};
  return {fmt::format("Cobro en efectivo: abriendo caja {}", rest),
          fmt::format("Cobro en efectivo: caja abierta exitosamente en [{}] {}", printer_name, rest)};
}

}  // namespace tekura
