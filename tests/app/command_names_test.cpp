// The command names must be the same set in the program's table, in the panel's typed command list
// and in the stand-in server its browser tests use: a name missing on one side is a command the
// panel calls in vain (or a stand-in that tests something the program does not have).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/commands.hpp"

namespace tekura {
namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(TEKURA_SOURCE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

TEST(CommandNames, TheTableThePanelAndItsStandInAgree) {
  std::set<std::string> table;
  for (const auto& entry : command_table()) table.insert(std::string(entry.name));
  EXPECT_EQ(table.size(), command_table().size()) << "a name appears twice in the table";

  auto panel = matches(read_source("ui/src/api.ts"), std::regex(R"re(invoke<[^(]*>\(\s*"([a-z_]+)")re"));
  std::string stand_in_source = read_source("ui/e2e/mock-panel-server.mjs");
  // The stand-in's command object, up to its closing brace at the same indentation.
  auto begin = stand_in_source.find("const commands = {");
  ASSERT_NE(begin, std::string::npos);
  auto block = stand_in_source.substr(begin, stand_in_source.find("\n  };", begin) - begin);
  auto stand_in = matches(block, std::regex(R"re(\n    ([a-z_]+): )re"));

  ASSERT_FALSE(panel.empty());
  ASSERT_FALSE(stand_in.empty());
  EXPECT_EQ(panel, table);
  EXPECT_EQ(stand_in, table);
}

}  // namespace
}  // namespace tekura
