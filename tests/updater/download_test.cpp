// The window's download command and the runtime's download task against loopback servers, ending
// in the exit seam.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <thread>

#include "support/fake_backend.hpp"
#include "updater/digest.hpp"
#include "updater/download.hpp"
#include "updater/updater.hpp"
#include "updater_support.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::ScriptedAnswer;
using testing::UpdaterSandbox;
using testing::read_bytes;
using testing::write_bytes;
using namespace std::chrono_literals;

// A Windows program as far as the format check reads it; these tests record the hand-over instead
// of starting anything.
std::string harmless_program(size_t size) { return testing::pe_program(size); }

// The update folders left in the temporary folder (a finished or failed download leaves none).
size_t update_folders(const UpdaterSandbox& box) {
  // Counts the direct entries of the temporary folder by name prefix. Opening it with an error
  // code yields an empty range on failure, so a temporary folder that can't be read counts as 0
  // instead of throwing.
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(box.options.storage.paths.temp_dir, ec))
    if (entry.path().filename().string().starts_with("tekura-update-")) ++count;
  return count;
}

// Computed from the served bytes at run time, so a test may change its program without a constant
// to update.
std::string digest_of(const std::string& bytes) { return testing::sha256_of_text(bytes); }

// Runs the window's download command against a loopback server. A test first makes a digest known,
// through remember_offer or the pending update, then calls download(), and reads the outcome from
// the returned result, the window events, the recorded hand-overs and the recorded exit codes. The
// members are fresh for each test, but within one test they pile up over several downloads.
class DownloadCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fallback base: when the offered address fails, the command asks for
    // /downloads/Tekura_Printer_Setup.exe below it, which the request lines of the first test
    // show.
    box.options.sources.public_download_url = fake.origin() + "/pub";
    box.options.timings.command_progress = 0ms;  // every piece reports, so the events can be checked
    // An installed Windows copy: the installer is started (here: the hand-over recorded).
    box.options.system = UpdateSystem::Windows;
    // An empty file will do, as these tests never run it; it only has to lie beside the
    // executable.
    write_bytes(box.exe().parent_path() / "uninstall.exe", "");
  }
  // The installer as it was handed over: its name, in a private folder of its own.
  std::string installer_started() const {
    // gtest's ASSERT macros need a function returning void, so a wrong count is returned as text,
    // such as "<0 hand-overs>". That can't equal a program's bytes, shows the count in the failure
    // message, and keeps the index below in range.
    if (box.handovers.size() != 1) return "<" + std::to_string(box.handovers.size()) + " hand-overs>";
    const auto& started = box.handovers[0];
    EXPECT_EQ(started.program.filename(), "TeKura_Update_Setup.exe");
    EXPECT_TRUE(started.args.empty());
    // Two steps up from the file: temporary folder, then the download's own folder, then the
    // program.
    EXPECT_EQ(started.program.parent_path().parent_path(), box.options.storage.paths.temp_dir);
    // Read back from disk after the command has returned, so this also checks that the folder
    // outlives the command when the hand-over succeeds; the started installer still needs its
    // file.
    return read_bytes(started.program);
  }
  // The callback appends to events without a lock, so read them after the call has returned. The
  // test that runs two downloads at once gives the background one an empty callback for this
  // reason.
  Result<json> download(const std::string& url) {
    return download_and_apply_update(url, state, box.options, [this](const WindowEvent& e) { events.push_back(e); });
  }

  // Construction follows this order and destruction reverses it, so the server outlives the
  // sandbox that points at it.
  FakeBackend fake;
  UpdaterSandbox box;
  SharedState state;
  std::vector<WindowEvent> events;
};

