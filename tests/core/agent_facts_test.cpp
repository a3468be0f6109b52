#include "core/agent_facts.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

// Every status text either source gives names the health staff must act on, the most serious first.
TEST(AgentFacts, AStatusTextShowsItsPrintersHealth) {
  struct Case {
    const char* text;
    PrinterHealth health;
  };
  for (const auto& [text, health] : {
           Case{"", PrinterHealth::ready},
           Case{"Papel por acabarse", PrinterHealth::near_end},
           Case{"Alimentando papel", PrinterHealth::ready},
           Case{"Sin papel", PrinterHealth::paper_end},
           Case{"Sin papel, Tapa abierta", PrinterHealth::paper_end},
           Case{"Tapa abierta, Papel por acabarse", PrinterHealth::cover_open},
           Case{"Error de cortador, Papel por acabarse", PrinterHealth::error},
           Case{"Fuera de línea", PrinterHealth::offline},
           Case{"Fuera de línea / Desconectada, Estado de Error", PrinterHealth::offline},
           Case{"Pausada en CUPS", PrinterHealth::paused},
           Case{"Pausada en Windows", PrinterHealth::paused},
           Case{"Atasco de papel", PrinterHealth::error},
           Case{"No responde (conexión rechazada)", PrinterHealth::unreachable},
           Case{"No se pudo abrir la impresora en CUPS", PrinterHealth::unreachable},
           Case{"Error resolviendo host 'x': Name or service not known", PrinterHealth::unreachable},
           Case{"Algo que nadie conoce", PrinterHealth::error},
       }) {
    EXPECT_EQ(health_of_status(text), health) << text;
  }
}

TEST(AgentFacts, KnownCausesReadAsPlainSpanishAndOthersKeepTheirText) {
  struct Case {
    Cause cause;
    const char* words;
  };
  for (const auto& [cause, words] : {
           Case{Cause::refused, "no responde (conexión rechazada)"},
           Case{Cause::timed_out, "no responde a tiempo"},
           Case{Cause::unreachable, "la red no llega hasta ella"},
           Case{Cause::name_not_found, "no se encuentra su dirección en la red"},
           Case{Cause::certificate, "no se pudo verificar la conexión segura (certificado)"},
           Case{Cause::unauthorized, "correo o contraseña incorrectos"},
           Case{Cause::unknown, "Bytes vacíos"},
       }) {
    Error error("Bytes vacíos", "detail");
    error.kind = cause;
    EXPECT_EQ(plain_words(error), words) << to_string(cause);
  }
}

// A printer printing ticket after ticket is told once; a change, or another printer, is told again.
// The service keeps the moment it entered its state while it stays there.
TEST(AgentFacts, TheBoardTellsOnlyChanges) {
  FactBoard board;
  PrinterFact ready{"a:9100", "Cocina", PrinterHealth::ready, "", Cause::unknown, ""};
  EXPECT_TRUE(board.note_printer(ready));
  EXPECT_FALSE(board.note_printer(ready));
  PrinterFact out = ready;
  out.health = PrinterHealth::paper_end;
  EXPECT_TRUE(board.note_printer(out));
  EXPECT_TRUE(board.note_printer(ready));
  PrinterFact other{"b:9100", "Barra", PrinterHealth::ready, "", Cause::unknown, ""};
  EXPECT_TRUE(board.note_printer(other));

  ServiceFact first{ServiceState::reconnecting, 100, Cause::timed_out, "x"};
  EXPECT_TRUE(board.note_service(first));
  ServiceFact again{ServiceState::reconnecting, 200, Cause::timed_out, "x"};
  EXPECT_FALSE(board.note_service(again));
  EXPECT_EQ(again.since_ms, 100);
  ServiceFact other_cause{ServiceState::reconnecting, 300, Cause::refused, "y"};
  EXPECT_TRUE(board.note_service(other_cause));
  EXPECT_EQ(other_cause.since_ms, 100);  // still reconnecting since the stream broke
  ServiceFact live{ServiceState::live, 400, Cause::unknown, ""};
  EXPECT_TRUE(board.note_service(live));
  EXPECT_EQ(live.since_ms, 400);
}

// A printer that says it has no paper yet prints its test ticket: told once, and kept while it keeps
// saying the same; a ready one, or one that cannot be reached, is no such case.
TEST(AgentFacts, APrinterThatPrintsDespiteItsStatusIsToldOnce) {
  FactBoard board;
  PrinterFact out{"a:9100", "Cocina", PrinterHealth::paper_end, "Sin papel", Cause::unknown, ""};
  ASSERT_TRUE(board.note_printer(out));
  auto told = board.printed_anyway("a:9100");
  ASSERT_TRUE(told);
  EXPECT_TRUE(told->prints_anyway);
  EXPECT_FALSE(board.printed_anyway("a:9100"));  // once
  PrinterFact again = out;  // the next status question says the same
  EXPECT_FALSE(board.note_printer(again));
  EXPECT_TRUE(again.prints_anyway);
  PrinterFact ready{"a:9100", "Cocina", PrinterHealth::ready, "", Cause::unknown, ""};
  EXPECT_TRUE(board.note_printer(ready));
  EXPECT_FALSE(ready.prints_anyway);
  EXPECT_FALSE(board.printed_anyway("a:9100"));
  PrinterFact gone{"b:9100", "Barra", PrinterHealth::unreachable, "x", Cause::refused, ""};
  board.note_printer(gone);
  EXPECT_FALSE(board.printed_anyway("b:9100"));
  EXPECT_FALSE(board.printed_anyway("never-seen"));
}

}  // namespace
}  // namespace tekura
