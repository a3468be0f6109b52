/*
 * Sends print jobs to CUPS and reads printer names and state from it. CupsSpooler::open() makes a
 * connection and a destination and hands both to a CupsPrinter, which owns them until its
 * destructor. A job goes through start_doc(), start_page(), write(), end_page() and end_doc() in
 * that order: job_id_ marks a created job, streaming_ an open data stream and finished_ a document
 * that CUPS accepted. Destroying the printer while a created job is not finished cancels that job.
 */
#include <cups/cups.h>

#include <string_view>

#include "common/text.hpp"
#include "platform/spooler.hpp"

namespace tekura::platform {
namespace {

// Describes the latest CUPS call on this thread, so it has to be read before another call replaces
// it. The text of the IPP status stands in when CUPS left no message.
std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  return text && *text ? std::string(text) : std::string(ippErrorString(cupsLastError()));
}

// printer-state-reasons keywords may carry a severity suffix ("media-empty-error").
std::string_view without_severity(std::string_view reason) {
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    // Strictly longer, so a bare "-error" is kept whole, while "media-empty-error" becomes
    // "media-empty".
    if (reason.size() > suffix.size() && reason.ends_with(suffix)) return reason.substr(0, reason.size() - suffix.size());
  }
  return reason;
}

// The suffix is cut off to find the cause, and "-error" alone adds the error bit:
// "media-jam-error" gives paper_jam and error, "media-jam-warning" just paper_jam. A keyword not
// listed here, such as "none", gives 0.
uint32_t reason_bits(std::string_view reason) {
  uint32_t bits = 0;
  std::string_view base = without_severity(reason);
  if (base == "media-empty" || base == "media-needed") bits |= printer_status::paper_out;
  if (base == "offline") bits |= printer_status::offline;
  if (base == "door-open" || base == "cover-open") bits |= printer_status::door_open;
  if (base == "media-jam") bits |= printer_status::paper_jam;
  if (base == "paused") bits |= printer_status::paused;
  if (reason.ends_with("-error")) bits |= printer_status::error;
  return bits;
}

class CupsPrinter final : public SpoolerPrinter {
 public:
  CupsPrinter(http_t* http, cups_dest_t* dest) : http_(http), dest_(dest) {}
  ~CupsPrinter() override {
    if (job_id_ > 0 && !finished_) {
      // Abandoned mid-document: the connection's request is cut off and the job cancelled, so
      // nothing partial reaches the printer.
      httpClose(http_);
      http_ = nullptr;
      // Sent over the default connection, as http_ has just been closed.
      cupsCancelJob2(CUPS_HTTP_DEFAULT, dest_->name, job_id_, 0);
    }
    cupsFreeDests(1, dest_);
    if (http_) httpClose(http_);
  }

  bool start_doc(const std::string& doc_name, const std::string& datatype) override {
    // One job per object. A failed creation leaves job_id_ at 0, so it may be tried again.
    if (job_id_ > 0) return false;
    doc_name_ = doc_name;
    format_ = datatype == "RAW" ? CUPS_FORMAT_RAW : datatype;
    job_id_ = cupsCreateJob(http_, dest_->name, doc_name.c_str(), 0, nullptr);
    return job_id_ > 0;
  }

  bool start_page() override {
    if (job_id_ <= 0 || streaming_) return false;
    // One page is the whole document for a RAW ticket, so the data stream opens here.
    streaming_ = cupsStartDocument(http_, dest_->name, job_id_, doc_name_.c_str(), format_.c_str(), 1) ==
                 HTTP_STATUS_CONTINUE;
    return streaming_;
  }

  std::optional<uint32_t> write(std::span<const uint8_t> bytes) override {
    if (!streaming_) return std::nullopt;
    if (cupsWriteRequestData(http_, reinterpret_cast<const char*>(bytes.data()), bytes.size()) != HTTP_STATUS_CONTINUE) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(bytes.size());
  }

  // Nothing to close here, since the stream ends in end_doc().
  bool end_page() override { return streaming_; }

  bool end_doc() override {
    if (!streaming_) return false;
    streaming_ = false;
    // A refused finish leaves finished_ false, so the destructor still cancels the job.
    finished_ = cupsFinishDocument(http_, dest_->name) == IPP_STATUS_OK;
    return finished_;
  }

  // Works from the options fetched with the destination in open(), so it asks the server nothing
  // and tells the state of that moment. Without a printer-state option the status is unknown.
  std::optional<uint32_t> status() override {
    uint32_t bits = 0;
    const char* state = cupsGetOption("printer-state", dest_->num_options, dest_->options);
    if (!state) return std::nullopt;
    if (std::string_view(state) == "5") bits |= printer_status::paused;
    const char* reasons = cupsGetOption("printer-state-reasons", dest_->num_options, dest_->options);
    std::string_view rest = reasons ? reasons : "";
    // Takes one keyword per turn: "media-empty-error,door-open" sets paper_out, error and
    // door_open.
    while (!rest.empty()) {
      auto comma = rest.find(',');
      bits |= reason_bits(trim(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return bits;
  }

 private:
  http_t* http_;
  cups_dest_t* dest_;
  int job_id_ = 0;
  bool streaming_ = false;
  bool finished_ = false;
  std::string doc_name_;
  std::string format_;
};

class CupsSpooler final : public Spooler {
 public:
  Result<std::unique_ptr<SpoolerPrinter>> open(const std::string& name) override {
    // Our own connection per printer: calls from several threads never share one.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!http) return fail(last_cups_error());
    // An empty name would fetch the default destination; a nameless printer does not exist.
    cups_dest_t* dest = name.empty() ? nullptr : cupsGetNamedDest(http, name.c_str(), nullptr);
    if (!dest) {
      // The text is taken before httpClose(), so that closing cannot change it.
      std::string text = name.empty() ? std::string("The printer or class does not exist.") : last_cups_error();
      httpClose(http);
      return fail(text);
    }
    return std::make_unique<CupsPrinter>(http, dest);
  }

  std::optional<std::vector<std::string>> enumerate() override {
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // A system without printers gives an empty list; a zero count is a failure only when the
    // status lies past the successful ones.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      if (!dests[i].name || !*dests[i].name) continue;
      std::string name = utf8_lossy(dests[i].name);
      if (dests[i].instance && *dests[i].instance) {
        // Appended in two steps: `"/" + text` trips g++ 12's false -Wrestrict at -O2 and above.
        name.push_back('/');
        name += utf8_lossy(dests[i].instance);
      }
      names.push_back(std::move(name));
    }
    cupsFreeDests(count, dests);
    return names;
  }
};

}  // namespace

std::string_view spooler_name() { return "CUPS"; }

Spooler& system_spooler() {
  static CupsSpooler spooler;
  return spooler;
}

}  // namespace tekura::platform
