// Finding the manifest over loopback HTTP and in local files, the window's check and the periodic one.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "build_settings.hpp"
#include "support/fake_backend.hpp"
#include "updater/download.hpp"
#include "updater/manifest.hpp"
#include "updater/update_check.hpp"
#include "updater/update_outcome.hpp"
#include "updater_support.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::UpdaterSandbox;
using testing::signature_of;
using testing::write_bytes;
using namespace std::chrono_literals;

// The diagnostic log's lines while it lives.
class LogCapture {
 public:
  // Swaps the process-wide default logger for one that keeps the last 200 lines in memory. The old
  // logger is saved in the initialiser list, before the body replaces it. The pattern leaves only
  // the message and its line end, and lines below info level are dropped.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200)), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  // The default logger is global, so without this later tests would go on writing into this
  // buffer.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// One server plays all the sources, told apart by path: /pub for the public downloads, /st for the
// storage, /lo for the loopback address and no prefix for the backend. A path with no file stands
// for a source without a manifest.
class ManifestSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.options.sources.public_download_url = fake.origin() + "/pub";
    box.options.sources.update_storage_url = fake.origin() + "/st";
    box.options.sources.loopback_manifest_urls = {fake.origin() + "/lo/api/v1/update/latest.json"};
    box.set_backend_url(fake.origin());
  }
  // A manifest with its detached signature beside it, as a release publishes both.
  void serve(const std::string& path, const std::string& body, const std::string& key = "release") {
    serve_unsigned(path, body);
    // The signature covers exactly the bytes in body, so both must come from the same string.
    fake.put_file(path + ".sig", signature_of(body, key), "text/plain");
  }
  void serve_unsigned(const std::string& path, const std::string& body) { fake.put_file(path, body, "application/json"); }
  void write_signed(const std::filesystem::path& file, const std::string& body) {
    write_bytes(file, body);
    // The ending is added to the full name, giving latest.json.sig; replacing the extension would
    // give latest.sig.
    write_bytes(file.string() + ".sig", signature_of(body));
  }
  HttpClient client() { return *HttpClient::create(); }

  FakeBackend fake;
  UpdaterSandbox box;
};

TEST_F(ManifestSearchTest, EveryAddressIsAskedAndTheHighestVersionWins) {
  serve("/pub/downloads/latest.json", R"({"version":"1.2.7","notes":"publico"})");
  serve("/st/storage/v1/object/public/downloads/latest.json", R"({"version":"","notes":"vacio"})");
  serve("/api/v1/update/latest.json", R"({"version":"1.3.0","notes":"backend"})");
  // An answer that doesn't parse is passed over and must not end the search: the loopback address
  // after it is still asked.
  serve("/api/agent/version", "no es json");
  serve("/lo/api/v1/update/latest.json", R"({"version":"v1.3.0","notes":"loopback igual"})");
  auto found = find_update_manifest(client(), box.options);
  ASSERT_TRUE(found);
  // The loopback manifest says "v1.3.0", which compares equal to 1.3.0, so it does not replace the
  // backend's.
  EXPECT_EQ(found->version, "1.3.0");
  EXPECT_EQ(found->notes, "backend");  // of equal versions the first one found stays

  auto lines = fake.request_lines();
  // A signature is asked for only beside something that reads as a manifest.
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /pub/downloads/latest.json", "GET /pub/downloads/latest.json.sig",
                                             "GET /st/storage/v1/object/public/downloads/latest.json",
                                             "GET /api/v1/update/latest.json", "GET /api/v1/update/latest.json.sig",
                                             "GET /api/update/latest.json", "GET /api/agent/version",
                                             "GET /v1/update/latest.json", "GET /lo/api/v1/update/latest.json",
                                             "GET /lo/api/v1/update/latest.json.sig"}));
}

