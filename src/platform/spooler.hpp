// The operating system's print spooler, reduced to the calls a RAW ticket and a status check need.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tekura::platform {

// Status bits with the values the Windows spooler reports, so both implementations speak one language.
namespace printer_status {
inline constexpr uint32_t paused = 0x00000001;
inline constexpr uint32_t error = 0x00000002;
inline constexpr uint32_t paper_jam = 0x00000008;
inline constexpr uint32_t paper_out = 0x00000010;
inline constexpr uint32_t offline = 0x00000080;
inline constexpr uint32_t door_open = 0x00400000;
}  // namespace printer_status

// One open printer. Closing (destruction) abandons a document that was started but not ended, so
// a half-written ticket is never printed.
class SpoolerPrinter {
 public:
  virtual ~SpoolerPrinter() = default;
  // Each returns false on failure, like their Windows namesakes.
  virtual bool start_doc(const std::string& doc_name, const std::string& datatype) = 0;
  virtual bool start_page() = 0;
  // Bytes accepted, or nothing on failure.
  virtual std::optional<uint32_t> write(std::span<const uint8_t> bytes) = 0;
  virtual bool end_page() = 0;
  virtual bool end_doc() = 0;
  // The status bits above; nothing when the state cannot be read.
  virtual std::optional<uint32_t> status() = 0;
};

class Spooler {
 public:
  virtual ~Spooler() = default;
  // Failure carries the system's description of the problem as its message.
  virtual Result<std::unique_ptr<SpoolerPrinter>> open(const std::string& name) = 0;
  // Installed printer names in the spooler's own order; nothing when they cannot be enumerated.
  virtual std::optional<std::vector<std::string>> enumerate() = 0;
};

// The system spooler (CUPS on Linux). Stateless: safe to share between threads.
Spooler& system_spooler();
// How staff know this system's print queues ("Windows", "CUPS"), for texts such as "Pausada en …".
std::string_view spooler_name();

}  // namespace tekura::platform
