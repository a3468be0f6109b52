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

constexpr std::string_view kCashDeskRoles[] = {"caja", "factura"};
constexpr std::string_view kCashDeskMarks[] = {"caja", "factura", "pos"};
constexpr std::string_view kKitchenMarks[] = {"cocina", "pedido", "comanda", "bar"};
constexpr std::string_view kGenericRoles[] = {"all", "todas", "general", "principal"};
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

struct PrinterTraits {
  std::string role;    // lower(trim(role))
  std::string name;    // lower(name)
  std::string target;  // lower(printer_name)
};

PrinterTraits printer_traits(const PrinterMapping& p) {
  return {to_lower_unicode(trim(p.role)), to_lower_unicode(p.name), to_lower_unicode(p.printer_name)};
}

std::string normalised(const std::optional<std::string>& field, std::string_view fallback) {
  return field ? to_lower_unicode(trim(*field)) : std::string(fallback);
}

}  // namespace

JobTraits job_traits(const PrintJob& job) {
  JobTraits t;
  t.key = job_key(job).value_or("");
  t.label = order_label(job);
  t.role = normalised(job.target_role, "principal");
  t.area = normalised(job.area_name, "");
  t.type = normalised(job.job_type, "comanda");
  t.upper_label = to_upper_unicode(t.label);
  t.drawer = t.type == "cajon" || t.type == "drawer" || t.role == "cajon" || contains(t.upper_label, "CAJON");
  t.cash_desk_route = t.type == "factura" || t.role == "caja" || t.role == "factura" || t.area == "caja" ||
                      contains(t.upper_label, "FACTURA") || t.drawer;
  return t;
}

const PrinterMapping* choose_printer(const JobTraits& job, const std::vector<PrinterMapping>& candidates) {
  std::vector<PrinterTraits> traits;
  traits.reserve(candidates.size());
  for (const auto& c : candidates) traits.push_back(printer_traits(c));
  auto first = [&](auto pass) -> const PrinterMapping* {
    for (size_t i = 0; i < candidates.size(); ++i)
      if (pass(traits[i])) return &candidates[i];
    return nullptr;
  };
  auto kitchen_marked = [](const PrinterTraits& p) {
    return contains_any(p.role, kKitchenMarks) || contains_any(p.name, kKitchenMarks) || contains_any(p.target, kKitchenMarks);
  };

  std::vector<std::function<bool(const PrinterTraits&)>> passes;
  if (job.cash_desk_route) {
    passes = {
        [](const PrinterTraits& p) { return is_one_of(p.role, kCashDeskRoles); },
        [](const PrinterTraits& p) { return contains_any(p.name, kCashDeskMarks) || contains_any(p.target, kCashDeskMarks); },
        [&](const PrinterTraits& p) { return is_one_of(p.role, kGenericRoles) && !kitchen_marked(p); },
        [&](const PrinterTraits& p) {
          return candidates.size() == 1 && !kitchen_marked(p) && !contains(p.role, "asadero") &&
                 !contains(p.name, "asadero") && !contains(p.target, "asadero");
        },
    };
  } else {
    passes = {
        [&](const PrinterTraits& p) { return !job.area.empty() && (p.role == job.area || contains(p.name, job.area)); },
        [&](const PrinterTraits& p) {
          return !job.role.empty() && job.role != "principal" && (p.role == job.role || contains(p.name, job.role));
        },
        [](const PrinterTraits& p) {
          return is_one_of(p.role, kKitchenRoles) || contains_any(p.name, kKitchenWords) ||
                 contains_any(p.target, kKitchenWords);
        },
        [](const PrinterTraits& p) {
          return is_one_of(p.role, kGenericRoles) && !contains(p.role, "caja") && !contains(p.role, "factura") &&
                 !contains_any(p.name, kCashDeskMarks) && !contains_any(p.target, kCashDeskMarks);
        },
        [&](const PrinterTraits&) { return candidates.size() == 1; },
    };
  }
  for (const auto& pass : passes)
    if (const PrinterMapping* found = first(pass)) return found;
  return nullptr;
}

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
  for (size_t pos; (pos = without.find(kCash)) != std::string::npos;) without.erase(pos, kCash.size());
  std::string rest = trimmed(without);
  if (!cash) return {fmt::format("Abriendo cajón monedero {}", label), fmt::format("Cajón monedero abierto exitosamente en [{}]", printer_name)};
  if (rest.empty())
    return {"Cobro en efectivo: abriendo caja", fmt::format("Cobro en efectivo: caja abierta exitosamente en [{}]", printer_name)};
  return {fmt::format("Cobro en efectivo: abriendo caja {}", rest),
          fmt::format("Cobro en efectivo: caja abierta exitosamente en [{}] {}", printer_name, rest)};
}

}  // namespace tekura