// The offered address has no file on the server and answers 404. The digest remembered for that
// address must then also serve for the public copy, since no other offer is known.
TEST_F(DownloadCommandTest, ANotFoundAddressFallsThroughToThePublicDownloadWithProgress) {
  std::string program = harmless_program(300'000);
  std::string url = fake.origin() + "/gone/setup.exe";
  // The digest as a release tool may print it: upper case, with white space around.
  std::string upper = digest_of(program);
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The offer is stored under the exact address that download() is given. Its version must be
  // above the installed one, or the command refuses it whatever the digest says.
  box.options.updater_state->remember_offer({url, " " + upper + "\n", "1.3.0"});
  fake.put_file("/pub/downloads/Tekura_Printer_Setup.exe", program, "application/octet-stream");

  auto done = download(url);
  ASSERT_TRUE(done) << done.error().message;
  // The recorder holds one entry per requested exit, so this checks both the code and that the
  // exit was asked for once.
  EXPECT_EQ(box.exit_codes, std::vector<int>{0});
  EXPECT_EQ(installer_started(), program);
  // An exact list: the failed address is asked once, without a retry, and before the public one.
  EXPECT_EQ(fake.request_lines(), (std::vector<std::string>{"GET /gone/setup.exe", "GET /pub/downloads/Tekura_Printer_Setup.exe"}));

  ASSERT_GE(events.size(), 2u);
  uint64_t previous = 0;
  // The last event is the completion and is checked on its own. Writing i + 1 < size() instead of
  // i < size() - 1 avoids unsigned wrap-around on an empty list.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& p = events[i].payload;
    EXPECT_EQ(events[i].name, "update-download-progress");
    EXPECT_EQ(p["status"], "downloading");
    EXPECT_EQ(p["total_bytes"], program.size());
    // Strictly greater, starting from 0: no event may repeat a count or report zero bytes.
    EXPECT_GT(p["downloaded_bytes"].get<uint64_t>(), previous);
    previous = p["downloaded_bytes"].get<uint64_t>();
    // Multiplying by 100.0 first makes this a floating-point division: 150,000 of 300,000 bytes
    // give 50.0, where integers divided first would give 0.
    EXPECT_DOUBLE_EQ(p["percent"].get<double>(), previous * 100.0 / program.size());
  }
  // The texts are compared because the JSON values 100 and 100.0 count as equal, while their dumps
  // differ; this way the percent must stay a floating-point number.
  EXPECT_EQ(events.back().payload.dump(),
            json({{"percent", 100.0}, {"downloaded_bytes", program.size()}, {"total_bytes", program.size()}, {"status", "completed"}})
                .dump());
  EXPECT_FALSE(box.options.updater_state->download_in_progress);
}

// A chunked answer carries no Content-Length, so the size is known only once the body has ended.
// This needs a server of its own that sends the body in pieces.
TEST_F(DownloadCommandTest, WithoutAnnouncedLengthPercentStaysZeroUntilCompleted) {
  std::string program = harmless_program(200'000);
  httplib::Server server;
  server.Get("/chunked.exe", [&](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with the offset reached so far until done() is called. The
    // 200,000 bytes go out as 12 pieces of 16,384 and a last one of 3,392. It reads program by
    // reference, so program must outlive the server.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset >= program.size()) {
        sink.done();
        return true;
      }
      sink.write(program.data() + offset, std::min<size_t>(16'384, program.size() - offset));
      return true;
    });
  });
  // Binding comes before the thread starts because the port number is needed to build the address.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/chunked.exe";
  // The fields are version, address, digest, notes and whether the update is mandatory. Nothing is
  // passed to remember_offer here, so the digest can only come from the pending update.
  state.set_pending_update(UpdateInfo{"1.3.0", url, digest_of(program), "", false});  // the digest of the runtime's offer

  auto done = download(url);
  // Stop and join before the first ASSERT: a failing ASSERT returns from the test, and destroying
  // a thread that is still joinable ends the whole program.
  server.stop();
  serving.join();
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_GE(events.size(), 2u);
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    // With no total there is nothing to divide by, so both numbers stay 0 while bytes arrive.
    EXPECT_EQ(events[i].payload["percent"], 0.0);
    EXPECT_EQ(events[i].payload["total_bytes"], 0);
  }
  EXPECT_EQ(events.back().payload["percent"], 100.0);
  // The completion event fills in the total from what was received, here 200,000.
  EXPECT_EQ(events.back().payload["total_bytes"], program.size());
  EXPECT_EQ(events.back().payload["status"], "completed");
  EXPECT_EQ(box.exit_codes, std::vector<int>{0});
}

// The expected digest is well formed but belongs to other text, so the download itself succeeds
// and the refusal comes from the comparison.
TEST_F(DownloadCommandTest, ADigestMismatchStartsNothingAndRemovesTheDownload) {
  std::string url = fake.origin() + "/pub/downloads/Tekura_Printer_Setup.exe";
  fake.put_file("/pub/downloads/Tekura_Printer_Setup.exe", harmless_program(1000), "application/octet-stream");
  box.options.updater_state->remember_offer({url, digest_of("otra cosa"), "1.3.0"});
  auto done = download(url);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("huella SHA-256"), std::string::npos) << done.error().message;
  EXPECT_TRUE(box.handovers.empty());
  EXPECT_EQ(update_folders(box), 0u);
  EXPECT_TRUE(box.exit_codes.empty());
  EXPECT_FALSE(box.options.updater_state->download_in_progress);
  // No event may say "completed": that status has to wait until the digest has matched.
  for (const auto& e : events) EXPECT_EQ(e.payload["status"], "downloading");
}

