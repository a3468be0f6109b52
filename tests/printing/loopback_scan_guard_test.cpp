// Makes sure no test in this program can scan anything but loopback, even when run by hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "printing/discovery.hpp"

namespace {

class LoopbackScanOnly : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef _WIN32
    ::_putenv_s(tekura::scan_prefixes_env, "127.0.77");
#else
    ::setenv(tekura::scan_prefixes_env, "127.0.77", 1);
#endif
  }
};

const auto* const guard = ::testing::AddGlobalTestEnvironment(new LoopbackScanOnly);

}  // namespace
