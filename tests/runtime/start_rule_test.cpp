// When a start of the program resumes printing by itself: the rule, the facts it reads from the
// settings folder, and the one bit the runtime keeps there on Start and Stop.
#include "runtime/start_rule.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "config/config.hpp"
#include "config/credentials.hpp"
#include "runtime/runtime.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

TEST(StartRule, ResumesOnlyWhereItWouldWorkAndWasLeftRunning) {
  struct Case {
    bool credentials, printer, was_running, starts;
  } cases[] = {
      {true, true, true, true},    {true, true, false, false},  // stopped from the panel, or never started
      {false, true, true, false},                               // credentials removed since
      {true, false, true, false},                               // no printer left to print on
      {false, false, true, false}, {false, false, false, false},
  };
  // The braces fill the facts by position, and all three are bools, so a changed field order would
  // still compile and test the wrong combination.
  for (const auto& c : cases)
    EXPECT_EQ(starts_printing_on_its_own({c.credentials, c.printer, c.was_running}), c.starts)
        << c.credentials << c.printer << c.was_running;
}

class StartFactsTest : public ::testing::Test {
 protected:
  testing::TempFolder folder;
  // Must stay below folder: members are built in declaration order and this one needs the folder's
  // path. It is also destroyed first, while the folder object still exists.
  Storage storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()};
  // The temporary stream truncates the file, writes the exact bytes and closes at the end of the
  // statement, so a read that follows sees the whole text.
  void write_state(const std::string& text) { std::ofstream(agent_state_file(storage), std::ios::binary) << text; }
  // Starts from the stored config and replaces three fields, so leaving out legacy_printer clears
  // the one an earlier call saved. A failed ASSERT returns from this helper only; the calling test
  // goes on.
  void save(std::string email, std::vector<PrinterMapping> printers, std::string legacy_printer = {}) {
    Config config = read_config(storage);
    config.email = std::move(email);
    config.printers = std::move(printers);
    config.printer_name = std::move(legacy_printer);
    ASSERT_TRUE(write_config(storage, config));
  }
};

TEST_F(StartFactsTest, TheRunningBitToleratesAMissingOrDamagedFile) {
  EXPECT_FALSE(agent_was_running(storage));
  struct Case {
    const char* text;
    bool running;
  } cases[] = {
      {R"({"agent_running":true})", true},
      {R"({"agent_running":false})", false},
      {R"({"agent_running":"true"})", false},
      {R"({"agent_running":tr)", false},
      {"", false},
      {"[true]", false},
      {R"({"otro":1,"agent_running":true})", true},
  };
  // Only a JSON true under agent_running inside an object counts. The string "true", cut-off text,
  // an empty file and an array all read as not running, and an extra key does no harm.
  for (const auto& c : cases) {
    write_state(c.text);
    EXPECT_EQ(agent_was_running(storage), c.running) << c.text;
  }
  ASSERT_TRUE(remember_agent_running(storage, true));
  EXPECT_TRUE(agent_was_running(storage));
  ASSERT_TRUE(remember_agent_running(storage, false));
  EXPECT_FALSE(agent_was_running(storage));
}

TEST_F(StartFactsTest, ReadsCredentialsAndPrintersAsSaved) {
  PrinterMapping kitchen{"k", "Cocina", "cocina", "127.0.0.1:9100", "80mm", false, true};
  PrinterMapping off = kitchen;
  off.is_enabled = false;
  PrinterMapping unnamed = kitchen;
  unnamed.printer_name.clear();
  // The bit and the password are stored once for all the rows below, so differences between rows
  // come from the e-mail and printers alone.
  ASSERT_TRUE(remember_agent_running(storage, true));
  ASSERT_TRUE(store_password(storage, "s3creta"));
  struct Case {
    const char* what;
    std::string email;
    std::vector<PrinterMapping> printers;
    std::string legacy;
    // The two flags aren't independent: with an e-mail and password stored but only a switched-off
    // printer, credentials is expected false as well. A missing e-mail clears credentials but
    // leaves printer true.
    bool credentials, printer;
  } cases[] = {
      {"an e-mail, a password and a printer", "cocina@shop.test", {kitchen}, "", true, true},
      {"an old single-printer file", "cocina@shop.test", {}, "Caja", true, true},
      {"only a switched-off printer", "cocina@shop.test", {off}, "", false, false},
      {"a printer without a target", "cocina@shop.test", {unnamed, off}, "", false, false},
      {"no e-mail", "", {kitchen}, "", false, true},
  };
  for (const auto& c : cases) {
    save(c.email, c.printers, c.legacy);
    auto facts = read_start_facts(storage);
    EXPECT_TRUE(facts.was_running) << c.what;
    EXPECT_EQ(facts.printer_saved, c.printer) << c.what;
    EXPECT_EQ(facts.credentials_saved, c.credentials) << c.what;
  }
  // The last row had no e-mail, so a complete setup is saved again first. The empty password is
  // then the only thing that can turn credentials_saved false.
  save("cocina@shop.test", {kitchen});
  ASSERT_TRUE(store_password(storage, ""));
  EXPECT_FALSE(read_start_facts(storage).credentials_saved) << "the password was removed";
}

// Start and Stop are what the bit follows; a run that ends on its own (here: nothing to sign in
// with) leaves it, as a crash or a closed window does.
TEST_F(StartFactsTest, TheRuntimeKeepsTheBitOnStartAndStop) {
  auto state = std::make_shared<SharedState>();
  auto channels = std::make_shared<Channels>();
  {
    AgentRuntime runtime(state, channels, RuntimeServices{storage, {}, {}, {}, {}});
    runtime.handle(AgentCommand::Start);
    // Checked with no wait, so handle has to store the bit before it returns, not later from the
    // run it starts.
    EXPECT_TRUE(agent_was_running(storage));
    // Polls for at most 200 times 20 ms, about 4 s, so a run that doesn't end fails the next check
    // instead of hanging the test.
    for (int i = 0; i < 200 && state->running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(state->running.load());
    EXPECT_TRUE(agent_was_running(storage));
    // The run is already over here, yet Stop must still clear the bit.
    runtime.handle(AgentCommand::Stop);
    EXPECT_FALSE(agent_was_running(storage));
  }
}

}  // namespace
}  // namespace tekura