// Both places a digest can come from are filled with something unusable: the remembered offer is
// for another address, and the pending update has the right address but a digest of blanks, which
// counts as none.
TEST_F(DownloadCommandTest, WithoutAKnownDigestNothingIsDownloaded) {
  std::string url = fake.origin() + "/pub/downloads/Tekura_Printer_Setup.exe";
  fake.put_file("/pub/downloads/Tekura_Printer_Setup.exe", harmless_program(1000), "application/octet-stream");
  box.options.updater_state->remember_offer({"https://otra/direccion.exe", "ab", "1.3.0"});
  state.set_pending_update(UpdateInfo{"1.3.0", url, "  ", "", false});
  auto done = download(url);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Actualización rechazada: no se conoce la huella SHA-256 publicada de esta descarga");
  // The file is there to be fetched, so the empty list shows that the refusal comes before the
  // first request.
  EXPECT_TRUE(fake.request_lines().empty());
  EXPECT_TRUE(box.exit_codes.empty());
  EXPECT_FALSE(box.options.updater_state->download_in_progress);
}

// The digest is known and the file is served, so managed_by_package is the one thing that stops
// this download.
TEST_F(DownloadCommandTest, APackageInstallNamesThePackageManagerAndDownloadsNothing) {
  std::string program = harmless_program(1000);
  std::string url = fake.origin() + "/pub/downloads/Tekura_Printer_Setup.exe";
  fake.put_file("/pub/downloads/Tekura_Printer_Setup.exe", program, "application/octet-stream");
  box.options.updater_state->remember_offer({url, digest_of(program), "1.3.0"});
  box.options.storage.paths.managed_by_package = true;
  auto done = download(url);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "Esta copia se instaló como paquete del sistema; actualícela con: sudo apt-get install --only-upgrade tekura-printer");
  EXPECT_TRUE(fake.request_lines().empty());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(box.handovers.empty());
  EXPECT_TRUE(box.exit_codes.empty());
  // Refused before the one-at-a-time flag is taken, so nothing is left held.
  EXPECT_FALSE(box.options.updater_state->download_in_progress);
}

TEST_F(DownloadCommandTest, OneDownloadAtATimeAndABlankAddressIsRefused) {
  std::string program = harmless_program(4000);
  std::string url = fake.origin() + "/slow.exe";
  box.options.updater_state->remember_offer({url, digest_of(program), "1.3.0"});
  // The server sends 100 of the 4,000 bytes and then pauses for 1.5 seconds, which leaves time to
  // start a second download while the first holds the flag.
  fake.script("GET", "/slow.exe", {{.status = 200, .body = program, .content_type = "application/octet-stream",
                                    .stall_after = 100, .stall_ms = 1500}});
  // The future of std::async waits in its destructor, so even if an ASSERT below leaves the test
  // early, url and state stay alive until the first download has ended.
  auto first = std::async(std::launch::async, [&] {
    return download_and_apply_update(url, state, box.options, [](const WindowEvent&) {});
  });
  // The update folder is the visible sign that the first download is under way. The wait gives up
  // after 200 rounds of 20 ms, 4 seconds.
  for (int i = 0; i < 200 && update_folders(box) == 0; ++i) std::this_thread::sleep_for(20ms);
  auto second = download(url);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Ya hay una descarga de actualización en curso");
  auto first_done = first.get();
  ASSERT_TRUE(first_done) << first_done.error().message;
  // installer_started() accepts exactly one hand-over, so the refused command added none.
  EXPECT_EQ(installer_started(), program);

  // Asked after the first download has finished, so this refusal is about the address and not
  // about the flag.
  auto blank = download(" \t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "No hay una URL de descarga válida configurada");
  EXPECT_FALSE(box.options.updater_state->download_in_progress);
}

TEST_F(DownloadCommandTest, ABodyThatBreaksOffFailsAndALaterCommandMayTryAgain) {
  std::string program = harmless_program(4000);
  std::string url = fake.origin() + "/broken.exe";
  box.options.updater_state->remember_offer({url, digest_of(program), "1.3.0"});
  // The connection closes after 100 of the 4,000 bytes, so the body ends short of its announced
  // length.
  fake.script("GET", "/broken.exe", {{.status = 200, .body = program, .content_type = "application/octet-stream",
                                      .stall_after = 100, .stall_ms = 10, .close = true}});
  auto broken = download(url);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("Error durante la descarga: ")) << broken.error().message;
  EXPECT_TRUE(box.exit_codes.empty());
  EXPECT_EQ(update_folders(box), 0u);  // the partial file goes with its folder

  // The script held a single answer, already used up, so the same address now serves the whole
  // file. The offer is not remembered again: a failed download must keep the digest and release
  // the flag.
  fake.put_file("/broken.exe", program, "application/octet-stream");
  EXPECT_TRUE(download(url));
  EXPECT_EQ(box.exit_codes, std::vector<int>{0});
}

