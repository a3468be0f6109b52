// The print journal under kill -9: the real program is killed at random moments while jobs stream
// in, started again, and the backend hands it every job it has not heard back about. In the end
// every job is printed and reported; a job printed twice is one the journal showed as cut off
// mid-ticket (printing started, never finished), the only case the program reprints; and only the
// ticket really on its way is ever shown so.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "core/print_journal.hpp"
#include "support/child_process.hpp"
#include "support/fake_backend.hpp"
#include "support/panel_client.hpp"
#include "support/temp_folder.hpp"
#include "virtual_printer.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

using Panel = testing::PanelClient;

class JournalUnderKill {
 public:
  JournalUnderKill() {
    program = folder.path() / "tekura-printer";
    std::filesystem::copy_file(TEKURA_PROGRAM_PATH, program);
    std::filesystem::create_directories(folder.path() / "home");
    printer = *tools::VirtualPrinter::start({.folder = folder.path() / "tickets"});
    backend.accept_login("cocina@shop.test", "s3creta", "emp-1");
  }

  platform::ChildProcess start(Panel& panel) {
    auto child = testing::start_child(program.string(), {"--headless"},
                                      {{"HOME", (folder.path() / "home").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    auto found = Panel::from_line(child.read_line(20s));
    if (!found) throw std::runtime_error("no panel line");
    panel = *found;
    return child;
  }

  json settings() const {
    return {{"backend_url", backend.api_base()}, {"intervalo", 30}, {"email", "cocina@shop.test"},
            {"password", "s3creta"}, {"printer_name", ""}, {"paper_width", "80mm"}, {"buzzer_enabled", false},
            {"agent_roles", json::array()}, {"supabase_url", backend.origin()},
            {"printers", json::array({{{"id", "k"}, {"name", "Cocina"}, {"role", "cocina"}, {"printer_name", printer->address()}}})}};
  }

  static std::string key(int i) { return "kj-" + std::to_string(i); }
  static json job(int i) {
    std::string ticket = "JOB " + key(i) + ";" + std::string(2048, 'x');
    return json{{"impresion_id", key(i)}, {"numero_pedido", std::to_string(i)}, {"ticket_formateado", base64_encode(ticket)},
                {"target_role", "cocina"}};
  }

  std::set<std::string> reported() {
    std::set<std::string> keys;
    json state = backend.state();
    for (const auto& r : state["reports"])
      if (r["outcome"] == "success") keys.insert(r["key"].get<std::string>());
    return keys;
  }

  // Whole tickets per job key (a ticket cut off by the kill has no cut command at its end).
  std::map<std::string, int> prints() const {
    std::map<std::string, int> out;
    std::regex marker("JOB (kj-[0-9]+);");
    for (size_t n = 1; n <= printer->tickets(); ++n) {
      auto bytes = printer->ticket(n);
      std::string ticket(bytes.begin(), bytes.end());
      std::smatch m;
      if (ticket.find("\x1d\x56") != std::string::npos && std::regex_search(ticket, m, marker)) ++out[m[1]];
    }
    return out;
  }

  // Whether any bytes of the job's ticket, whole or cut off, reached the printer within `limit`.
  bool reached_printer(const std::string& key, std::chrono::milliseconds limit) const {
    std::string marker = "JOB " + key + ";";
    auto until = std::chrono::steady_clock::now() + limit;
    size_t looked = 0;
    do {
      for (size_t n = looked + 1; n <= printer->tickets(); ++n, ++looked) {
        auto bytes = printer->ticket(n);
        if (std::string(bytes.begin(), bytes.end()).find(marker) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // Jobs the journal on disk shows as cut off mid-ticket right now.
  std::set<std::string> cut_off_in_journal() const {
    std::set<std::string> keys;
    auto text = read_whole_file(folder.path() / "tekura_journal.log");
    if (!text) return keys;
    std::map<std::string, JobPhase> last;
    size_t start = 0;
    for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1)
      if (auto entry = parse_journal_line(std::string_view(*text).substr(start, end - start))) last[entry->key] = entry->phase;
    for (const auto& [k, phase] : last)
      if (phase == JobPhase::printing) keys.insert(k);
    return keys;
  }

  // The job's last step in the journal on disk.
  std::optional<JobPhase> phase_on_disk(const std::string& key) const {
    auto text = read_whole_file(folder.path() / "tekura_journal.log");
    if (!text) return std::nullopt;
    std::optional<JobPhase> last;
    size_t start = 0;
    for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1)
      if (auto entry = parse_journal_line(std::string_view(*text).substr(start, end - start)); entry && entry->key == key)
        last = entry->phase;
    return last;
  }

  bool wait_for_stream(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (backend.state()["open_streams"].get<int>() > 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing::TempFolder folder;
  std::filesystem::path program;
  testing::FakeBackend backend;
  std::unique_ptr<tools::VirtualPrinter> printer;
};

TEST(JournalUnderKill, EveryJobPrintsAndOnlyACutOffTicketPrintsTwice) {
  JournalUnderKill world;
  std::mt19937 random(4242);
  std::set<std::string> may_repeat;
  int kills = 0, jobs = 0, false_duplicates = 0, killed_before_first_byte = 0;
  const int per_round = 6;
  auto deadline = std::chrono::steady_clock::now() + 100s;

  // Hands the program every job the backend has not heard back about, by stream and by claim.
  auto redeliver = [&](int upto) {
    auto done = world.reported();
    for (int i = 0; i < upto; ++i) {
      if (done.contains(JournalUnderKill::key(i))) continue;
      world.backend.enqueue_job(JournalUnderKill::job(i));
      world.backend.push_event("print_job", JournalUnderKill::job(i).dump());
    }
  };

  for (int round = 0; round < 22 && std::chrono::steady_clock::now() < deadline; ++round) {
    Panel panel;
    auto child = world.start(panel);
    if (round == 0) {
      ASSERT_TRUE(panel.invoke("verify_admin_pin", json{{"pin", "2468"}}));  // the backend address needs it
      ASSERT_TRUE(panel.invoke("save_config", json{{"args", world.settings()}}));
    }
    ASSERT_TRUE(panel.invoke("start_agent"));
    ASSERT_TRUE(world.wait_for_stream(10s)) << "round " << round;
    jobs += per_round;
    redeliver(jobs);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150'000)(random)));
    child.request(testing::StopRequest::Kill);
    child.wait(10s);
    ++kills;
    world.backend.close_streams();
    // One printer, so at most one ticket is on its way at a kill: a second job newly shown as cut
    // off would be one marked before its own turn, printed again later for nothing.
    auto cut_off = world.cut_off_in_journal();
    int newly_cut = 0;
    for (const auto& k : cut_off) {
      if (may_repeat.contains(k)) continue;
      may_repeat.insert(k);
      ++newly_cut;
      // The mark reaches the disk an instant before the first byte leaves (it must, or a crash
      // there would lose the ticket): a kill in that instant leaves a mark with nothing sent.
      if (!world.reached_printer(k, 2s)) ++killed_before_first_byte;
    }
    if (newly_cut > 1) {
      false_duplicates += newly_cut - 1;
      ADD_FAILURE() << newly_cut << " jobs newly marked printing at one kill, with one printer";
    }
  }

  // A last start that is left alone until everything is printed and reported.
  Panel panel;
  auto child = world.start(panel);
  ASSERT_TRUE(panel.invoke("start_agent"));
  ASSERT_TRUE(world.wait_for_stream(10s));
  redeliver(jobs);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (world.reported().size() < static_cast<size_t>(jobs) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  child.request(testing::StopRequest::Terminate);
  child.wait(10s);

  auto prints = world.prints();
  auto done = world.reported();
  int once = 0, twice_logged = 0, lost = 0, unreported = 0;
  for (int i = 0; i < jobs; ++i) {
    auto k = JournalUnderKill::key(i);
    int n = prints.contains(k) ? prints[k] : 0;
    if (n == 0) ++lost;
    if (n == 1) ++once;
    if (n > 1) {
      ++twice_logged;
      EXPECT_TRUE(may_repeat.contains(k)) << k << " printed " << n << " times without being cut off mid-ticket";
    }
    if (!done.contains(k)) ++unreported;
  }
  EXPECT_GE(kills, 20);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(unreported, 0);
  EXPECT_EQ(false_duplicates, 0);
  std::printf(
      "kills: %d, jobs: %d, printed once: %d, printed again after a cut-off ticket: %d, lost: %d, false duplicates: %d "
      "(kills between a ticket's mark and its first byte: %d)\n",
      kills, jobs, once, twice_logged, lost, false_duplicates, killed_before_first_byte);
}

// Killed while an order waits for paper: the next start prints it once from its kept ticket, though
// the backend never hands it out again, and reports it.
TEST(JournalUnderKill, AnOrderWaitingForPaperWhenKilledPrintsOnceAfterTheRestart) {
  JournalUnderKill world;
  world.printer->set_state(tools::PrinterState::paper_out);
  {
    Panel panel;
    auto child = world.start(panel);
    ASSERT_TRUE(panel.invoke("verify_admin_pin", json{{"pin", "2468"}}));
    ASSERT_TRUE(panel.invoke("save_config", json{{"args", world.settings()}}));
    ASSERT_TRUE(panel.invoke("start_agent"));
    ASSERT_TRUE(world.wait_for_stream(10s));
    world.backend.push_event("print_job", JournalUnderKill::job(0).dump());
    auto until = std::chrono::steady_clock::now() + 20s;
    while (world.phase_on_disk(JournalUnderKill::key(0)) != JobPhase::held && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(world.phase_on_disk(JournalUnderKill::key(0)), JobPhase::held);
    child.request(testing::StopRequest::Kill);
    child.wait(10s);
  }
  world.backend.close_streams();
  EXPECT_EQ(world.printer->tickets(), 0u);

  world.printer->set_state(tools::PrinterState::ready);
  Panel panel;
  auto child = world.start(panel);  // it resumes printing: it was running when killed
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!world.reported().contains(JournalUnderKill::key(0)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  child.request(testing::StopRequest::Terminate);
  child.wait(10s);
  EXPECT_TRUE(world.reported().contains(JournalUnderKill::key(0)));
  auto prints = world.prints();
  EXPECT_EQ(prints[JournalUnderKill::key(0)], 1);
  EXPECT_EQ(world.printer->tickets(), 1u);
}

}  // namespace
}  // namespace tekura
