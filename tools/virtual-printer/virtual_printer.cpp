/*
 * Runs a small TCP server on one background thread that collects what each connection sends,
 * answers the status requests found in it and writes the rest as numbered files. start() prepares
 * the listening socket and hands it to run(), a poll loop that alone owns the connections and
 * calls store() when one has delivered its data. Other threads reach the loop through atomics,
 * plus an eventfd where a sleeping poll must notice the change. stop() has to join that thread
 * before the descriptors are closed.
 */
#include "virtual_printer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

namespace tekura::tools {
namespace {

constexpr std::pair<PrinterState, std::string_view> state_names[] = {
    {PrinterState::ready, "ready"},
    {PrinterState::paper_out, "paper-out"},
    {PrinterState::paper_near_end, "paper-near-end"},
    {PrinterState::cover_open, "cover-open"},
    {PrinterState::silent, "silent"},
};

bool is_status_request(const uint8_t* at) { return at[0] == 0x10 && at[1] == 0x04 && at[2] >= 1 && at[2] <= 4; }

// A connection that only asked for the status printed nothing: it is no ticket.
bool status_only(const std::vector<uint8_t>& bytes) {
  // An empty connection is not status-only, so it is stored as a ticket of zero bytes.
  if (bytes.empty() || bytes.size() % 3 != 0) return false;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    if (!is_status_request(bytes.data() + i)) return false;
  }
  return true;
}

// The status requests a sender asked before its ticket on the same connection are answered, not
// printed: the stored ticket starts after them.
std::vector<uint8_t> ticket_part(const std::vector<uint8_t>& bytes) {
  // Only leading requests are dropped: 10 04 01 10 04 04 1B 40 is stored as 1B 40, while a request
  // after the first printed byte stays in the file.
  size_t start = 0;
  while (start + 3 <= bytes.size() && is_status_request(bytes.data() + start)) start += 3;
  return {bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()};
}

// The answer a printer in `state` gives to DLE EOT n, written out bit by bit from the ESC/POS
// command reference (not from the agent's decoder, which the tests check against this).
std::optional<uint8_t> status_answer(PrinterState state, uint8_t n) {
  constexpr uint8_t fixed = 0x12;          // bits 1 and 4, set in every answer
  constexpr uint8_t offline = 0x08;        // DLE EOT 1, bit 3
  constexpr uint8_t cover_open = 0x04;     // DLE EOT 2, bit 2
  constexpr uint8_t paper_stop = 0x20;     // DLE EOT 2, bit 5: printing stopped at paper end
  constexpr uint8_t near_end = 0x0C;       // DLE EOT 4, bits 2-3: roll near-end sensor
  constexpr uint8_t paper_absent = 0x60;   // DLE EOT 4, bits 5-6: roll end sensor
  uint8_t bits = 0;
  switch (state) {
    case PrinterState::silent:
      return std::nullopt;
    case PrinterState::ready:
      break;
    case PrinterState::paper_out:
      // With the fixed bits, paper-out answers 0x1A to request 1, 0x32 to request 2, 0x12 to
      // request 3 and 0x7E to request 4.
      bits = n == 1 ? offline : n == 2 ? paper_stop : n == 4 ? (near_end | paper_absent) : 0;
      break;
    case PrinterState::paper_near_end:
      bits = n == 4 ? near_end : 0;
      break;
    case PrinterState::cover_open:
      bits = n == 1 ? offline : n == 2 ? cover_open : 0;
      break;
  }
  return static_cast<uint8_t>(fixed | bits);
}

}  // namespace

std::optional<PrinterState> parse_printer_state(std::string_view name) {
  // The match is exact, including case.
  for (auto [state, text] : state_names) {
    if (text == name) return state;
  }
  return std::nullopt;
}

std::string_view printer_state_name(PrinterState state) {
  for (auto [s, text] : state_names) {
    if (s == state) return text;
  }
  return "?";
}

