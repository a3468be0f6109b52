// Pure rules of the updater: versions, install kind, offered file and its digest, manifest reading,
// address lists, the program format check and the swap scripts' text.
#include <gtest/gtest.h>

// Designated initialisers of the manifest leave the optional keys out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "updater/leftovers.hpp"
#include "updater/apply.hpp"
#include "updater/download.hpp"
#include "updater/manifest.hpp"
#include "updater/program_format.hpp"
#include "updater_support.hpp"

#include <fmt/format.h>

namespace tekura {
namespace {

using testing::UpdaterSandbox;
using testing::write_bytes;

TEST(IsNewerVersion, ComparesNumberByNumber) {
  // The odd spellings pin what happens to text that is not a clean number. Leading lower-case v's
  // are dropped, however many, but a capital V is not. A pre-release suffix does not make
  // 1.2.6-beta newer than 1.2.6. The largest 32-bit value, 4294967295, still counts, while
  // 99999999999 does not fit in 32 bits and is not even newer than 0.0.0.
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

// The checks have a precedence. "Portable" in the file name, in any case, wins even under Program
// Files or beside an uninstaller; next an uninstaller in the same folder means installed; then the
// known install folders do. Whatever is left is portable, the empty path included.
TEST(IsPortableInstall, NameThenUninstallerThenInstallFolders) {
  testing::TempFolder folder;
  // Only the uninstaller's name and place matter, so one byte of content is enough. The two
  // folders cover two naming styles, a numbered unins file and one that starts with "Uninstall".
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
  // The Windows paths are plain text here and need not exist. On a POSIX system
  // std::filesystem::path does not split at backslashes, so the rule has to cope with both
  // separators by itself.
  for (const auto& c : cases) EXPECT_EQ(is_portable_install(c.path), c.portable) << c.path;
}

// An address and its digest are chosen as a pair: a fallback to another file must bring that
// file's digest along, or a good download would fail its check.
TEST(ChooseUpdateFile, EachAddressWithTheDigestPublishedForIt) {
  // Each file has its own digest, so a mixed-up pair shows in the comparison.
  const UpdateManifest full{.version = "1.3.0", .download_url = "https://d/setup.exe", .portable_url = "https://d/portable.exe",
                            .sha256 = "5E7", .portable_sha256 = "9A1", .linux_x86_64_url = "https://d/tekura-linux",
                            .linux_x86_64_sha256 = "11F"};
  UpdateManifest old_style = full;  // written before the per-file digests: `sha256` is the installer's
  old_style.portable_sha256.reset();
  old_style.linux_x86_64_url.reset();
  old_style.linux_x86_64_sha256.reset();
  // An address of nothing but white space counts as absent. The portable copy then falls back to
  // the installer with digest 5E7, although 9A1 is still in the manifest.
  UpdateManifest blank_portable = full;
  blank_portable.portable_url = " \t";
  UpdateManifest blank_linux = full;
  blank_linux.linux_x86_64_url = " ";
  const UpdateManifest nothing{.version = "1.3.0"};
  using enum UpdateSystem;
  // The manifest is held by reference, so the manifests above must be named locals that outlive
  // the table; the expected file is an address followed by its digest.
  struct Case {
    const char* name;
    const UpdateManifest& manifest;
    UpdateSystem system;
    bool portable;
    UpdateFile file;
  } cases[] = {
      {"installed Windows copy", full, Windows, false, {"https://d/setup.exe", "5E7"}},
      {"portable Windows copy", full, Windows, true, {"https://d/portable.exe", "9A1"}},
      {"portable copy, blank portable address", blank_portable, Windows, true, {"https://d/setup.exe", "5E7"}},
      {"old manifest, installed copy", old_style, Windows, false, {"https://d/setup.exe", "5E7"}},
      // The installer's digest never stands in for the bare program's: no digest, no update.
      {"old manifest, portable copy", old_style, Windows, true, {"https://d/portable.exe", ""}},
      {"Linux copy", full, Linux, true, {"https://d/tekura-linux", "11F"}},
      {"Linux copy in an install-like folder", full, Linux, false, {"https://d/tekura-linux", "11F"}},
      // Never a Windows file on Linux: it would be swapped in as the agent and nothing would run.
      {"Linux copy, no Linux program", old_style, Linux, true, {"", ""}},
      {"Linux copy, blank Linux address", blank_linux, Linux, true, {"", ""}},
      {"nothing published", nothing, Windows, false, {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_update_file(c.manifest, c.system, c.portable), c.file) << c.name;
  // Here nobody says whether the copy is portable: it is worked out from the executable's path.
  // /apps matches no install folder and gets the portable file, Program Files gets the installer.
  EXPECT_EQ(choose_download_url(full, "/apps/Tekura_Printer.exe", Windows), "https://d/portable.exe");
  EXPECT_EQ(choose_download_url(full, "C:\\Program Files\\Tekura\\Tekura_Printer.exe", Windows), "https://d/setup.exe");
}

TEST(ParseUpdateManifest, RequiresATextVersionAndTypedOptionalKeys) {
  // An optional key set to null reads as if it were left out, and an unknown key such as "extra"
  // is ignored whatever its type.
  auto full = parse_update_manifest(
      R"({"version":"v1.3.0","notes":"Mejoras","download_url":"https://d/s.exe","portable_url":null,)"
      R"("pub_date":"2025-01-02","sha256":"AB","mandatory":true,"extra":[1],"portable_sha256":null,)"
      R"("linux_x86_64_url":"https://d/l","linux_x86_64_sha256":"CD"})");
  ASSERT_TRUE(full);
  // The whole structure is compared, so a null portable_url that came out as an empty string
  // instead of no value would fail here.
  EXPECT_EQ(*full, (UpdateManifest{.version = "v1.3.0", .notes = "Mejoras", .download_url = "https://d/s.exe",
                                   .pub_date = "2025-01-02", .sha256 = "AB", .mandatory = true,
                                   .linux_x86_64_url = "https://d/l", .linux_x86_64_sha256 = "CD"}));
  // The /apps path makes this a portable copy, but the manifest has no portable address, so the
  // installer's address and its digest AB are reported.
  auto info = update_info_from(*full, "/apps/Tekura_Printer.exe", UpdateSystem::Windows);
  EXPECT_EQ(info, (UpdateInfo{"v1.3.0", "https://d/s.exe", "AB", "Mejoras", true}));
  EXPECT_EQ(update_info_from(*full, "/apps/tekura-printer", UpdateSystem::Linux),
            (UpdateInfo{"v1.3.0", "https://d/l", "CD", "Mejoras", true}));
  // With only a version published, the missing address, digest and notes become empty strings and
  // mandatory becomes false, so the caller gets plain values instead of optionals.
  EXPECT_EQ(update_info_from(UpdateManifest{.version = "2"}, ""), (UpdateInfo{"2", "", "", "", false}));

  // Refused are empty input, JSON that is not an object, a version that is missing or not text, an
  // optional key of the wrong type, and an object cut before its closing brace. Null is accepted
  // for optional keys but not for the version.
  for (const char* bad : {"", "[]", "\"1.3\"", "{}", R"({"version":13})", R"({"version":null})",
                          R"({"version":"1","notes":5})", R"({"version":"1","mandatory":"yes"})", R"({"version":"1","linux_x86_64_sha256":1})",
                          "{\"version\":\"1\""})
    EXPECT_FALSE(parse_update_manifest(bad)) << bad;
  // A repeated key counts once, with its last value; a repeated unknown one changes nothing.
  EXPECT_EQ(parse_update_manifest(R"({"version":"1","version":"2","x":1,"x":2})"), (UpdateManifest{.version = "2"}));
  ASSERT_TRUE(parse_update_manifest(R"({"version":""})"));  // read, then skipped by whoever looks for one
}

TEST(ManifestAddresses, FollowTheConfigurationAndTheBuildSettings) {
  // Every source has its own host, so the expected lists show both which setting a row comes from
  // and its place in the order.
  UpdateSources s{"https://dl", "https://st", "https://db", "https://be/api", true, {"http://lo:1/m", "http://lo:2/m"}, {}, {}};
  Config c;
  EXPECT_EQ(manifest_addresses(c, s),
            (std::vector<std::string>{"https://dl/downloads/latest.json",
                                      "https://st/storage/v1/object/public/downloads/latest.json",
                                      "https://db/storage/v1/object/public/downloads/latest.json",
                                      "https://be/api/v1/update/latest.json", "http://lo:1/m", "http://lo:2/m"}));
  // Trailing slashes and surrounding spaces must go before a path is joined on, or the addresses
  // would contain "//" or a blank.
  c.supabase_url = "https://mine//";
  c.backend_url = "  https://shop.example/ ";
  auto with_base = manifest_addresses(c, s);
  // The 11 rows are the 6 from before, one more for supabase_url and four for backend_url. The
  // configured rows come before the built-in backend.
  ASSERT_EQ(with_base.size(), 11u);
  EXPECT_EQ(with_base[2], "https://mine/storage/v1/object/public/downloads/latest.json");
  // A base without /api may be the site root or the API itself, so it is tried with /api added
  // and, last, with /v1 directly under it.
  EXPECT_EQ(std::vector<std::string>(with_base.begin() + 4, with_base.begin() + 8),
            (std::vector<std::string>{"https://shop.example/api/v1/update/latest.json",
                                      "https://shop.example/api/update/latest.json", "https://shop.example/api/agent/version",
                                      "https://shop.example/v1/update/latest.json"}));
  // This base already ends in /api, which is not added twice, and the /v1 guess under the root
  // falls away. That leaves three backend rows: 11 less one, less the two loopback rows, is 8.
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
  UpdateSources s{"https://dl", "https://st", "https://db", "https://be/api", true, {}, {"http://lo:3001", "http://lh:3001"}, {}};
  EXPECT_EQ(download_addresses(" https://x/a.exe", " https://shop/api/api/ ", "Tekura_Printer.exe", s),
            (std::vector<std::string>{" https://x/a.exe", "https://dl/downloads/Tekura_Printer.exe",
                                      "https://shop/downloads/Tekura_Printer.exe", "http://lo:3001/downloads/Tekura_Printer.exe",
                                      "http://lh:3001/downloads/Tekura_Printer.exe", "https://be/downloads/Tekura_Printer.exe",
                                      "https://db/storage/v1/object/public/downloads/Tekura_Printer.exe"}));
  s.keep_loopback_urls = false;
  // An empty backend adds no row: of the seven above, the two loopback ones and the shop's are
  // gone, which leaves the given address, the public one, the built-in backend and the storage.
  EXPECT_EQ(download_addresses("u", "", "F", s).size(), 4u);
}

TEST(UpdateTarget, LinuxAlwaysSwapsWindowsSwapsOnlyAPortableCopy) {
  // The sandbox makes the app folder but no program file in it, so the kind is decided from the
  // path and what lies beside it.
  UpdaterSandbox box;
  auto linux_copy = update_target(box.exe(), UpdateSystem::Linux);
  EXPECT_EQ(linux_copy.kind, InstallKind::Portable);
  EXPECT_EQ(linux_copy.update_file_name, "Tekura_Printer_linux_x86_64");
  auto portable = update_target(box.exe(), UpdateSystem::Windows);
  EXPECT_EQ(portable.kind, InstallKind::Portable);
  EXPECT_EQ(portable.update_file_name, "Tekura_Printer.exe");
  // Two functions name the old program once it is set aside. They must agree, or one would look
  // for a file the other never made.
  EXPECT_EQ(swap_old_path(box.exe()), old_executable_path(box.exe()));
  // This must come after the portable checks: the same path changes from portable to installed
  // only because an uninstaller now lies beside it, so the folder is looked at on each call.
  write_bytes(box.folder.path() / "app" / "uninstall.exe", "x");
  auto installed = update_target(box.exe(), UpdateSystem::Windows);
  EXPECT_EQ(installed.kind, InstallKind::Installed);
  EXPECT_EQ(installed.file_name, "TeKura_Update_Setup.exe");
  EXPECT_EQ(installed.update_file_name, "Tekura_Printer_Setup.exe");
  // The uninstaller is still there, but on Linux it has no say.
  EXPECT_EQ(update_target(box.exe(), UpdateSystem::Linux).kind, InstallKind::Portable);
}

TEST(ProgramFormat, OnlyAnX8664ProgramOfThisSystemPasses) {
  std::string elf = testing::elf_program(200), pe = testing::pe_program(200);
  // Each copy differs from a good program in one header field, so a refusal can only come from
  // that field.
  std::string elf_arm = elf, elf_32 = elf, pe_i386 = pe, pe_far = pe, dos = pe;
  elf_arm[18] = static_cast<char>(0xB7);  // aarch64
  // Byte 4 of an ELF file is its class: 2 is 64-bit, 1 is 32-bit.
  elf_32[4] = 1;
  // The machine field follows the four-byte PE signature at 0x40 and is little-endian: 0x4C then
  // 0x01 is 0x014C, i386.
  pe_i386[0x44] = static_cast<char>(0x4C);
  pe_i386[0x45] = static_cast<char>(0x01);
  // The offset becomes 0xF0, which is 240, in a file of 200 bytes; a reader that did not check it
  // would go past the end.
  pe_far[0x3C] = static_cast<char>(0xF0);  // e_lfanew past the end of the file
  dos[0x40] = 'X';
  using enum UpdateSystem;
  struct Case {
    const char* name;
    std::string head;
    UpdateSystem system;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"ELF x86-64 on Linux", elf, Linux, nullptr},
      {"PE x86-64 on Windows", pe, Windows, nullptr},
      {"PE on Linux", pe, Linux, "es un programa de Windows"},
      {"ELF on Windows", elf, Windows, "es un programa de Linux"},
      {"ELF for aarch64", elf_arm, Linux, "es un programa de Linux para otra arquitectura"},
      {"32-bit ELF", elf_32, Linux, "es un programa de Linux para otra arquitectura"},
      {"PE for i386", pe_i386, Windows, "es un programa de Windows para otra arquitectura"},
      {"MZ without a PE header", dos, Windows, "es un programa de MS-DOS"},
      {"PE header offset past the end", pe_far, Windows, "es un programa de MS-DOS"},
      {"short MZ", "MZ", Windows, "es un archivo MZ incompleto"},
      {"script", "#!/bin/sh\nexit 0\n", Linux, "es un script"},
      {"script on Windows", "#!/bin/sh\n", Windows, "es un script"},
      {"empty", "", Linux, "el archivo está vacío"},
      {"text", "<html>404</html>", Windows, "no es un programa"},
      {"ELF cut after the magic", "\x7f" "ELF", Linux, "es un programa de Linux para otra arquitectura"},
  };
  for (const auto& c : cases) {
    auto checked = check_program_format(c.head, c.system);
    if (!c.refusal) {
      // The error is read only if the expectation fails, since gtest evaluates what is streamed
      // only then.
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
      continue;
    }
    // It has to be an assertion: the next line reads the error, which an accepted program does not
    // have.
    ASSERT_FALSE(checked) << c.name;
    // The system in the sentence is the one asked for and the reason in brackets describes the
    // file: a PE on Linux is "no es un programa de Linux x86-64 (es un programa de Windows)".
    EXPECT_EQ(checked.error().message,
              fmt::format("La actualización descargada no es un programa de {} x86-64 ({}); no se ha reemplazado nada",
                          c.system == Windows ? "Windows" : "Linux", c.refusal))
        << c.name;
  }
}

// The fields are filled by position: eight paths, with the ready limit of 60 after the seventh and
// the 30 move tries after the eighth, then the arguments. All paths share the folder, so an odd
// character in it reaches every one of them.
SwapScriptPaths windows_paths(std::string_view folder) {
  std::string f(folder);
  return {f + "\\x.exe.old", f + "\\x.exe", f + "\\tmp\\u\\x.exe", f + "\\tmp\\u\\ready",
          f + "\\tekura_update_attempt.json", f + "\\tekura_update_rolled_back.json", f + "\\tmp\\u", 60,
          f + "\\tekura_update_not_moved.json", 30, {"--headless", "--port", "4 5"}};
}

TEST(WindowsSwapScript, TheBatchTextWithCrLfLineEnds) {
  auto text = windows_swap_script(windows_paths("C:\\A"));
  ASSERT_TRUE(text);
  // The order matters. A move counts as done when the source file is gone, not by an exit code.
  // TEKURA_UPDATE_READY_FILE is cleared after the new program starts, so an old one started later
  // does not inherit it. The attempt record is renamed before the old program starts, so it can
  // find the outcome. Two pings take about a second, which makes 60 rounds roughly a minute. The
  // script deletes itself last.
  EXPECT_EQ(*text,
            "@echo off\r\n"
            "set /a tekura_tries=0\r\n"
            ":retry\r\n"
            "\"%SystemRoot%\\System32\\PING.EXE\" -n 2 127.0.0.1 >nul\r\n"
            "if exist \"C:\\A\\x.exe.old\" del /f /q \"C:\\A\\x.exe.old\"\r\n"
            "move /y \"C:\\A\\x.exe\" \"C:\\A\\x.exe.old\" >nul 2>&1\r\n"
            "if not exist \"C:\\A\\x.exe\" goto moved\r\n"
            "set /a tekura_tries+=1\r\n"
            "if %tekura_tries% lss 30 goto retry\r\n"
            "move /y \"C:\\A\\tekura_update_attempt.json\" \"C:\\A\\tekura_update_not_moved.json\" >nul 2>&1\r\n"
            "start \"\" \"C:\\A\\x.exe\" \"--headless\" \"--port\" \"4 5\"\r\n"
            "goto done\r\n"
            ":moved\r\n"
            "move /y \"C:\\A\\tmp\\u\\x.exe\" \"C:\\A\\x.exe\" >nul 2>&1\r\n"
            "set \"TEKURA_UPDATE_READY_FILE=C:\\A\\tmp\\u\\ready\"\r\n"
            "\"C:\\A\\x.exe.old\" --start-recorded \"C:\\A\\tmp\\u\\ready.pid\" \"C:\\A\\x.exe\" \"--headless\" \"--port\" \"4 5\"\r\n"
            "set TEKURA_UPDATE_READY_FILE=\r\n"
            "set /a tekura_waited=0\r\n"
            ":wait\r\n"
            "if exist \"C:\\A\\tmp\\u\\ready\" goto ready\r\n"
            "if %tekura_waited% geq 60 goto rollback\r\n"
            "\"%SystemRoot%\\System32\\PING.EXE\" -n 2 127.0.0.1 >nul\r\n"
            "set /a tekura_waited+=1\r\n"
            "goto wait\r\n"
            ":rollback\r\n"
            "set tekura_pid=\r\n"
            "if exist \"C:\\A\\tmp\\u\\ready.pid\" set /p tekura_pid=<\"C:\\A\\tmp\\u\\ready.pid\"\r\n"
            "if defined tekura_pid \"%SystemRoot%\\System32\\taskkill.exe\" /f /pid %tekura_pid% >nul 2>&1\r\n"
            "set /a tekura_tries=0\r\n"
            ":restore\r\n"
            "move /y \"C:\\A\\x.exe.old\" \"C:\\A\\x.exe\" >nul 2>&1\r\n"
            "if not exist \"C:\\A\\x.exe.old\" goto restored\r\n"
            "set /a tekura_tries+=1\r\n"
            "if %tekura_tries% geq 30 goto done\r\n"
            "\"%SystemRoot%\\System32\\PING.EXE\" -n 2 127.0.0.1 >nul\r\n"
            "goto restore\r\n"
            ":restored\r\n"
            "move /y \"C:\\A\\tekura_update_attempt.json\" \"C:\\A\\tekura_update_rolled_back.json\" >nul 2>&1\r\n"
            "start \"\" \"C:\\A\\x.exe\" \"--headless\" \"--port\" \"4 5\"\r\n"
            "goto done\r\n"
            ":ready\r\n"
            "if exist \"C:\\A\\tekura_update_attempt.json\" del /f /q \"C:\\A\\tekura_update_attempt.json\"\r\n"
            "if exist \"C:\\A\\x.exe.old\" del /f /q \"C:\\A\\x.exe.old\"\r\n"
            ":done\r\n"
            "rmdir /s /q \"C:\\A\\tmp\\u\" >nul 2>&1\r\n"
            "del \"%~f0\"\r\n");
  // Inside quotes "&" and "^" are literal for cmd; "%" would expand, so it is doubled.
  auto odd = windows_swap_script(windows_paths("C:\\100%PATH% & ^y"));
  ASSERT_TRUE(odd);
  EXPECT_NE(odd->find("move /y \"C:\\100%%PATH%% & ^y\\x.exe\" \"C:\\100%%PATH%% & ^y\\x.exe.old\""), std::string::npos);
  // Paths with accents travel in the environment, which cmd reads as Unicode; ASCII ones keep the text.
  auto accented = windows_swap_batch(windows_paths("C:\\Users\\Señal"));
  ASSERT_TRUE(accented);
  // One accented path moves every path and argument into variables, so the text no longer depends
  // on the code page cmd reads it with.
  EXPECT_EQ(accented->text.find("Señal"), std::string::npos);
  EXPECT_NE(accented->text.find("move /y \"%TEKURA_SWAP_EXE%\" \"%TEKURA_SWAP_OLD%\" >nul 2>&1\r\n"), std::string::npos);
  // The process id file has no variable of its own: ".pid" is added to the ready file's.
  EXPECT_NE(accented->text.find("set /p tekura_pid=<\"%TEKURA_SWAP_READY%.pid\"\r\n"), std::string::npos);
  EXPECT_NE(accented->text.find("start \"\" \"%TEKURA_SWAP_EXE%\" \"%TEKURA_SWAP_ARG0%\" \"%TEKURA_SWAP_ARG1%\" \"%TEKURA_SWAP_ARG2%\"\r\n"),
            std::string::npos);
  using Variables = std::vector<std::pair<std::string, std::string>>;
  // The values are raw, without quotes or doubled percent signs, because the quotes stand around
  // the variable in the text. The list is compared in order and holds eight paths and three
  // arguments; the two limits are not in it.
  EXPECT_EQ(accented->environment, (Variables{{"TEKURA_SWAP_OLD", "C:\\Users\\Señal\\x.exe.old"},
                                              {"TEKURA_SWAP_EXE", "C:\\Users\\Señal\\x.exe"},
                                              {"TEKURA_SWAP_NEW", "C:\\Users\\Señal\\tmp\\u\\x.exe"},
                                              {"TEKURA_SWAP_READY", "C:\\Users\\Señal\\tmp\\u\\ready"},
                                              {"TEKURA_SWAP_ATTEMPT", "C:\\Users\\Señal\\tekura_update_attempt.json"},
                                              {"TEKURA_SWAP_ROLLED", "C:\\Users\\Señal\\tekura_update_rolled_back.json"},
                                              {"TEKURA_SWAP_DIR", "C:\\Users\\Señal\\tmp\\u"},
                                              {"TEKURA_SWAP_NOT_MOVED", "C:\\Users\\Señal\\tekura_update_not_moved.json"},
                                              {"TEKURA_SWAP_ARG0", "--headless"},
                                              {"TEKURA_SWAP_ARG1", "--port"},
                                              {"TEKURA_SWAP_ARG2", "4 5"}}));
  auto plain = windows_swap_batch(windows_paths("C:\\Apps"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->environment.empty());
  EXPECT_EQ(plain->text, *windows_swap_script(windows_paths("C:\\Apps")));
  // A quote is refused on the environment route too: cmd expands the variable before it parses the
  // line, so the quote would still end the quoted word.
  EXPECT_FALSE(windows_swap_batch(windows_paths("C:\\ñ\\a\"b")));
  // A quote would close the word and let "&" begin another command, and a line break would begin a
  // new line of the batch; neither can be escaped inside quotes, so no script is made.
  for (const char* bad : {"C:\\a\"&calc&\"", "C:\\a\r\ncalc"}) EXPECT_FALSE(windows_swap_script(windows_paths(bad))) << bad;
  // An argument is quoted as a path is; one cmd cannot quote refuses the swap rather than run it.
  auto odd_arg = windows_paths("C:\\A");
  odd_arg.args = {"--port", "50%"};
  EXPECT_NE(windows_swap_script(odd_arg)->find("\"--port\" \"50%%\""), std::string::npos);
  odd_arg.args = {"--x=\"&calc"};
  EXPECT_FALSE(windows_swap_script(odd_arg));
}

TEST(PosixSwapScript, EveryPathIsOneQuotedWord) {
  // In single quotes the shell leaves $, backquotes, semicolons and line breaks alone. Only the
  // single quote needs care: it closes the word, adds an escaped quote and opens it again, so it's
  // becomes 'it'\''s'.
  std::string script = posix_swap_script({"/a/it's $(touch x).old", "/a/`id`; rm -rf ~\n.exe", "/a/\"n\".new", "/t/r$HOME",
                                          "/a/a t", "/a/rb;", "/t/$(id)", 7, "/a/n|m", 3, {"--port", "$(id) 'x'"}});
  // Each assignment is searched with its line end, so nothing can follow the closing quote.
  // Arguments are quoted one by one, which keeps "$(id) 'x'" a single argument.
  for (const char* word : {"old='/a/it'\\''s $(touch x).old'\n", "exe='/a/`id`; rm -rf ~\n.exe'\n", "new='/a/\"n\".new'\n",
                           "ready='/t/r$HOME'\n", "attempt='/a/a t'\n", "rolled='/a/rb;'\n", "dir='/t/$(id)'\n", "limit=7\n",
                           "unmoved='/a/n|m'\n", "\"$exe\" '--port' '$(id) '\\''x'\\''' </dev/null"})
    EXPECT_NE(script.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace tekura