TEST_F(ManifestSearchTest, OnlyAManifestSignedByATrustedKeyOverItsExactBytesIsUsed) {
  // The version is far above the installed one and the content is the same in all cases, so the
  // signature alone decides whether it is used.
  const std::string manifest = R"({"version":"9.9.9","linux_x86_64_url":"http://127.0.0.1:9/x","linux_x86_64_sha256":"ab"})";
  struct Case {
    const char* name;
    std::function<void()> publish;
    bool used;
  } cases[] = {
      {"no signature", [&] { serve_unsigned("/api/v1/update/latest.json", manifest); }, false},
      {"signed by a key the build does not trust", [&] { serve("/api/v1/update/latest.json", manifest, "stranger"); }, false},
      {"signature of other bytes",
       [&] {
         // The added space leaves the JSON's meaning unchanged but not its bytes, so a check made
         // on the parsed content instead of the raw body would wrongly pass here.
         serve_unsigned("/api/v1/update/latest.json", manifest + " ");
         fake.put_file("/api/v1/update/latest.json.sig", signature_of(manifest), "text/plain");
       },
       false},
      {"signature that is not base64",
       [&] {
         serve_unsigned("/api/v1/update/latest.json", manifest);
         fake.put_file("/api/v1/update/latest.json.sig", "no es base64", "text/plain");
       },
       false},
      {"signed by the release key", [&] { serve("/api/v1/update/latest.json", manifest); }, true},
      {"signed by the rotated key", [&] { serve("/api/v1/update/latest.json", manifest, "rotated"); }, true},
      {"two signatures, the second by a trusted key",
       [&] {
         serve_unsigned("/api/v1/update/latest.json", manifest);
         // A signature file can carry several signatures, as during a change of keys; one by a
         // trusted key is enough, wherever it stands.
         fake.put_file("/api/v1/update/latest.json.sig", signature_of(manifest, std::vector<std::string>{"stranger", "rotated"}), "text/plain");
       },
       true},
      {"two signatures, neither trusted",
       [&] {
         serve_unsigned("/api/v1/update/latest.json", manifest);
         fake.put_file("/api/v1/update/latest.json.sig", signature_of(manifest, std::vector<std::string>{"stranger", "stranger"}), "text/plain");
       },
       false},
  };
  for (const auto& c : cases) {
    // Clears the previous case's files first, so an old signature can't lie beside the new
    // manifest.
    fake.reset();
    c.publish();
    // Created inside the loop, so the lines counted below belong to this case alone.
    LogCapture log;
    auto found = find_update_manifest(client(), box.options);
    EXPECT_EQ(found.has_value(), c.used) << c.name;
    // Exactly one line is expected, compared with its line end because the captured lines keep it.
    bool refused_line = std::ranges::count(log.lines(), "Manifiesto de actualización sin firma válida en " + fake.origin() +
                                                            "/api/v1/update/latest.json\n") == 1;
    // Checked both ways: a refused manifest leaves its line, and an accepted one must not.
    EXPECT_EQ(refused_line, !c.used) << c.name;
  }
}

TEST_F(ManifestSearchTest, AHigherVersionLaterInTheListReplacesAnEarlierOne) {
  // The public address comes first in the search and the loopback one last, so stopping at the
  // first hit would give 1.2.7.
  serve("/pub/downloads/latest.json", R"({"version":"1.2.7"})");
  serve("/lo/api/v1/update/latest.json", R"({"version":"1.3.0"})");
  auto found = find_update_manifest(client(), box.options);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.3.0");
}

TEST_F(ManifestSearchTest, LocalFilesOnlyWhenNoAddressAnswers) {
  // These first two files carry valid signatures but are unusable, one for its empty version and
  // one because it isn't JSON. Both must be skipped without ending the search.
  write_signed(box.options.working_dir / "downloads" / "latest.json", R"({"version":""})");
  write_signed(box.options.working_dir / "backend" / "downloads" / "latest.json", "\xff\xfe{}");
  // Another local user's manifest in a shared parent folder: unsigned, never used.
  write_bytes(box.options.working_dir / ".." / "backend" / "downloads" / "latest.json", R"({"version":"9.9.9"})");
  write_signed(box.options.working_dir / "latest.json", R"({"version":"1.4.0","notes":"local"})");
  // Comes later in the search than the working folder's file. Addresses are compared by version,
  // but among local files the order decides, so 9.0.0 loses to 1.4.0.
  write_signed(box.exe().parent_path() / "latest.json", R"({"version":"9.0.0"})");
  auto local = find_update_manifest(client(), box.options);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->version, "1.4.0");  // the first usable file, not the highest

  // A release build does not look at local folders at all.
  box.options.sources.allow_local_files = false;
  EXPECT_FALSE(find_update_manifest(client(), box.options));
  box.options.sources.allow_local_files = true;

  // Lower than the local 1.4.0 and still chosen: once an address gives a usable manifest, the
  // local files don't count.
  serve("/pub/downloads/latest.json", R"({"version":"1.2.0"})");
  auto remote = find_update_manifest(client(), box.options);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->version, "1.2.0");

  // With the two usable files gone, the empty, the unreadable and the unsigned one remain, and
  // together they must give nothing.
  std::filesystem::remove(box.options.working_dir / "latest.json");
  std::filesystem::remove(box.exe().parent_path() / "latest.json");
  fake.reset();
  EXPECT_FALSE(find_update_manifest(client(), box.options));
}

