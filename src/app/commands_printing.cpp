// Commands answered by the printing subsystem, and the backend's production areas.
#include <fmt/format.h>

#include "api/production_areas.hpp"
#include "app/command_handlers.hpp"
#include "platform/spooler.hpp"
#include "printing/discovery.hpp"
#include "core/print_journal.hpp"
#include "printing/test_ticket.hpp"
#include "printing/ticket_preview.hpp"
#include "runtime/print_desk.hpp"
#include "runtime/reprint.hpp"

namespace tekura {

CommandResult list_printers_command(CommandContext&, const json&) {
  // Starting from an array makes an empty list answer [], where a default json would answer null.
  json names = json::array();
  for (auto& name : list_printers()) names.push_back(std::move(name));
  return names;
}

// Answers null when the check finds no problem, otherwise the problem's text. A missing
// printerName throws from at() before the printer is asked anything.
CommandResult printer_status_command(CommandContext& context, const json& args) {
  const auto target = args.at("printerName").get<std::string>();
  auto problem = check_printer_status(target);
  // What a page asks becomes what every page and the tray know of the printer, unless the desk has
  // set it aside: its own check says when it is back.
  if (!context.desk || !context.desk->sets_aside(target)) {
    // Stays empty when no configured printer has this queue name. The loop doesn't stop at a
    // match, so with two entries for one queue the later one gives the name.
    std::string name;
    for (const auto& printer : read_config(context.storage).printers)
      if (printer.printer_name == target) name = printer.name;
    // An empty text stands for "no problem" both in the health lookup and in the fact's detail, so
    // a printer that recovers is announced as well as one that fails.
    PrinterFact fact{target, std::move(name), health_of_status(problem.value_or("")), problem.value_or(""), Cause::unknown, ""};
    send_printer_fact(*context.channels, std::move(fact));
  }
  return problem ? json(*problem) : json(nullptr);
}

CommandResult production_areas_command(CommandContext& context, const json&) {
  // On failure the page gets only the error's message; a successful answer with no areas is [], so
  // the page can tell the two apart.
  auto areas = get_production_areas(*context.state, context.storage, context.client_options);
  if (!areas) return std::unexpected(areas.error().message);
  json out = json::array();
  for (const auto& area : *areas) out.push_back(area_to_json(area));
  return out;
}

CommandResult test_specific_printer_command(CommandContext& context, const json& args) {
  // Checked before the arguments are read, since the sink built below prints through the desk.
  if (!context.desk) return std::unexpected("Este programa no imprime tickets de prueba");
  auto started = test_specific_printer(args.at("printerName").get<std::string>(), args.at("buzzer").get<bool>(),
                                       test_ticket_sink(context.desk, context.channels));
  if (!started) return std::unexpected(started.error().message);
  return json(nullptr);
}

// How the page names this system's print queues ("Windows", "CUPS") in its texts.
CommandResult spooler_name_command(CommandContext&, const json&) { return json(std::string(platform::spooler_name())); }

// Both arguments are read first, so leaving either out throws; an empty key is refused before the
// desk is looked at. "sent" and "gone" are normal answers with a status, while a printer that
// can't take the job is an error naming it.
CommandResult retry_job_command(CommandContext& context, const json& args) {
  const auto key = args.at("key").get<std::string>();
  const auto printer = args.at("printer").get<std::string>();
  if (key.empty()) return std::unexpected("Falta el pedido a reintentar");
  if (!context.reprints) return std::unexpected("Este programa no imprime pedidos");
  switch (context.reprints->retry(key, printer)) {
    case ReprintDesk::Retried::sent: return json{{"status", "sent"}};
    case ReprintDesk::Retried::gone: return json{{"status", "gone"}};
    case ReprintDesk::Retried::no_printer:
      return std::unexpected(fmt::format("La impresora «{}» no está configurada o no está activa", printer));
  }
  // Every case above returns, so this answers only for a result the switch doesn't name, and
  // treats it as an order that is gone.
  return json{{"status", "gone"}};
}

// Unlike a retry, this folds everything but a sent request into "gone": a process without a
// re-print desk gives the same answer as an order the desk didn't send.
CommandResult reprint_job_command(CommandContext& context, const json& args) {
  const auto key = args.at("key").get<std::string>();
  if (key.empty()) return std::unexpected("Falta el pedido a re-imprimir");
  // The test of the pointer must come first: it keeps request() from being called when there is no
  // desk.
  bool sent = context.reprints && context.reprints->request(key) == ReprintDesk::Asked::sent;
  return json{{"status", sent ? "sent" : "gone"}};
}

CommandResult ticket_preview_command(CommandContext& context, const json& args) {
  const auto key = args.at("key").get<std::string>();
  // Without a journal this is the same empty result as a ticket the journal doesn't have, so both
  // end in the error below.
  auto kept = context.state->journal ? context.state->journal->ticket(key) : std::nullopt;
  if (!kept) return std::unexpected("El ticket de este pedido ya no está guardado");
  // The kept bytes are turned into text here for the page; nothing goes to a printer.
  return json(render_ticket_text(kept->bytes));
}

CommandResult scan_command(CommandContext&, const json&) {
  // A scan that finds nothing answers [], not null.
  json out = json::array();
  for (const auto& printer : scan_network_printers()) out.push_back(to_json(printer));
  return out;
}

}  // namespace tekura
