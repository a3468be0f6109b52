#include "common/constant_time.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tekura {
namespace {

TEST(ConstantTimeEquality, AnswersLikeEquality) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"2468", "2468", true},
      {"2468", "1468", false},  // first byte
      {"2468", "2469", false},  // last byte
      {"246", "2468", false},   // a prefix is not the whole
      {"", "2468", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},  // past a NUL
      {"\x80", std::string(1, '\0'), false},  // a difference in the top bit only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_in_constant_time(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(equal_in_constant_time(c.b, c.a), c.equal) << "swapped";
  }
}

}  // namespace
}  // namespace tekura
