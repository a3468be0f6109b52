// The Windows print spooler (winspool). The interface is shaped after these very calls, so each
// method is one of them; names pass through UTF-16 so printers such as "Cocina Señal" are found.
#include "platform/windows/wide_text.hpp"

#include <winspool.h>

#include "platform/spooler.hpp"

namespace tekura::platform {
namespace {

class WinspoolPrinter final : public SpoolerPrinter {
 public:
  explicit WinspoolPrinter(HANDLE printer) : printer_(printer) {}
  ~WinspoolPrinter() override {
    // Abandoned mid-document: the job is deleted rather than ended, so nothing partial prints.
    if (job_ > 0 && !finished_) ::AbortPrinter(printer_);
    ::ClosePrinter(printer_);
  }

  bool start_doc(const std::string& doc_name, const std::string& datatype) override {
    if (job_ > 0) return false;
    std::wstring name = win::widen(doc_name);
    std::wstring type = win::widen(datatype);
    DOC_INFO_1W info{};
    info.pDocName = name.data();
    info.pOutputFile = nullptr;
    info.pDatatype = type.data();
    job_ = ::StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&info));
    return job_ > 0;
  }

  bool start_page() override { return job_ > 0 && ::StartPagePrinter(printer_); }

  std::optional<uint32_t> write(std::span<const uint8_t> bytes) override {
    if (job_ <= 0) return std::nullopt;
    DWORD written = 0;
    // The bytes are not modified; the API only lacks the const.
    if (!::WritePrinter(printer_, const_cast<uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written))
      return std::nullopt;
    return static_cast<uint32_t>(written);
  }

  bool end_page() override { return job_ > 0 && ::EndPagePrinter(printer_); }

  bool end_doc() override {
    if (job_ <= 0) return false;
    finished_ = ::EndDocPrinter(printer_);
    return finished_;
  }

  std::optional<uint32_t> status() override {
    DWORD needed = 0;
    ::GetPrinterW(printer_, 2, nullptr, 0, &needed);
    if (needed == 0) return std::nullopt;
    std::vector<BYTE> buffer(needed);
    if (!::GetPrinterW(printer_, 2, buffer.data(), needed, &needed)) return std::nullopt;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    return static_cast<uint32_t>(info->Status);
  }

 private:
  HANDLE printer_;
  DWORD job_ = 0;
  bool finished_ = false;
};

class WinspoolSpooler final : public Spooler {
 public:
  Result<std::unique_ptr<SpoolerPrinter>> open(const std::string& name) override {
    // An empty name would open the print server itself, which no ticket can go to.
    if (name.empty()) return fail(win::error_text(ERROR_INVALID_PRINTER_NAME));
    std::wstring wide = win::widen(name);
    HANDLE printer = nullptr;
    if (!::OpenPrinterW(wide.data(), &printer, nullptr)) return fail(win::last_error_text());
    return std::make_unique<WinspoolPrinter>(printer);
  }

  std::optional<std::vector<std::string>> enumerate() override {
    // Level 2, as the status check reads it: the names come in the spooler's own order.
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    // The first call only measures; failing is its normal outcome.
    ::EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return std::vector<std::string>{};
    std::vector<BYTE> buffer(needed);
    if (!::EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count)) return std::nullopt;
    std::vector<std::string> names;
    const auto* infos = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (!infos[i].pPrinterName || !*infos[i].pPrinterName) continue;
      std::string name = win::narrow(infos[i].pPrinterName);
      if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
  }
};

}  // namespace

std::string_view spooler_name() { return "Windows"; }

Spooler& system_spooler() {
  static WinspoolSpooler spooler;
  return spooler;
}

}  // namespace tekura::platform
