// The Windows services behind the platform seams, used for real: DPAPI, Credential Manager,
// winspool, Winsock and the batch-file swap. The suite runs them under wine in a prefix of its own
// (scripts/test-windows.sh), which also provides the CUPS queues the spooler tests print through.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "config/credentials.hpp"
#include "platform/data_protection.hpp"
#include "platform/durable_file.hpp"
#include "platform/open_files.hpp"
#include "platform/secret_store.hpp"
#include "platform/spooler.hpp"
#include "platform/system.hpp"
#include "printing/discovery.hpp"
#include "printing/transport.hpp"
#include "support/temp_folder.hpp"
#include "updater/apply.hpp"
#include "updater/leftovers.hpp"
#include "updater/update_outcome.hpp"

namespace tekura {
namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& file) { return read_whole_file(file).value_or("<missing>"); }

// A Linux path handed over by the build becomes the wine drive that maps the host's root.
std::filesystem::path host_path(std::string_view text) {
  return utf8_path(text.starts_with('/') ? "Z:" + std::string(text) : std::string(text));
}

// As UTF-8: getenv would give the text in the ANSI code page, where "Cocina_Señal" does not fit.
std::optional<std::string> env(const char* name) {
  const wchar_t* value = ::_wgetenv(std::wstring(name, name + std::strlen(name)).c_str());
  if (!value || !*value) return std::nullopt;
  std::filesystem::path as_path(value);
  return path_text(as_path);
}

