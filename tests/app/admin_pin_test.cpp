#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tekura {
namespace {

TEST(AdminPin, WithoutABuildPinEveryTryIsRefusedWithTheReason) {
  // "Wrong PIN" would send the user guessing at a PIN that does not exist.
  for (const char* typed : {"", "0000", "2468"}) {
    auto answer = check_admin_pin(typed, "");
    ASSERT_FALSE(answer.has_value()) << typed;
    EXPECT_EQ(answer.error(), "Ajustes de red bloqueados en esta instalación (no tiene PIN de administrador)") << typed;
  }
}

TEST(AdminPin, ComparesTheWholeTextExactly) {
  struct Case {
    std::string typed;
    bool match;
  };
  for (const auto& [typed, match] : std::vector<Case>{
           {"2468", true},
           {"1357", false},
           {"246", false},    // prefix
           {"24680", false},  // longer
           {"", false},
           {" 2468", false},
       }) {
    auto answer = check_admin_pin(typed, "2468");
    ASSERT_TRUE(answer.has_value()) << typed;
    EXPECT_EQ(*answer, json(match)) << typed;
  }
  EXPECT_EQ(*check_admin_pin("Clave", "clave"), json(false));  // letter case counts
  EXPECT_EQ(*check_admin_pin("Clave", "Clave"), json(true));
}

}  // namespace
}  // namespace tekura
