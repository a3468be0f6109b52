// Starting other programs: detached (the updater's swap, an installer) or as a child whose output is
// read and whose end is awaited (the tools and tests that drive the real program).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace tekura::platform {

// Its own session, no terminal, standard streams discarded: neither our exit nor whoever reads our
// output holds it up. It inherits none of our descriptors.
// Answers the new process's id.
Result<int64_t> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

enum class StopRequest { Terminate, Interrupt, Kill };

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    // Added to (or replacing) this process's environment; an empty value removes the variable.
    std::map<std::string, std::string> env;
    // Its standard output comes to read_line; otherwise it shares ours.
    bool read_output = true;
  };

  static Result<ChildProcess> start(const std::filesystem::path& program, Options options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();  // a child still running is killed and reaped

  // The next line of standard output, or nothing when none comes within `timeout` or it ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  void request(StopRequest request);
  // The exit status (or 128 + the signal that ended it), waiting at most `timeout`; nothing while it runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  int id() const;

 private:
  struct Impl;
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tekura::platform