Result<std::unique_ptr<VirtualPrinter>> VirtualPrinter::start(VirtualPrinterOptions options) {
  // From here on every early return destroys the object, and its destructor closes whatever
  // descriptors have been stored in it. That is why each one goes into its member as soon as it
  // exists.
  std::unique_ptr<VirtualPrinter> printer(new VirtualPrinter(std::move(options)));
  auto& o = printer->options_;
  printer->state_.store(o.state);
  if (!o.folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(o.folder, ec);
    if (ec) return fail("cannot create the ticket folder", ec.message());
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(o.port);
  // Only dotted IPv4 addresses pass; a name such as "localhost" is not resolved.
  if (inet_pton(AF_INET, o.host.c_str(), &addr.sin_addr) != 1) return fail("not an IPv4 address: " + o.host);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("socket", std::strerror(errno));
  printer->listen_fd_ = fd;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Set before listen, because accepted sockets take their buffer size from the listening one.
  if (o.mode == PrinterMode::stall || o.small_buffer) {
    // Small buffers fill quickly, so a sender blocks after little data.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(fmt::format("bind {}:{}", o.host, o.port), std::strerror(errno));
  }
  // With port 0 the system chose the number at bind, so it is read back for port() and address().
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  printer->port_ = ntohs(addr.sin_port);
  // No thread and no eventfd exist in this mode, which is why stop() and set_reading() check for
  // them.
  if (o.mode == PrinterMode::refuse) return printer;  // bound, never listening
  if (::listen(fd, 128) != 0) return fail("listen", std::strerror(errno));
  printer->wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (printer->wake_fd_ < 0) return fail("eventfd", std::strerror(errno));
  // Started last: run() uses both descriptors and the state, so all must be in place. The raw
  // pointer stays valid because the destructor joins the thread.
  printer->thread_ = std::thread([p = printer.get()] { p->run(); });
  return printer;
}

VirtualPrinter::~VirtualPrinter() { stop(); }

void VirtualPrinter::set_reading(bool on) {
  // The flag is stored before the write, so the woken loop sees the new value when it rebuilds its
  // poll list.
  reading_.store(on);
  uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

// Can be called again, as the destructor does after an explicit stop: a joined thread is no longer
// joinable and closed descriptors are -1. The join comes before the closes because run() still
// polls both descriptors.
void VirtualPrinter::stop() {
  if (thread_.joinable()) {
    stopping_.store(true);
    uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(std::exchange(wake_fd_, -1));
  if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
}

std::string VirtualPrinter::address() const { return fmt::format("{}:{}", options_.host, port_); }

std::filesystem::path VirtualPrinter::ticket_path(size_t number, std::string_view extension) const {
  // Numbers are padded to four digits, so 7 gives ticket-0007.bin; 10000 simply takes five.
  return options_.folder / fmt::format("ticket-{:04}{}", number, extension);
}

bool VirtualPrinter::wait_for_tickets(size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is tested before the deadline, so a zero timeout still succeeds when the tickets are
  // already there.
  while (tickets_.load() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::vector<uint8_t> VirtualPrinter::ticket(size_t number) const {
  // Read back from disk; a file that cannot be opened gives an empty vector, just like an empty
  // ticket.
  std::ifstream in(ticket_path(number), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void VirtualPrinter::store(const std::vector<uint8_t>& bytes) {
  // Only the listener thread calls this, so load and later store need no atomic increment.
  // Numbering starts at 1 for each printer object, and a rename replaces a file left in the folder
  // by an earlier run.
  size_t number = tickets_.load() + 1;
  if (!options_.folder.empty()) {
    // Written aside and renamed, so a reader never sees half a ticket.
    auto write = [&](const std::filesystem::path& path, const char* data, size_t size) {
      auto part = path;
      part += ".part";
      {
        // The inner scope closes, and so flushes, the stream before the rename.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(data, static_cast<std::streamsize>(size));
      }
      std::filesystem::rename(part, path);
    };
    write(ticket_path(number), reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (options_.render) {
      std::string text = render_ticket(bytes);
      write(ticket_path(number, ".txt"), text.data(), text.size());
    }
  }
  // Raised only after the files are in place, so whoever sees the new count through
  // wait_for_tickets() can open them.
  tickets_.store(number);
}

PrinterState VirtualPrinter::current_state() {
  if (!options_.state_file.empty()) {
    std::ifstream in(options_.state_file);
    std::string name;
    // `echo paper-out > state` leaves a line end; the first word is the name.
    if (in >> name) {
      // The state is kept in state_, so it remains in force if the file later disappears or holds
      // an unknown word.
      if (auto state = parse_printer_state(name)) state_.store(*state);
    }
  }
  return state_.load();
}

void VirtualPrinter::run() {
  struct Connection {
    std::vector<uint8_t> bytes;
    size_t scanned = 0;  // bytes already searched for status requests
    bool reading = true;
  };
  // Real-time requests are answered as soon as they are complete, wherever they stand in the
  // stream, as a printer does.
  auto answer_requests = [this](int fd, Connection& c) {
    // Stops while fewer than three bytes are left, so a request split between reads is found
    // later. With 41 10 04 the scan halts at offset 1; when 01 arrives, offset 1 holds a whole
    // request and the scan moves to 4.
    while (c.scanned + 3 <= c.bytes.size()) {
      const uint8_t* at = c.bytes.data() + c.scanned;
      if (!is_status_request(at)) {
        ++c.scanned;
        continue;
      }
      status_requests_ += 1;
      // MSG_NOSIGNAL keeps a sender that has already gone from raising SIGPIPE, which would end
      // the process.
      if (auto answer = status_answer(current_state(), at[2])) (void)::send(fd, &*answer, 1, MSG_NOSIGNAL);
      c.scanned += 3;
    }
  };
  std::map<int, Connection> connections;
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    // Rebuilt every round: slot 0 is the wake descriptor, slot 1 the listener, and connections
    // follow from 2. Connections that are not being read are left out, otherwise their waiting
    // data would make poll return at once, over and over.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    const bool reading = reading_.load();
    for (auto& [fd, c] : connections) {
      if (c.reading && reading) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      // Stopping leaves without storing, so a connection still being received yields no ticket.
      if (stopping_.load()) break;
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);  // reading switched: poll again
      continue;
    }
    if (fds[1].revents & POLLIN) {
      // The listening socket is non-blocking, so this takes every waiting connection and ends when
      // accept4 has none left. New ones are first polled in the next round.
      for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        connections[fd].reading = options_.mode != PrinterMode::stall;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      auto& c = connections[fd];
      size_t want = buffer.size();
      // Cannot underflow, since no read goes past the limit: with close_after 100 and 60 bytes
      // held, at most 40 more are read. A limit of 0 closes at the first event without reading.
      if (options_.mode == PrinterMode::close_after) want = std::min(want, options_.close_after - c.bytes.size());
      ssize_t n = want == 0 ? 0 : ::read(fd, buffer.data(), want);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n > 0) {
        c.bytes.insert(c.bytes.end(), buffer.begin(), buffer.begin() + n);
        answer_requests(fd, c);
      }
      // A read error also ends the connection, and what arrived before it is still stored.
      // Reaching the limit ends it in the same pass, without waiting for the sender.
      bool done = n <= 0 || (options_.mode == PrinterMode::close_after && c.bytes.size() >= options_.close_after);
      if (done && options_.mode == PrinterMode::hold && n == 0) {
        if (!status_only(c.bytes)) store(ticket_part(c.bytes));
        // Also takes the descriptor out of the poll list, where end of data would be reported
        // again and the ticket stored twice.
        c.reading = false;  // closed when the printer stops
      } else if (done) {
        if (!status_only(c.bytes)) store(ticket_part(c.bytes));
        if (options_.reset) {
          // Lingering for zero seconds makes close send a reset and drop unsent data.
          linger abort{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(fd);
        connections.erase(fd);
      }
    }
  }
  // Closes what is left: stalled or held connections and any cut short by stop().
  for (auto& [fd, c] : connections) ::close(fd);
}

}  // namespace tekura::tools
