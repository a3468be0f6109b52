#include "printing/discovery.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/tcp.hpp"
#include "printing_support.hpp"

namespace tekura {
namespace {

using testing::TestPrinter;
using namespace std::chrono_literals;

std::unique_ptr<TestPrinter> printer_at(const std::string& ip) {
  return std::make_unique<TestPrinter>(tools::VirtualPrinterOptions{.host = ip, .port = 9100});
}

TEST(ScanPrefixes, OwnPrefixFirstThenTheFixedOnesWithoutRepeats) {
  using V = std::vector<std::string>;
  EXPECT_EQ(scan_prefixes(std::nullopt, "192.168.1.37"), (V{"192.168.1", "192.168.40", "192.168.0"}));
  EXPECT_EQ(scan_prefixes(std::nullopt, "10.0.0.8"), (V{"10.0.0", "192.168.40", "192.168.1", "192.168.0"}));
  EXPECT_EQ(scan_prefixes(std::nullopt, std::nullopt), (V{"192.168.40", "192.168.1", "192.168.0"}));
  EXPECT_EQ(scan_prefixes(std::nullopt, "fe80::1"), (V{"192.168.40", "192.168.1", "192.168.0"}));
  // The override replaces the whole list, own prefix included.
  EXPECT_EQ(scan_prefixes("127.0.77, 127.0.78,,127.0.77", "10.0.0.8"), (V{"127.0.77", "127.0.78"}));
  EXPECT_EQ(scan_prefixes("", "10.0.0.8"), V{});
}

TEST(Scan, HitsComeInAscendingHostOrder) {
  auto high = printer_at("127.0.77.200");
  auto low = printer_at("127.0.77.15");
  auto found = scan_prefixes_for_printers({"127.0.77"});
  EXPECT_EQ(found, (std::vector<DiscoveredPrinter>{{"127.0.77.15", 9100}, {"127.0.77.200", 9100}}));
  EXPECT_EQ(to_json(found.front()).dump(), R"({"ip":"127.0.77.15","port":9100})");
}

TEST(Scan, OnlyTheFirstPrefixWithHitsCounts) {
  auto later = printer_at("127.0.79.20");
  auto first = printer_at("127.0.80.5");
  EXPECT_EQ(scan_prefixes_for_printers({"127.0.78", "127.0.80", "127.0.79"}),
            (std::vector<DiscoveredPrinter>{{"127.0.80.5", 9100}}));
  EXPECT_EQ(scan_prefixes_for_printers({"127.0.78", "127.0.79", "127.0.80"}),
            (std::vector<DiscoveredPrinter>{{"127.0.79.20", 9100}}));
}

TEST(Scan, NothingListeningAndUnusablePrefixesGiveAnEmptyList) {
  EXPECT_TRUE(scan_prefixes_for_printers({"127.0.81", "not-a-prefix", "127.0.82.1"}).empty());
  EXPECT_TRUE(scan_prefixes_for_printers({}).empty());
}

TEST(Scan, EnvironmentListIsTheOnlyOneSearched) {
  auto printer = printer_at("127.0.83.7");
  ::setenv(scan_prefixes_env, "127.0.84,127.0.83", 1);
  EXPECT_EQ(scan_network_printers(), (std::vector<DiscoveredPrinter>{{"127.0.83.7", 9100}}));
  ::setenv(scan_prefixes_env, "127.0.77", 1);
}

TEST(Scan, ManyMoreHostsThanDescriptorsStillGiveTheRightAnswer) {
  // With a file limit far below the 1016 probes, the scan must work in rounds, not drop hosts.
  auto printer = printer_at("127.0.88.250");
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto found = scan_prefixes_for_printers({"127.0.85", "127.0.86", "127.0.87", "127.0.88"});
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(found, (std::vector<DiscoveredPrinter>{{"127.0.88.250", 9100}}));
}

size_t open_descriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator{}));
}