// Both the offered and the public address point at a dead origin, which leaves the local folders
// as the last source. Three calls follow: no local file, a local file that may not be used, and
// the same file allowed.
TEST_F(DownloadCommandTest, ALocalCopyIsUsedWhenNoAddressAnswers) {
  std::string program = harmless_program(5000);
  std::string url = std::string(testing::dead_origin) + "/setup.exe";
  box.options.sources.public_download_url = testing::dead_origin;
  box.options.updater_state->remember_offer({url, digest_of(program), "1.3.0"});

  auto nothing = download(url);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "Error en descarga: No se pudo conectar al servidor de archivos");

  // The local copy is looked for under the same file name as the public download, in downloads
  // below the working folder.
  write_bytes(box.options.working_dir / "downloads" / "Tekura_Printer_Setup.exe", program);
  // A release build never looks in local folders: anyone who can write there could offer an update.
  box.options.sources.allow_local_files = false;
  auto release = download(url);
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().message, "Error en descarga: No se pudo conectar al servidor de archivos");

  box.options.sources.allow_local_files = true;
  auto done = download(url);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(installer_started(), program);
  // events still holds whatever the two failed calls sent, so a size of 1 shows that they sent
  // nothing and that a local copy reports just its end.
  ASSERT_EQ(events.size(), 1u);
  // The status text here differs from the "completed" of a network download.
  EXPECT_EQ(events[0].payload.dump(),
            json({{"percent", 100.0}, {"downloaded_bytes", 5000}, {"total_bytes", 5000}, {"status", "Descarga completada"}}).dump());
  EXPECT_EQ(box.exit_codes, std::vector<int>{0});
}

TEST_F(DownloadCommandTest, AFileThatIsNoWindowsProgramReplacesNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"script", "#!/bin/sh\nid > /tmp/owned\n"}, {"linux-program", testing::elf_program(3000)}, {"empty", ""}};
  for (const auto& c : cases) {
    std::string url = fake.origin() + "/dl/" + c.name;
    fake.put_file("/dl/" + std::string(c.name), c.bytes, "application/octet-stream");
    // The digest is right for each file, the empty one included, so the digest check passes and
    // the refusal can only come from the format check.
    box.options.updater_state->remember_offer({url, digest_of(c.bytes), "1.3.0"});
    auto done = download(url);
    ASSERT_FALSE(done) << c.name;
    // Only the start is compared, because the text in the brackets says what was found and differs
    // between the cases.
    EXPECT_TRUE(done.error().message.starts_with("La actualización descargada no es un programa de Windows x86-64 ("))
        << done.error().message;
    EXPECT_TRUE(box.handovers.empty()) << c.name;
    EXPECT_TRUE(box.exit_codes.empty()) << c.name;
    EXPECT_EQ(update_folders(box), 0u) << c.name;
  }
}

TEST_F(DownloadCommandTest, WhenTheHandOverCannotStartTheAgentStaysUpAndSaysWhy) {
  std::string program = harmless_program(2000);
  std::string url = fake.origin() + "/pub/downloads/Tekura_Printer_Setup.exe";
  fake.put_file("/pub/downloads/Tekura_Printer_Setup.exe", program, "application/octet-stream");
  box.options.updater_state->remember_offer({url, digest_of(program), "1.3.0"});
  // Replaces the sandbox's recorder with one that fails. The two texts of fail() appear in the
  // message below joined by a colon, after the command's own prefix.
  box.options.start_handover = [](const Handover&) -> Result<void> { return fail("no se pudo iniciar X", "Permiso denegado"); };
  auto done = download(url);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "No se pudo iniciar la actualización: no se pudo iniciar X: Permiso denegado");
  EXPECT_TRUE(box.exit_codes.empty());
  // The program was downloaded and passed its checks, but with nothing started no one needs the
  // folder, so it must go, unlike after a successful hand-over.
  EXPECT_EQ(update_folders(box), 0u);
  EXPECT_FALSE(box.options.updater_state->download_in_progress);
}

