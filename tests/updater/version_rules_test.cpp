// Pure rules of the updater: versions, install kind, offered address, manifest reading, address
// lists and the swap scripts' text.
#include <gtest/gtest.h>

// Designated initialisers of the manifest leave the optional keys out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "updater/leftovers.hpp"
#include "updater/apply.hpp"
#include "updater/download.hpp"
#include "updater/manifest.hpp"
#include "updater_support.hpp"

namespace tekura {
namespace {

using testing::UpdaterSandbox;
using testing::write_bytes;

TEST(IsNewerVersion, ComparesNumberByNumber) {
  struct Case {
    const char* current;
    const char* candidate;
    bool newer;
  } cases[] = {
      {"1.2.6", "v1.3", true},          {"1.9.9", "1.10.0", true},     {"1.2.6", "1.2.6-beta", false},
      {"1.2", "1.2.0", false},          {"1.2.0", "1.2", false},       {"1.2.6", "V1.3.0", false},
      {"1.2.6", "vv1.2.7", true},       {"1.2.6", "1.2.6.1", true},    {"1.2.6", "1.2.5", false},
      {"1.2.6", "+2", true},            {"1.2.6", "1.x.9", false},     {"0.0.0", "99999999999", false},
      {"1.2.6", "", false},             {"", "0.0.1", true},           {"1.2.6", "1.2.7-rc.1", true},
      {"1.2.6", "4294967295", true},    {"1.2.6", "1..7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.current, c.candidate), c.newer) << c.current << " vs " << c.candidate;
}

TEST(IsPortableInstall, NameThenUninstallerThenInstallFolders) {
  testing::TempFolder folder;
  write_bytes(folder.path() / "installed" / "unins000.exe", "x");
  write_bytes(folder.path() / "installed2" / "Uninstall Tekura Printer.exe", "x");
  struct Case {
    std::filesystem::path path;
    bool portable;
  } cases[] = {
      {"C:\\Program Files\\Tekura\\Tekura Printer Portable.exe", true},
      {"C:\\Program Files\\Tekura\\Tekura_Printer.exe", false},
      {"C:\\Users\\ana\\AppData\\Local\\Programs\\Tekura\\Tekura_Printer.exe", false},
      {"C:\\Users\\ana\\AppData\\Local\\TeKura\\Tekura_Printer.exe", false},
      {"C:\\Users\\ana\\Desktop\\Tekura\\Tekura_Printer.exe", true},
      {"/opt/program files/tekura/tekura", false},
      {folder.path() / "installed" / "Tekura_Printer.exe", false},
      {folder.path() / "installed2" / "Tekura_Printer.exe", false},
      {folder.path() / "installed" / "TEKURA-PORTABLE.exe", true},
      {folder.path() / "Tekura_Printer.exe", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_portable_install(c.path), c.portable) << c.path;
}

TEST(ChooseDownloadUrl, PortableCopiesPreferTheBareExecutable) {
  UpdateManifest m{.version = "1.3.0", .download_url = "https://d/setup.exe", .portable_url = "https://d/portable.exe"};
  EXPECT_EQ(choose_download_url(m, "/apps/Tekura_Printer.exe"), "https://d/portable.exe");
  EXPECT_EQ(choose_download_url(m, "C:\\Program Files\\Tekura\\Tekura_Printer.exe"), "https://d/setup.exe");
  m.portable_url = " \t";
  EXPECT_EQ(choose_download_url(m, "/apps/Tekura_Printer.exe"), "https://d/setup.exe");
  m.download_url.reset();
  EXPECT_EQ(choose_download_url(m, "/apps/Tekura_Printer.exe"), "");
}

TEST(ParseUpdateManifest, RequiresATextVersionAndTypedOptionalKeys) {
  auto full = parse_update_manifest(
      R"({"version":"v1.3.0","notes":"Mejoras","download_url":"https://d/s.exe","portable_url":null,)"
      R"("pub_date":"2025-01-02","sha256":"AB","mandatory":true,"extra":[1]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (UpdateManifest{.version = "v1.3.0", .notes = "Mejoras", .download_url = "https://d/s.exe",
                                   .pub_date = "2025-01-02", .sha256 = "AB", .mandatory = true}));
  auto info = update_info_from(*full, "/apps/Tekura_Printer.exe");
  EXPECT_EQ(info, (UpdateInfo{"v1.3.0", "https://d/s.exe", "AB", "Mejoras", true}));
  EXPECT_EQ(update_info_from(UpdateManifest{.version = "2"}, ""), (UpdateInfo{"2", "", "", "", false}));

  for (const char* bad : {"", "[]", "\"1.3\"", "{}", R"({"version":13})", R"({"version":null})",
                          R"({"version":"1","notes":5})", R"({"version":"1","mandatory":"yes"})",
                          "{\"version\":\"1\""})
    EXPECT_FALSE(parse_update_manifest(bad)) << bad;
  // A repeated key counts once, with its last value; a repeated unknown one changes nothing.
  EXPECT_EQ(parse_update_manifest(R"({"version":"1","version":"2","x":1,"x":2})"), (UpdateManifest{.version = "2"}));
  ASSERT_TRUE(parse_update_manifest(R"({"version":""})"));  // read, then skipped by whoever looks for one
}

TEST(ManifestAddresses, FollowTheConfigurationAndTheBuildSettings) {
  UpdateSources s{"https://dl", "https://st", "https://db", "https://be/api", true, {"http://lo:1/m", "http://lo:2/m"}, {}};
  Config c;
  EXPECT_EQ(manifest_addresses(c, s),
            (std::vector<std::string>{"https://dl/downloads/latest.json",
                                      "https://st/storage/v1/object/public/downloads/latest.json",
                                      "https://db/storage/v1/object/public/downloads/latest.json",
                                      "https://be/api/v1/update/latest.json", "http://lo:1/m", "http://lo:2/m"}));
  c.supabase_url = "https://mine//";
  c.backend_url = "  https://shop.example/ ";
  auto with_base = manifest_addresses(c, s);
  ASSERT_EQ(with_base.size(), 11u);
  EXPECT_EQ(with_base[2], "https://mine/storage/v1/object/public/downloads/latest.json");
  EXPECT_EQ(std::vector<std::string>(with_base.begin() + 4, with_base.begin() + 8),
            (std::vector<std::string>{"https://shop.example/api/v1/update/latest.json",
                                      "https://shop.example/api/update/latest.json", "https://shop.example/api/agent/version",
                                      "https://shop.example/v1/update/latest.json"}));
  c.backend_url = "https://shop.example/api/";
  s.keep_loopback_urls = false;
  auto under_api = manifest_addresses(c, s);
  ASSERT_EQ(under_api.size(), 8u);  // the loopback rows are gone without the build setting
  EXPECT_EQ(std::vector<std::string>(under_api.begin() + 4, under_api.begin() + 7),
            (std::vector<std::string>{"https://shop.example/api/v1/update/latest.json",
                                      "https://shop.example/api/update/latest.json", "https://shop.example/api/agent/version"}));
  EXPECT_EQ(under_api.back(), "https://be/api/v1/update/latest.json");
}

TEST(DownloadAddresses, GivenAddressThenTheFallbacksInOrder) {
  UpdateSources s{"https://dl", "https://st", "https://db", "https://be/api", true, {}, {"http://lo:3001", "http://lh:3001"}};
  EXPECT_EQ(download_addresses(" https://x/a.exe", " https://shop/api/api/ ", "Tekura_Printer.exe", s),
            (std::vector<std::string>{" https://x/a.exe", "https://dl/downloads/Tekura_Printer.exe",
                                      "https://shop/downloads/Tekura_Printer.exe", "http://lo:3001/downloads/Tekura_Printer.exe",
                                      "http://lh:3001/downloads/Tekura_Printer.exe", "https://be/downloads/Tekura_Printer.exe",
                                      "https://db/storage/v1/object/public/downloads/Tekura_Printer.exe"}));
  s.keep_loopback_urls = false;
  EXPECT_EQ(download_addresses("u", "", "F", s).size(), 4u);
}

TEST(UpdateTarget, PortableBesideTheExecutableInstalledInTheTemporaryFolder) {
  UpdaterSandbox box;
  auto portable = update_target(box.exe(), "/tmp/t");
  EXPECT_EQ(portable.kind, InstallKind::Portable);
  EXPECT_EQ(portable.file, box.folder.path() / "app" / "Tekura_Printer.exe.new");
  EXPECT_EQ(portable.file, new_executable_path(box.exe()));
  EXPECT_EQ(portable.update_file_name, "Tekura_Printer.exe");
  EXPECT_EQ(swap_old_path(box.exe()), old_executable_path(box.exe()));
  write_bytes(box.folder.path() / "app" / "uninstall.exe", "x");
  auto installed = update_target(box.exe(), "/tmp/t");
  EXPECT_EQ(installed.kind, InstallKind::Installed);
  EXPECT_EQ(installed.file, std::filesystem::path("/tmp/t/TeKura_Update_Setup.exe"));
  EXPECT_EQ(installed.update_file_name, "Tekura_Printer_Setup.exe");
}

TEST(WindowsSwapScript, TheBatchTextWithCrLfLineEnds) {
  auto text = windows_swap_script("C:\\Apps\\Tekura_Printer.exe.old", "C:\\Apps\\Tekura_Printer.exe",
                                  "C:\\Apps\\Tekura_Printer.exe.new");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "@echo off\r\n"
            ":retry\r\n"
            "timeout /t 1 /nobreak >nul\r\n"
            "if exist \"C:\\Apps\\Tekura_Printer.exe.old\" del /f /q \"C:\\Apps\\Tekura_Printer.exe.old\"\r\n"
            "move /y \"C:\\Apps\\Tekura_Printer.exe\" \"C:\\Apps\\Tekura_Printer.exe.old\" >nul 2>&1\r\n"
            "if exist \"C:\\Apps\\Tekura_Printer.exe\" goto retry\r\n"
            "move /y \"C:\\Apps\\Tekura_Printer.exe.new\" \"C:\\Apps\\Tekura_Printer.exe\" >nul 2>&1\r\n"
            "start \"\" \"C:\\Apps\\Tekura_Printer.exe\"\r\n"
            "if exist \"C:\\Apps\\Tekura_Printer.exe.old\" del /f /q \"C:\\Apps\\Tekura_Printer.exe.old\"\r\n"
            "del \"%~f0\"\r\n");
  // Inside quotes "&" and "^" are literal for cmd; "%" would expand, so it is doubled.
  auto odd = windows_swap_script("C:\\A & B\\x.old", "C:\\100%PATH%\\x.exe", "C:\\^y\\x.new");
  ASSERT_TRUE(odd);
  EXPECT_NE(odd->find("move /y \"C:\\100%%PATH%%\\x.exe\" \"C:\\A & B\\x.old\""), std::string::npos);
  // Paths with accents travel in the environment, which cmd reads as Unicode; ASCII ones keep the text.
  auto accented = windows_swap_batch("C:\\Users\\Señal\\x.old", "C:\\Users\\Señal\\x.exe", "C:\\Users\\Señal\\x.new");
  ASSERT_TRUE(accented);
  EXPECT_EQ(accented->text.find("Señal"), std::string::npos);
  EXPECT_NE(accented->text.find("move /y \"%TEKURA_SWAP_EXE%\" \"%TEKURA_SWAP_OLD%\" >nul 2>&1\r\n"), std::string::npos);
  using Variables = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(accented->environment, (Variables{{"TEKURA_SWAP_OLD", "C:\\Users\\Señal\\x.old"},
                                              {"TEKURA_SWAP_EXE", "C:\\Users\\Señal\\x.exe"},
                                              {"TEKURA_SWAP_NEW", "C:\\Users\\Señal\\x.new"}}));
  auto plain = windows_swap_batch("C:\\Apps\\x.old", "C:\\Apps\\x.exe", "C:\\Apps\\x.new");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->environment.empty());
  EXPECT_EQ(plain->text, *windows_swap_script("C:\\Apps\\x.old", "C:\\Apps\\x.exe", "C:\\Apps\\x.new"));
  EXPECT_FALSE(windows_swap_batch("C:\\ñ\\a\"b", "C:\\x.exe", "C:\\x.new"));
  for (const char* bad : {"C:\\a\"&calc&\"\\x.exe", "C:\\a\r\ncalc\\x.exe"})
    EXPECT_FALSE(windows_swap_script("C:\\o", bad, "C:\\n")) << bad;
}

TEST(PosixSwapScript, EveryPathIsOneQuotedWord) {
  std::string script = posix_swap_script("/a/it's $(touch x).old", "/a/`id`; rm -rf ~\n.exe", "/a/\"n\".new");
  EXPECT_NE(script.find("old='/a/it'\\''s $(touch x).old'\n"), std::string::npos);
  EXPECT_NE(script.find("exe='/a/`id`; rm -rf ~\n.exe'\n"), std::string::npos);
  EXPECT_NE(script.find("new='/a/\"n\".new'\n"), std::string::npos);
}

}  // namespace
}  // namespace tekura
