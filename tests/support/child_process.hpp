// A child program for end-to-end tests: the platform's child process, started or the test fails.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/process.hpp"

namespace tekura::testing {

using platform::StopRequest;

// `env` entries are added to (or replace those of) the test's own environment; an empty value
// removes the variable.
inline platform::ChildProcess start_child(const std::string& program, std::vector<std::string> args,
                                          std::map<std::string, std::string> env = {}) {
  auto child = platform::ChildProcess::start(program, {std::move(args), std::move(env)});
  if (!child) throw std::runtime_error(child.error().full_text());
  return std::move(*child);
}

}  // namespace tekura::testing