// Runs the runtime's download task, which returns nothing: its outcome is read from the event
// channel, the applying_update flag, the hand-overs and the exit codes. State and channels are
// shared pointers because the task may run in the background and share them.
class RuntimeDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.set_backend_url(fake.origin());
    box.options.timings.runtime_progress = 0ms;
    box.options.system = UpdateSystem::Windows;
    // Another uninstaller name than in the first fixture, so an installed copy is tried under both
    // names.
    write_bytes(box.exe().parent_path() / "unins000.exe", "");
    state->applying_update = true;  // as the runtime sets it before starting the task
  }
  std::vector<UiEvent> drain() {
    std::vector<UiEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }
  static std::string log_text(const UiEvent& e) {
    // An event of another kind gives an empty text, so a comparison fails with a readable message
    // instead of reading the wrong type.
    auto* log = std::get_if<LogEvent>(&e);
    return log ? std::string(to_string(log->level)) + ": " + log->message : "";
  }
  // The log lines and the update error of a failed task.
  void expect_failure(const std::string& text) {
    auto sent = drain();
    // The three fixed events are the start line, the error line and the error event, with room for
    // progress in between. The check also keeps size() - 2 from wrapping. A failing ASSERT here
    // leaves this helper only; the calling test goes on.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(log_text(sent[0]), "Info: Descargando actualización 1.3.0…");
    EXPECT_EQ(log_text(sent[sent.size() - 2]), "Error: Update falló: " + text);
    auto* error = std::get_if<UpdateErrorEvent>(&sent.back());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, text);
    EXPECT_FALSE(state->applying_update);
    EXPECT_TRUE(box.exit_codes.empty());
  }

  FakeBackend fake;
  UpdaterSandbox box;
  std::shared_ptr<SharedState> state = std::make_shared<SharedState>();
  std::shared_ptr<Channels> channels = std::make_shared<Channels>();
  // Initialised from channels, so it must stay declared after it.
  Receiver<UiEvent> events = channels->take_events_rx();
};

TEST_F(RuntimeDownloadTest, DownloadsWithProgressAndStartsTheInstaller) {
  std::string program = harmless_program(250'000);
  fake.put_file("/v/setup.exe", program, "application/octet-stream");
  run_update_download(UpdateInfo{"1.3.0", fake.origin() + "/v/setup.exe", digest_of(program), "", false}, state, channels,
                      box.options);
  EXPECT_EQ(box.exit_codes, std::vector<int>{0});
  ASSERT_EQ(box.handovers.size(), 1u);
  EXPECT_EQ(read_bytes(box.handovers[0].program), program);
  auto sent = drain();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(log_text(sent[0]), "Info: Descargando actualización 1.3.0…");
  // After the start line there may be nothing but progress: a successful task sends no closing log
  // line.
  for (size_t i = 1; i < sent.size(); ++i) {
    auto* progress = std::get_if<UpdateProgressEvent>(&sent[i]);
    ASSERT_TRUE(progress) << i;
    EXPECT_EQ(progress->total, program.size());
  }
  EXPECT_EQ(std::get<UpdateProgressEvent>(sent.back()).downloaded, program.size());
}

TEST_F(RuntimeDownloadTest, AServerErrorIsReportedWithItsStatusText) {
  fake.script("GET", "/v/setup.exe", {{.status = 500, .body = "fallo"}});
  // "ab" is no real digest, but it is not blank, so the task gets as far as the request and fails
  // there before comparing anything.
  run_update_download(UpdateInfo{"1.3.0", fake.origin() + "/v/setup.exe", "ab", "", false}, state, channels, box.options);
  expect_failure("500 Internal Server Error");
}

TEST_F(RuntimeDownloadTest, ATimeoutBeforeTheAnswerIsTheDownloadFailure) {
  // The whole download may take 300 ms while the answer waits 3 seconds, so the limit runs out
  // before a status arrives and the message has none to name.
  box.options.timings.download_total = 300ms;
  fake.script("GET", "/v/setup.exe", {{.status = 200, .body = "x", .delay_ms = 3000}});
  run_update_download(UpdateInfo{"1.3.0", fake.origin() + "/v/setup.exe", "ab", "", false}, state, channels, box.options);
  expect_failure("descargando binario de actualización");
}

TEST_F(RuntimeDownloadTest, AMismatchedOrMissingDigestStartsNothing) {
  std::string program = harmless_program(3000);
  fake.put_file("/v/setup.exe", program, "application/octet-stream");
  run_update_download(UpdateInfo{"1.3.0", fake.origin() + "/v/setup.exe", digest_of("x"), "", false}, state, channels,
                      box.options);
  auto sent = drain();
  auto* error = std::get_if<UpdateErrorEvent>(&sent.back());
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("huella SHA-256"), std::string::npos);
  EXPECT_TRUE(box.handovers.empty());
  EXPECT_EQ(update_folders(box), 0u);
  EXPECT_FALSE(state->applying_update);
  EXPECT_TRUE(box.exit_codes.empty());

  // The first run has cleared the flag, so it is set again as the runtime would before a second
  // task.
  state->applying_update = true;
  // Forgets the first run's request, so the empty list below speaks for the second run alone.
  fake.clear_requests();
  run_update_download(UpdateInfo{"1.3.0", fake.origin() + "/v/setup.exe", "", "", false}, state, channels, box.options);
  expect_failure("Actualización rechazada: no se conoce la huella SHA-256 publicada de esta descarga");
  EXPECT_TRUE(fake.request_lines().empty());
}

