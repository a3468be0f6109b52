// The real program, started as a user starts it: headless panel line, leftovers of an update,
// clean exit on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <regex>

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

class Program : public ::testing::Test {
 protected:
  Program() {
    program = folder.path() / "tekura-printer";
    std::filesystem::copy_file(TEKURA_PROGRAM_PATH, program);
    std::filesystem::create_directories(folder.path() / "home");
  }
  platform::ChildProcess start(std::vector<std::string> args = {"--headless"}) {
    return testing::start_child(program.string(), std::move(args),
                                 {{"HOME", (folder.path() / "home").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
  }
  testing::TempFolder folder;
  std::filesystem::path program;
};

TEST_F(Program, HeadlessPrintsThePanelLineServesThePanelAndEndsCleanly) {
  for (auto stop : {testing::StopRequest::Terminate, testing::StopRequest::Interrupt}) {
    auto child = start(stop == testing::StopRequest::Terminate ? std::vector<std::string>{} : std::vector<std::string>{"--headless"});
    auto line = child.read_line(20s);
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(Panel: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) << *line;
    int port = std::stoi(m[1]);
    httplib::Client client("127.0.0.1", port);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("<div id=\"root\"></div>"), std::string::npos);
    auto version = client.Post("/ipc/invoke/app_version", {{"X-Tekura-Token", m[2].str()}}, "{}", "application/json");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, "\"1.2.6\"");
    child.request(stop);
    EXPECT_EQ(child.wait(10s), 0);
  }
}

TEST_F(Program, StartUpRemovesUpdateLeftoversAndIgnoresOnesItCannot) {
  std::ofstream(folder.path() / "tekura-printer.exe.old") << "old";
  std::ofstream(folder.path() / "tekura-printer.exe.new") << "new";
  {
    auto child = start();
    ASSERT_TRUE(child.read_line(20s));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tekura-printer.exe.old"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "tekura-printer.exe.new"));
    child.request(testing::StopRequest::Terminate);
    EXPECT_EQ(child.wait(10s), 0);
  }
  // A leftover that cannot be deleted (here a folder with content) is left alone; start-up goes on.
  std::filesystem::create_directories(folder.path() / "tekura-printer.exe.old" / "busy");
  auto child = start();
  EXPECT_TRUE(child.read_line(20s));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "tekura-printer.exe.old"));
  child.request(testing::StopRequest::Terminate);
  EXPECT_EQ(child.wait(10s), 0);
}

TEST_F(Program, UnknownOptionsAreIgnoredAndHelpPrintsTheUsage) {
  // A launcher or shortcut that adds options of its own must not keep the agent from starting.
  auto child = start({"--headless", "--bogus", "-psn_0_1234", "--port"});
  std::optional<std::string> line;
  bool ignored_said = false;
  while ((line = child.read_line(20s)) && !line->starts_with("Panel: "))
    ignored_said |= line->find("Opción desconocida ignorada: --bogus") != std::string::npos;
  ASSERT_TRUE(line);
  EXPECT_TRUE(ignored_said);
  child.request(testing::StopRequest::Terminate);
  EXPECT_EQ(child.wait(10s), 0);

  auto help = start({"--help"});
  auto usage = help.read_line(10s);
  ASSERT_TRUE(usage);
  EXPECT_TRUE(usage->starts_with("uso: tekura-printer")) << *usage;
  EXPECT_EQ(help.wait(10s), 0);
}

}  // namespace
}  // namespace tekura