TEST_F(ManifestSearchTest, CheckAppUpdateAnswersTheFiveKeysAndRemembersTheDigest) {
  box.options.system = UpdateSystem::Windows;
  // With no manifest anywhere the check still succeeds and reports the installed version as the
  // latest.
  auto none = check_app_update(box.options);
  ASSERT_TRUE(none);
  // The manifests and messages below write 1.2.6 out, so they hold only while build::app_version
  // is that version and must change along with it.
  const std::string current(build::app_version);
  EXPECT_EQ(none->dump(), json({{"update_available", false}, {"current_version", current}, {"latest_version", current},
                                {"notes", ""}, {"download_url", ""}})
                              .dump());

  serve("/pub/downloads/latest.json",
        R"({"version":"1.2.6","notes":"igual","download_url":"https://d/setup.exe","portable_url":"https://d/p.exe","sha256":"ab12",)"
        R"("portable_sha256":"cd34"})");
  auto same = check_app_update(box.options);
  ASSERT_TRUE(same);
  // No uninstaller lies beside the executable here, so this copy gets portable_url and its own
  // digest instead of the installer's.
  EXPECT_EQ(same->dump(), json({{"update_available", false}, {"current_version", current}, {"latest_version", "1.2.6"},
                                {"notes", "igual"}, {"download_url", "https://d/p.exe"}})
                              .dump());
  EXPECT_EQ(box.options.updater_state->digest_for("https://d/p.exe"), "cd34");  // the bare program's own digest
  // Just the chosen address is remembered, so the installer's digest can't be used for this copy.
  EXPECT_FALSE(box.options.updater_state->digest_for("https://d/setup.exe"));
  // The address comes with the answer, but the same version is never installed from it.
  SharedState state;
  // The digest for this address is known from the check above, so the refusal rests on the version
  // alone.
  auto same_again = download_and_apply_update("https://d/p.exe", state, box.options, {});
  ASSERT_FALSE(same_again);
  EXPECT_EQ(same_again.error().message, "La versión 1.2.6 no es más nueva que la instalada (1.2.6) o ya falló aquí; no se actualiza");
  EXPECT_TRUE(box.handovers.empty());

  fake.reset();
  // Without a portable_url the address falls back to download_url, paired with sha256.
  serve("/pub/downloads/latest.json", R"({"version":"1.3.0","download_url":"https://d/setup.exe","sha256":"ef56"})");
  auto newer = check_app_update(box.options);
  ASSERT_TRUE(newer);
  EXPECT_EQ((*newer)["update_available"], true);
  EXPECT_EQ((*newer)["download_url"], "https://d/setup.exe");

  // A version that was rolled back here is not offered again (written as "v1.3" or "1.3.0").
  write_bytes(update_rolled_back_file(box.options.storage.paths), R"({"version":"v1.3","agent_running":false})");
  // Taking the report removes the news but not the refusal: the check that follows still treats
  // 1.3.0 as rejected. A missing part counts as 0, so "v1.3" and "1.3.0" are the same version.
  EXPECT_EQ(take_rolled_back_update(box.options.storage.paths), "v1.3");
  EXPECT_FALSE(take_rolled_back_update(box.options.storage.paths));  // told once
  auto rejected = check_app_update(box.options);
  ASSERT_TRUE(rejected);
  EXPECT_EQ((*rejected)["update_available"], false);
  // The version is still shown as the latest; it is just not offered.
  EXPECT_EQ((*rejected)["latest_version"], "1.3.0");
  // Its digest is known, so only the rolled-back check stands between the panel and installing it.
  EXPECT_EQ(box.options.updater_state->digest_for("https://d/setup.exe"), "ef56");
  auto again = download_and_apply_update("https://d/setup.exe", state, box.options, {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "La versión 1.3.0 no es más nueva que la instalada (1.2.6) o ya falló aquí; no se actualiza");
  EXPECT_TRUE(box.handovers.empty());
}

TEST_F(ManifestSearchTest, PeriodicCheckStoresAndAnnouncesANewerVersion) {
  auto state = std::make_shared<SharedState>();
  auto channels = std::make_shared<Channels>();
  auto events = channels->take_events_rx();
  // The first check comes at once and the next ones every 50 ms, so the 200 ms wait below leaves
  // time for several.
  box.options.timings.first_check = 0ms;
  box.options.timings.check_period = 50ms;
  box.options.system = UpdateSystem::Windows;
  serve("/pub/downloads/latest.json", R"({"version":"1.2.6"})");
  auto backend = *build_backend_client(fake.origin());
  {
    // Leaving the block asks the thread to stop and joins it, also when an ASSERT returns early.
    // State, channels and backend are declared outside, so they outlive the loop that uses them.
    std::jthread check([&](std::stop_token stop) { run_update_check(backend, state, channels, box.options, stop); });
    // A manifest of the same version changes nothing; once a newer one appears it is offered.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(state->pending_update());
    EXPECT_FALSE(events.try_recv());
    // The body and its signature are put up one after the other while the loop runs. A check that
    // falls in between finds a signature of other bytes, refuses the manifest, and a later round
    // picks it up.
    serve("/pub/downloads/latest.json",
          R"({"version":"1.3.0","notes":"n","portable_url":"https://d/p.exe","portable_sha256":"cd","mandatory":true})");
    // The 20 seconds are an upper limit for slow machines; the wait ends as soon as the event
    // arrives.
    auto event = events.recv_for(20s);
    ASSERT_TRUE(event);
    auto* available = std::get_if<UpdateAvailableEvent>(&*event);
    ASSERT_TRUE(available);
    UpdateInfo expected{"1.3.0", "https://d/p.exe", "cd", "n", true};
    EXPECT_EQ(available->info, expected);
    // The same update must be both announced and stored, since the download command can take its
    // digest from the pending update.
    EXPECT_EQ(state->pending_update(), expected);
  }  // the stop request ends the loop
}

// A newer version that brings nothing this copy can run (only Windows files, for a Linux copy) is
// not announced to it: the panel would offer an update whose download can only fail.
TEST_F(ManifestSearchTest, AVersionWithNothingForThisCopyIsNotAnnouncedToIt) {
  box.options.system = UpdateSystem::Linux;
  serve("/pub/downloads/latest.json",
        R"({"version":"1.3.0","download_url":"https://d/setup.exe","sha256":"ab","portable_url":"https://d/p.exe","portable_sha256":"cd"})");
  auto answer = check_app_update(box.options);
  ASSERT_TRUE(answer);
  // No update is offered, yet the newer version is still named as the latest.
  EXPECT_EQ((*answer)["update_available"], false);
  EXPECT_EQ((*answer)["latest_version"], "1.3.0");
  SharedState state;
  Channels channels;
  auto backend = *build_backend_client(fake.origin());
  EXPECT_FALSE(check_for_update_once(backend.http, state, channels, box.options));
  EXPECT_FALSE(state.pending_update());

  fake.reset();
  // The same version with a Linux address and digest is now announced, so the file on offer makes
  // the difference and not the version number.
  serve("/pub/downloads/latest.json", R"({"version":"1.3.0","linux_x86_64_url":"https://d/tekura","linux_x86_64_sha256":"ef"})");
  EXPECT_TRUE(check_for_update_once(backend.http, state, channels, box.options));
}

}  // namespace
}  // namespace tekura
