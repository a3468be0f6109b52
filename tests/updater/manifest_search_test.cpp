// Finding the manifest over loopback HTTP and in local files, the window's check and the periodic one.
#include <gtest/gtest.h>

#include <thread>

#include "build_settings.hpp"
#include "support/fake_backend.hpp"
#include "updater/manifest.hpp"
#include "updater/update_check.hpp"
#include "updater_support.hpp"

namespace tekura {
namespace {

using testing::FakeBackend;
using testing::UpdaterSandbox;
using testing::write_bytes;
using namespace std::chrono_literals;

class ManifestSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box.options.sources.public_download_url = fake.origin() + "/pub";
    box.options.sources.update_storage_url = fake.origin() + "/st";
    box.options.sources.loopback_manifest_urls = {fake.origin() + "/lo/api/v1/update/latest.json"};
    box.set_backend_url(fake.origin());
  }
  void serve(const std::string& path, const std::string& body) { fake.put_file(path, body, "application/json"); }
  HttpClient client() { return *HttpClient::create(); }

  FakeBackend fake;
  UpdaterSandbox box;
};

TEST_F(ManifestSearchTest, EveryAddressIsAskedAndTheHighestVersionWins) {
  serve("/pub/downloads/latest.json", R"({"version":"1.2.7","notes":"publico"})");
  serve("/st/storage/v1/object/public/downloads/latest.json", R"({"version":"","notes":"vacio"})");
  serve("/api/v1/update/latest.json", R"({"version":"1.3.0","notes":"backend"})");
  serve("/api/agent/version", "no es json");
  serve("/lo/api/v1/update/latest.json", R"({"version":"v1.3.0","notes":"loopback igual"})");
  auto found = find_update_manifest(client(), box.options);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.3.0");
  EXPECT_EQ(found->notes, "backend");  // of equal versions the first one found stays

  auto lines = fake.request_lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /pub/downloads/latest.json",
                                             "GET /st/storage/v1/object/public/downloads/latest.json",
                                             "GET /api/v1/update/latest.json", "GET /api/update/latest.json",
                                             "GET /api/agent/version", "GET /v1/update/latest.json",
                                             "GET /lo/api/v1/update/latest.json"}));
}

TEST_F(ManifestSearchTest, AHigherVersionLaterInTheListReplacesAnEarlierOne) {
  serve("/pub/downloads/latest.json", R"({"version":"1.2.7"})");
  serve("/lo/api/v1/update/latest.json", R"({"version":"1.3.0"})");
  auto found = find_update_manifest(client(), box.options);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.3.0");
}

TEST_F(ManifestSearchTest, LocalFilesOnlyWhenNoAddressAnswers) {
  write_bytes(box.options.working_dir / "downloads" / "latest.json", R"({"version":""})");
  write_bytes(box.options.working_dir / "backend" / "downloads" / "latest.json", "\xff\xfe{}");
  write_bytes(box.options.working_dir / "latest.json", R"({"version":"1.4.0","notes":"local"})");
  write_bytes(box.exe().parent_path() / "latest.json", R"({"version":"9.0.0"})");
  auto local = find_update_manifest(client(), box.options);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->version, "1.4.0");  // the first usable file, not the highest

  serve("/pub/downloads/latest.json", R"({"version":"1.2.0"})");
  auto remote = find_update_manifest(client(), box.options);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->version, "1.2.0");

  std::filesystem::remove(box.options.working_dir / "latest.json");
  std::filesystem::remove(box.exe().parent_path() / "latest.json");
  fake.reset();
  EXPECT_FALSE(find_update_manifest(client(), box.options));
}

TEST_F(ManifestSearchTest, CheckAppUpdateAnswersTheFiveKeysAndRemembersTheDigest) {
  auto none = check_app_update(box.options);
  ASSERT_TRUE(none);
  const std::string current(build::app_version);
  EXPECT_EQ(none->dump(), json({{"update_available", false}, {"current_version", current}, {"latest_version", current},
                                {"notes", ""}, {"download_url", ""}})
                              .dump());

  serve("/pub/downloads/latest.json",
        R"({"version":"1.2.6","notes":"igual","download_url":"https://d/setup.exe","portable_url":"https://d/p.exe","sha256":"ab12"})");
  auto same = check_app_update(box.options);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->dump(), json({{"update_available", false}, {"current_version", current}, {"latest_version", "1.2.6"},
                                {"notes", "igual"}, {"download_url", "https://d/p.exe"}})
                              .dump());
  EXPECT_EQ(box.options.updater_state->digest_for("https://d/p.exe"), "ab12");
  EXPECT_FALSE(box.options.updater_state->digest_for("https://d/setup.exe"));

  fake.reset();
  serve("/pub/downloads/latest.json", R"({"version":"1.3.0","download_url":"https://d/setup.exe"})");
  auto newer = check_app_update(box.options);
  ASSERT_TRUE(newer);
  EXPECT_EQ((*newer)["update_available"], true);
  EXPECT_EQ((*newer)["download_url"], "https://d/setup.exe");
}

TEST_F(ManifestSearchTest, PeriodicCheckStoresAndAnnouncesANewerVersion) {
  auto state = std::make_shared<SharedState>();
  auto channels = std::make_shared<Channels>();
  auto events = channels->take_events_rx();
  box.options.timings.first_check = 0ms;
  box.options.timings.check_period = 50ms;
  serve("/pub/downloads/latest.json", R"({"version":"1.2.6"})");
  auto backend = *build_backend_client(fake.origin());
  {
    std::jthread check([&](std::stop_token stop) { run_update_check(backend, state, channels, box.options, stop); });
    // A manifest of the same version changes nothing; once a newer one appears it is offered.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(state->pending_update());
    EXPECT_FALSE(events.try_recv());
    serve("/pub/downloads/latest.json",
          R"({"version":"1.3.0","notes":"n","portable_url":"https://d/p.exe","sha256":"cd","mandatory":true})");
    auto event = events.recv_for(20s);
    ASSERT_TRUE(event);
    auto* available = std::get_if<UpdateAvailableEvent>(&*event);
    ASSERT_TRUE(available);
    UpdateInfo expected{"1.3.0", "https://d/p.exe", "cd", "n", true};
    EXPECT_EQ(available->info, expected);
    EXPECT_EQ(state->pending_update(), expected);
  }  // the stop request ends the loop
}

}  // namespace
}  // namespace tekura
