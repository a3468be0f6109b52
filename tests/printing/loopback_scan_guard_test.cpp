// Makes sure no test in this program can scan anything but loopback, even when run by hand.
#include <gtest/gtest.h>

#include <cstdlib>

#include "printing/discovery.hpp"

namespace {

class LoopbackScanOnly : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv(tekura::scan_prefixes_env, "127.0.77", 1); }
};

const auto* const guard = ::testing::AddGlobalTestEnvironment(new LoopbackScanOnly);

}  // namespace