TEST(WindowsDataProtection, RoundTripsAndTellsBlocksFromPlainBytes) {
  testing::TempFolder folder;
  platform::DataProtection protection(folder.path());
  std::string binary(4096, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  for (const std::string& secret : {std::string("contraseña € 😀"), std::string("x"), binary}) {
    auto block = protection.protect(secret);
    ASSERT_TRUE(block) << block.error().full_text();
    EXPECT_TRUE(platform::DataProtection::is_protected(*block));
    if (secret.size() > 8) {
      EXPECT_EQ(block->find(secret), std::string::npos);
    }
    auto back = protection.unprotect(*block);
    EXPECT_EQ(back.outcome, platform::UnprotectOutcome::Unprotected);
    EXPECT_EQ(back.bytes, secret);

    // A block that does not open (damaged, or another user's) is a failure, never plain bytes.
    std::string damaged = *block;
    damaged[damaged.size() - 5] ^= 0x55;
    EXPECT_EQ(protection.unprotect(damaged).outcome, platform::UnprotectOutcome::Failed);
  }
  auto plain = protection.unprotect("texto plano");
  EXPECT_EQ(plain.outcome, platform::UnprotectOutcome::NotProtected);
  EXPECT_EQ(plain.bytes, "texto plano");
}

TEST(WindowsFiles, PrivateFoldersAndDurableWritesUnderAccentedNames) {
  testing::TempFolder folder;
  auto deep = folder.path() / utf8_path("configuración ñ") / "tekura-printer";
  ASSERT_TRUE(platform::create_private_folder(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  auto file = deep / utf8_path("ajustes €.json");
  ASSERT_TRUE(platform::write_file_atomically(file, "uno"));
  ASSERT_TRUE(platform::write_file_atomically(file, "dos"));
  EXPECT_EQ(read_all(file), "dos");
  EXPECT_EQ(path_text(file).substr(path_text(folder.path()).size()), "\\configuración ñ\\tekura-printer\\ajustes €.json");
  std::ofstream(folder.path() / "archivo") << "x";
  EXPECT_FALSE(platform::create_private_folder(folder.path() / "archivo" / "debajo"));
}

TEST(WindowsOpenFiles, TheRuntimesStreamLimitIsRaisedAndStreamsOpenPastTheOldOne) {
  // Sockets and handles have no per-process cap; the C runtime's streams (512 by default) do.
  auto limit = platform::raise_open_file_limit();
  ASSERT_TRUE(limit) << limit.error().full_text();
  EXPECT_GE(limit->now, 2048u);
  EXPECT_EQ(static_cast<uint64_t>(_getmaxstdio()), limit->now);
  testing::TempFolder folder;
  std::vector<FILE*> files;
  for (int i = 0; i < 600; ++i) {
    FILE* f = std::fopen((folder.path() / (std::to_string(i) + ".txt")).string().c_str(), "w");
    if (!f) break;
    files.push_back(f);
  }
  EXPECT_EQ(files.size(), 600u);
  for (FILE* f : files) std::fclose(f);
}

TEST(WindowsCredentialManager, KeepsReplacesAndForgetsAnEntry) {
  auto store = platform::make_system_secret_store();
  const std::string service = "Tekura Printer Prueba " + std::to_string(std::random_device()());
  ASSERT_TRUE(store->set_secret(service, "user_password", "clave ñandú €"));
  EXPECT_EQ(store->get_secret(service, "user_password").value_or("<none>"), "clave ñandú €");
  EXPECT_FALSE(store->get_secret(service, "otra_cuenta"));
  ASSERT_TRUE(store->set_secret(service, "user_password", "nueva"));
  EXPECT_EQ(store->get_secret(service, "user_password").value_or("<none>"), "nueva");
  ASSERT_TRUE(store->delete_secret(service, "user_password"));
  EXPECT_FALSE(store->get_secret(service, "user_password"));
}

TEST(WindowsCredentials, TheCredentialManagerFirstThenABase64DpapiFile) {
  testing::TempFolder folder;
  Storage with_store{Paths::in_folder(folder.path()), platform::make_system_secret_store()};
  ASSERT_TRUE(store_password(with_store, "s3creta-ñ"));
  EXPECT_FALSE(std::filesystem::exists(password_file_path(with_store)));
  EXPECT_EQ(read_password(with_store), "s3creta-ñ");
  ASSERT_TRUE(store_password(with_store, ""));
  EXPECT_EQ(read_password(with_store), std::nullopt);

  // Without the store the secret lands in its file as the Base64 of a DPAPI block.
  Storage without_store{Paths::in_folder(folder.path()), nullptr};
  ASSERT_TRUE(store_password(without_store, "s3creta-ñ"));
  auto text = read_whole_file(password_file_path(without_store));
  ASSERT_TRUE(text);
  auto block = base64_decode(*text);
  ASSERT_TRUE(block);
  EXPECT_TRUE(platform::DataProtection::is_protected(*block));
  EXPECT_EQ(read_password(without_store), "s3creta-ñ");
  ASSERT_TRUE(store_password(without_store, ""));
  EXPECT_FALSE(std::filesystem::exists(password_file_path(without_store)));
}

// The queues come from the suite's private cupsd, which wine's spooler reaches through CUPS.
class WindowsSpooler : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!env("TEKURA_WINE_CUPS_QUEUE")) GTEST_SKIP() << "needs the queues of scripts/test-windows.sh";
    queue = *env("TEKURA_WINE_CUPS_QUEUE");
    stopped = env("TEKURA_WINE_CUPS_STOPPED").value_or("");
    tickets = host_path(env("TEKURA_WINE_PRINTER_DIR").value_or(""));
  }
  std::string queue, stopped;
  std::filesystem::path tickets;
};

TEST_F(WindowsSpooler, ListsTheQueuesAndARawJobArrivesByteForByte) {
  auto names = platform::system_spooler().enumerate();
  ASSERT_TRUE(names);
  std::string listed;
  for (const auto& name : *names) listed += " [" + name + "]";
  EXPECT_NE(std::ranges::find(*names, queue), names->end()) << "no " << queue << " in" << listed;
  EXPECT_NE(std::ranges::find(*names, stopped), names->end()) << "no " << stopped << " in" << listed;

  std::vector<uint8_t> ticket;
  for (int i = 0; i < 3000; ++i) ticket.push_back(static_cast<uint8_t>(i % 251));
  auto printed = spooler_write_raw(queue, ticket);
  ASSERT_TRUE(printed) << printed.error().full_text();
  auto file = tickets / "ticket-0001.bin";
  for (int i = 0; i < 300 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_all(file), std::string(ticket.begin(), ticket.end()));
}