// A scan never holds more than its share of descriptors, however slowly hosts answer, nor do several
// scans at once: the rest stay free for the tickets and status checks that run beside them.
TEST(Scan, NeverHoldsMoreAttemptsOpenThanItsShareAloneOrBesideOthers) {
  // A listener whose accept queue is full drops further connection attempts, so each one waits out
  // its timeout, as an address without a host does on a real network.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.89.1", &addr.sin_addr);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  platform::IpEndpoint silent{"127.0.89.1", ntohs(addr.sin_port)};
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    (void)::connect(queued.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  std::this_thread::sleep_for(100ms);

  const size_t share = 8;
  const size_t before = open_descriptors();
  std::atomic<bool> done{false};
  std::atomic<size_t> most = 0;
  for (size_t scans : {1, 4}) {
    SCOPED_TRACE(scans);
    done = false;
    most = 0;
    std::thread sampler([&] {
      while (!done) {
        most = std::max(most.load(), open_descriptors());
        std::this_thread::sleep_for(2ms);
      }
    });
    std::vector<std::thread> scanning;
    std::atomic<long> hits{0};
    for (size_t i = 0; i < scans; ++i)
      scanning.emplace_back([&] {
        auto open = platform::probe_endpoints(std::vector<platform::IpEndpoint>(24, silent), 200ms, share);
        hits += std::count(open.begin(), open.end(), true);
      });
    for (auto& t : scanning) t.join();
    done = true;
    sampler.join();
    EXPECT_EQ(hits, 0);
    EXPECT_GT(most, before);  // the sampler saw attempts under way
    EXPECT_LE(most, before + share);
  }
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

TEST(DiscoveryProbe, RefusedPortIsNamedWithTheSystemText) {
  TestPrinter refusing({.mode = tools::PrinterMode::refuse});
  EXPECT_EQ(check_printer_status(refusing->address()),
            "No responde (conexión rechazada)");
}

TEST(DiscoveryProbe, EachPrinterStateGivesItsTextAndNoTicket) {
  const StatusLimits quick{.connect = 1500ms, .answers = 300ms};
  const struct {
    tools::PrinterState state;
    std::optional<std::string> text;
  } cases[] = {
      {tools::PrinterState::ready, std::nullopt},
      {tools::PrinterState::paper_out, "Sin papel"},
      {tools::PrinterState::paper_near_end, "Papel por acabarse"},
      {tools::PrinterState::cover_open, "Tapa abierta"},
      // Connected but never answering: a printer without these requests, ready as far as we know.
      {tools::PrinterState::silent, std::nullopt},
      {tools::PrinterState::paper_out, "Sin papel"},
  };
  // One printer switched between checks, as a running one is.
  TestPrinter printer;
  for (const auto& c : cases) {
    printer->set_state(c.state);
    EXPECT_EQ(check_printer_status("tcp://" + printer->address(), quick), c.text) << tools::printer_state_name(c.state);
  }
  // An answering printer is asked why only when it says it is offline (paper out twice, cover open):
  // four requests then, two otherwise (ready, near end), and one to the silent printer.
  EXPECT_EQ(printer->status_requests(), 3u * 4 + 2u * 2 + 1);
  // Asking is not printing.
  EXPECT_EQ(printer->tickets(), 0u);
}

TEST(DiscoveryProbe, StateFileSwitchesARunningPrinter) {
  testing::TempFolder folder;
  const auto file = folder.path() / "state";
  TestPrinter printer({.state_file = file});
  const std::string target = printer->address();
  auto write = [&](const char* text) { std::ofstream(file) << text; };

  EXPECT_EQ(check_printer_status(target), std::nullopt);  // no file yet: its starting state
  write("paper-out\n");
  EXPECT_EQ(check_printer_status(target), "Sin papel");
  write("out-of-ink");  // unknown: the state stays
  EXPECT_EQ(check_printer_status(target), "Sin papel");
  write("cover-open");
  EXPECT_EQ(check_printer_status(target), "Tapa abierta");
  write("ready");
  EXPECT_EQ(check_printer_status(target), std::nullopt);
}

// A socket listening on a free loopback port.
struct LoopbackListener {
  int fd = -1;
  sockaddr_in addr{};
  std::string address;
};
LoopbackListener listen_on_loopback(int backlog) {
  LoopbackListener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  l.addr.sin_family = AF_INET;
  l.addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(l.fd, reinterpret_cast<sockaddr*>(&l.addr), sizeof l.addr), 0);
  EXPECT_EQ(::listen(l.fd, backlog), 0);
  socklen_t len = sizeof l.addr;
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&l.addr), &len);
  l.address = "127.0.0.1:" + std::to_string(ntohs(l.addr.sin_port));
  return l;
}

// One connection on a loopback port, handled by `serve` on its own thread.
class OnePeer {
 public:
  explicit OnePeer(std::function<void(int)> serve) {
    auto listener = listen_on_loopback(4);
    fd_ = listener.fd;
    address_ = listener.address;
    thread_ = std::thread([this, serve = std::move(serve)] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
    });
  }
  ~OnePeer() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes an accept that never got its connection
    thread_.join();
    ::close(fd_);
  }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
  std::thread thread_;
};

TEST(DiscoveryProbe, DeviceThatClosesAtOnceCountsAsReachable) {
  OnePeer peer([](int) {});
  EXPECT_EQ(check_printer_status(peer.address()), std::nullopt);
}

TEST(DiscoveryProbe, OtherBackChannelBytesAreSkippedAndAnswersStillRead) {
  // Paper out, with bytes that are no answers (as automatic status blocks) before the first one.
  OnePeer peer([](int c) {
    const std::vector<std::vector<uint8_t>> replies{{0x00, 0x0F, 0x90, 0x1A}, {0x32}, {0x12}, {0x7E}};
    for (const auto& reply : replies) {
      uint8_t request[3];
      if (::recv(c, request, sizeof request, MSG_WAITALL) != 3) return;
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  });
  EXPECT_EQ(check_printer_status(peer.address()), "Sin papel");
}

TEST(DiscoveryProbe, DefaultPortIsNamedInTheProblem) {
  // Nothing listens on 127.0.89.1:9100.
  EXPECT_EQ(probe_tcp_printer("tcp://127.0.89.1"), "No responde (conexión rechazada)");
}

TEST(DiscoveryProbe, PrinterThatNeverAnswersTimesOutInsteadOfHanging) {
  // A listener that never accepts, with its queue already full: further connects get no answer.
  auto [fd, addr, target] = listen_on_loopback(0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(c);
  }
  EXPECT_EQ(probe_tcp_printer(target), "No responde a tiempo");
  for (int c : fillers) ::close(c);
  ::close(fd);
}

// Runs inside its own network namespace (started by TcpTransport.NameResolutionFailureInOwnNetworkNamespace).
TEST(DiscoveryProbe, HostThatDoesNotResolveInOwnNetns) {
  if (!std::getenv("TEKURA_IN_OWN_NETNS")) GTEST_SKIP() << "runs only inside its own network namespace";
  auto problem = probe_tcp_printer("tcp://barprinter:9101");
  ASSERT_TRUE(problem);
  EXPECT_TRUE(problem->starts_with("Error resolviendo host 'barprinter:9101': ")) << *problem;
}

}  // namespace
}  // namespace tekura