TEST_F(RuntimeDownloadTest, APackageInstallIsLeftToThePackageManager) {
  std::string program = harmless_program(3000);
  fake.put_file("/v/setup.exe", program, "application/octet-stream");
  box.options.storage.paths.managed_by_package = true;
  run_update_download(UpdateInfo{"1.3.0", fake.origin() + "/v/setup.exe", digest_of(program), "", false}, state, channels,
                      box.options);
  std::string text = "Esta copia se instaló como paquete del sistema; actualícela con: sudo apt-get install --only-upgrade tekura-printer";
  auto sent = drain();
  // Exactly two events: the refusal comes before the "Descargando" line, and it is logged as a
  // warning, not as a failed update.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(log_text(sent[0]), "Warning: " + text);
  auto* error = std::get_if<UpdateErrorEvent>(&sent[1]);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, text);
  EXPECT_TRUE(fake.request_lines().empty());
  EXPECT_TRUE(box.handovers.empty());
  EXPECT_FALSE(state->applying_update);
  EXPECT_TRUE(box.exit_codes.empty());
}

TEST_F(RuntimeDownloadTest, ALinuxCopyTakesOnlyALinuxProgram) {
  box.options.system = UpdateSystem::Linux;
  std::string windows_program = harmless_program(3000);
  fake.put_file("/v/setup.exe", windows_program, "application/octet-stream");
  // An offer without a Linux program reaches the task with no address: refused before any request.
  run_update_download(UpdateInfo{"1.3.0", "", "", "", false}, state, channels, box.options);
  std::string text = "Esta versión no publica un programa para Linux x86-64 (linux_x86_64_url); esta copia no se puede actualizar sola";
  auto sent = drain();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(log_text(sent[0]), "Warning: " + text);
  EXPECT_FALSE(state->applying_update);
  // A Windows file under the Linux address is refused by its format, even with its right digest.
  state->applying_update = true;
  // The first run's events are already drained, so expect_failure sees this run alone. It got past
  // the address check, so the start line is back and the failure is logged as an error.
  run_update_download(UpdateInfo{"1.3.0", fake.origin() + "/v/setup.exe", digest_of(windows_program), "", false}, state,
                      channels, box.options);
  expect_failure("La actualización descargada no es un programa de Linux x86-64 (es un programa de Windows); no se ha reemplazado nada");
  EXPECT_TRUE(box.handovers.empty());
}

TEST_F(RuntimeDownloadTest, TheRuntimeSeamRunsTheTaskInTheBackground) {
  auto services = with_updater(RuntimeServices{}, state, channels, box.options);
  ASSERT_TRUE(services.start_update_check);
  ASSERT_TRUE(services.start_update_download);
  fake.script("GET", "/v/setup.exe", {{.status = 404, .body = "no"}});
  // Returns while the task is still running, and the 404 is reported later through the channel.
  services.start_update_download(UpdateInfo{"1.3.0", fake.origin() + "/v/setup.exe", "ab", "", false});
  // Waits up to 200 rounds of 50 ms, 10 seconds. The drain follows at once, so the test relies on
  // the task sending its error events before it clears the flag.
  for (int i = 0; i < 200 && state->applying_update; ++i) std::this_thread::sleep_for(50ms);
  expect_failure("404 Not Found");
}

}  // namespace
}  // namespace tekura