TEST_F(WindowsSpooler, AStoppedQueueSaysSoAndAMissingOneCannotBeOpened) {
  EXPECT_FALSE(platform::system_spooler().open("No Existe Ñ"));
  EXPECT_FALSE(spooler_printer_problems(queue)) << *spooler_printer_problems(queue);
  auto problems = spooler_printer_problems(stopped);
  if (!problems && ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "wine's spooler does not pass a stopped CUPS queue's state on; the bits' texts have their own table test";
  ASSERT_TRUE(problems);
  EXPECT_NE(problems->find("Pausada"), std::string::npos) << *problems;
}

// A loopback listener that reads each connection to its end.
class Sink {
 public:
  explicit Sink(const std::string& address = "127.0.0.1", uint16_t port = 0)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address(address), port)) {
    thread_ = std::thread([this] {
      try {
        for (;;) {
          asio::ip::tcp::socket socket(io_);
          acceptor_.accept(socket);
          std::string bytes;
          asio::error_code ec;
          asio::read(socket, asio::dynamic_buffer(bytes), ec);
          std::lock_guard lock(mutex_);
          received_.push_back(std::move(bytes));
        }
      } catch (const std::exception&) {
      }
    });
  }
  ~Sink() {
    asio::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

TEST(WindowsTcp, ATicketArrivesWholeAndARefusedPrinterIsAFailure) {
  Sink sink;
  std::vector<uint8_t> ticket(200'000);
  for (size_t i = 0; i < ticket.size(); ++i) ticket[i] = static_cast<uint8_t>(i * 13);
  auto sent = send_tcp("127.0.0.1:" + std::to_string(sink.port()), ticket);
  ASSERT_TRUE(sent) << sent.error().full_text();
  for (int i = 0; i < 50 && sink.received().empty(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(sink.received().size(), 1u);
  EXPECT_EQ(sink.received()[0], std::string(ticket.begin(), ticket.end()));

  uint16_t closed_port = 0;
  {
    Sink gone;
    closed_port = gone.port();
  }
  EXPECT_FALSE(send_tcp("127.0.0.1:" + std::to_string(closed_port), ticket, PrintLimits{.connect = 2000ms}));
}

// A printer that reads the whole ticket and then resets the connection has printed it, where the
// system can say that every byte was acknowledged (SIO_TCP_INFO). Where it cannot (wine, Windows
// before 10 1703) the reset stays a failure, and this says so instead of passing.
TEST(WindowsTcp, AResetAfterTheWholeTicketWasReadIsADeliveredTicket) {
  constexpr size_t size = 64 * 1024;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::atomic<bool> system_counts{false};
  std::thread printer([&] {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    std::string bytes(size, '\0');
    asio::error_code ec;
    asio::read(socket, asio::buffer(bytes), ec);
    DWORD version = 0, got = 0;
    char info[256] = {};
    system_counts = ::WSAIoctl(socket.native_handle(), 0xD8000027 /* SIO_TCP_INFO */, &version, sizeof version, info,
                               sizeof info, &got, nullptr, nullptr) == 0;
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
  });
  std::vector<uint8_t> ticket(size, 'x');
  auto sent = send_tcp("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), ticket,
                       PrintLimits{.connect = 2000ms, .send = 5000ms, .confirm = 1000ms});
  printer.join();
  if (!system_counts) GTEST_SKIP() << "this system has no SIO_TCP_INFO: a reset after the last byte counts as failed";
  EXPECT_TRUE(sent) << sent.error().full_text();
}

// A printer that stops reading and reads again later: the ticket the agent gave up on is aborted,
// so what the system still held never reaches it and the ticket never arrives whole, cut included.
TEST(WindowsTcp, ATicketGivenUpOnNeverArrivesWholeLater) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
  const size_t size = 1u << 20;
  std::promise<void> gave_up;
  auto given_up = gave_up.get_future();
  size_t received = 0;
  std::thread printer([&] {
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    // Not reading until the sender has given up; reads anyway after a while, so a system that
    // ignores the send time limit ends this test instead of hanging it.
    given_up.wait_for(10s);
    std::vector<char> buffer(64 * 1024);
    asio::error_code ec;
    while (!ec) received += socket.read_some(asio::buffer(buffer), ec);
  });
  std::vector<uint8_t> ticket(size, 'x');
  auto sent = print_ticket("127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), ticket, false,
                           PrintLimits{.connect = 2000ms, .send = 300ms, .confirm = 100ms});
  gave_up.set_value();
  printer.join();
  if (sent) GTEST_SKIP() << "this system took the whole ticket: no send time limit ran out";
  EXPECT_NE(sent.error().message.find("puede haber salido una parte del ticket"), std::string::npos) << sent.error().message;
  EXPECT_LT(received, size + finishing_sequence(false).size());
}

TEST(WindowsTcp, TheScanFindsTheListenersOfALoopbackPrefixInOrder) {
  Sink first("127.0.66.5"), second("127.0.66.200", first.port());
  auto found = scan_prefixes_for_printers({"127.0.65", "127.0.66"}, first.port(), 1500ms);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].ip, "127.0.66.5");
  EXPECT_EQ(found[1].ip, "127.0.66.200");
}

// A stale panel-url may name a port someone else now listens on: the TCP table's owner decides.
TEST(WindowsListener, TheLoopbackListenerOfThisUserIsTold) {
  uint16_t port = 0;
  {
    Sink listening;
    port = listening.port();
    auto own = platform::loopback_listener_is_own(port);
    if (!own) GTEST_SKIP() << "this system's TCP table names no owners";
    EXPECT_TRUE(*own);
  }
  EXPECT_EQ(platform::loopback_listener_is_own(port), false) << "closed";
}

// The batch swap under wine, in a folder with spaces and accents: the new program is kept once it
// reports ready; one that never does is ended and the old program is put back and started.
class WindowsSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(place);
    // The old program: the marker too (so its restart shows), with bytes of its own after its image.
    old_program = read_all(host_path(TEKURA_MARKER_PROGRAM)) + "programa viejo";
    std::ofstream(exe(), std::ios::binary) << old_program;
    options.storage.paths = Paths::in_folder(place, "Tekura_Printer.exe");
    options.exit_process = [&](int status) { exit_status = status; };
    options.timings.exit_delay = 0ms;
    auto temp = folder.path() / utf8_path("temporal ñ");
    std::filesystem::create_directories(temp);
    auto made = platform::create_new_private_folder(temp, "tekura-update-");
    ASSERT_TRUE(made) << made.error().full_text();
    update_dir = *made;
    fresh = update_dir / "Tekura_Printer.exe";
    std::filesystem::copy_file(host_path(TEKURA_MARKER_PROGRAM), fresh);
  }
  std::filesystem::path exe() const { return place / "Tekura_Printer.exe"; }
  std::filesystem::path ran() const { return place / "Tekura_Printer.exe.ran"; }
  static bool wait_until(const std::function<bool()>& done, int tenths) {
    for (int i = 0; i < tenths && !done(); ++i) std::this_thread::sleep_for(100ms);
    return done();
  }

  testing::TempFolder folder;
  // ("&" and "%" in a folder name are left to the batch text's own test: wine's cmd, unlike Windows',
  // fails on them inside an expanded variable's value.)
  std::filesystem::path place = folder.path() / utf8_path("carpeta con espacios ñ");
  std::string old_program;
  UpdaterOptions options;
  int exit_status = -1;
  std::filesystem::path update_dir, fresh;
};

TEST_F(WindowsSwap, TheNewProgramIsKeptOnceItReportsReady) {
  auto applied = apply_downloaded_update(exe(), fresh, update_dir, InstallKind::Portable, {"1.3.0", false}, options);
  ASSERT_TRUE(applied) << applied.error().full_text();
  EXPECT_EQ(exit_status, 0);
  EXPECT_TRUE(std::filesystem::exists(update_attempt_file(options.storage.paths)));

  // The batch waits a second first, then moves the files, starts the new program and waits for it.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ran()); }, 300)) << "the new program was not started";
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(update_dir); }, 300)) << "the batch did not finish";
  EXPECT_EQ(read_all(exe()), read_all(host_path(TEKURA_MARKER_PROGRAM)));
  EXPECT_FALSE(std::filesystem::exists(old_executable_path(exe())));
  EXPECT_FALSE(std::filesystem::exists(update_attempt_file(options.storage.paths)));
  EXPECT_FALSE(std::filesystem::exists(update_rolled_back_file(options.storage.paths)));
}

TEST_F(WindowsSwap, ANewProgramThatNeverGetsReadyIsEndedAndTheOldOneComesBack) {
  options.timings.ready_limit = 5s;
  std::ofstream(place / "Tekura_Printer.exe.hang") << "";
  auto applied = apply_downloaded_update(exe(), fresh, update_dir, InstallKind::Portable, {"1.3.0", false}, options);
  ASSERT_TRUE(applied) << applied.error().full_text();
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(ran()); }, 300)) << "the new program was not started";
  std::filesystem::remove(ran());  // from here on, a new mark is the old program's restart
  // The hung program's id, to see it ended (read while the batch still waits; it removes the file).
  auto pid_file = update_dir / "ready.pid";
  wait_until([&] { return read_all(pid_file).find('\n') != std::string::npos; }, 20);
  std::string pid = read_all(pid_file);
  HANDLE hung = pid.find('\n') != std::string::npos ? ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid)) : nullptr;
  EXPECT_NE(hung, nullptr) << "no process id beside the ready file: " << pid;
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(update_dir); }, 300)) << "the batch did not finish";

  if (hung) {
    EXPECT_EQ(::WaitForSingleObject(hung, 5000), WAIT_OBJECT_0) << "the new program was left running";
    ::CloseHandle(hung);
  }
  EXPECT_EQ(read_all(exe()), old_program);
  EXPECT_FALSE(std::filesystem::exists(old_executable_path(exe())));
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(ran()); }, 100)) << "the old program was not started again";
  EXPECT_FALSE(std::filesystem::exists(update_attempt_file(options.storage.paths)));
  EXPECT_EQ(take_rolled_back_update(options.storage.paths), "1.3.0");
  EXPECT_TRUE(is_rejected_version(options.storage.paths, "1.3.0"));
}

// A new program that hangs before it does anything (a missing library's dialog) never writes its
// own id: the old program, which started it, did, so it is still ended and the old one comes back.
TEST_F(WindowsSwap, ANewProgramThatHangsBeforeItsFirstLineIsStillEndedAndTheOldOneComesBack) {
  options.timings.ready_limit = 5s;
  options.program_args = {"--headless"};
  std::ofstream(place / "Tekura_Printer.exe.hang-early") << "";
  auto applied = apply_downloaded_update(exe(), fresh, update_dir, InstallKind::Portable, {"1.3.0", false}, options);
  ASSERT_TRUE(applied) << applied.error().full_text();
  auto pid_file = update_dir / "ready.pid";
  ASSERT_TRUE(wait_until([&] { return read_all(pid_file).find('\n') != std::string::npos; }, 300))
      << "the launcher left no process id";
  std::string pid = read_all(pid_file);
  HANDLE hung = ::OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid));
  ASSERT_NE(hung, nullptr) << pid;
  EXPECT_FALSE(std::filesystem::exists(ran())) << "the new program was meant to hang before anything";
  ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(update_dir); }, 300)) << "the batch did not finish";
  EXPECT_EQ(::WaitForSingleObject(hung, 5000), WAIT_OBJECT_0) << "the new program was left running";
  ::CloseHandle(hung);
  EXPECT_EQ(read_all(exe()), old_program);
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(ran()); }, 100)) << "the old program was not started again";
  EXPECT_NE(read_all(ran()).find("--headless"), std::string::npos) << "restarted without its arguments: " << read_all(ran());
  EXPECT_EQ(take_rolled_back_update(options.storage.paths), "1.3.0");
}

}  // namespace
}  // namespace tekura
