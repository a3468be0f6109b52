/*
 * Checks where a copy of the program keeps its settings and whether the package manager owns it. A
 * table of cases drives choose_settings_place with the executable's path, the package prefix and
 * two environment values passed in as plain data; a user folder is expected only when the
 * executable sits directly in the prefix's bin. The second test covers Paths, which turns the
 * chosen folder into the path of each settings file.
 */
#include "core/process_paths.hpp"

#include <gtest/gtest.h>

namespace tekura {
namespace {

TEST(SettingsPlace, OnlyThePackagesCopyMovesToTheUsersConfigFolder) {
  using std::nullopt;
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> exe;
    std::filesystem::path prefix;
    // nullopt means the variable is unset and "" means set but empty; both must lead to the same
    // default under HOME.
    std::optional<std::string> xdg_config_home, home;
    std::filesystem::path folder;
    // Checked apart from folder because an empty folder is ambiguous: it goes with true when the
    // package's copy has no usable home, and with false for a copy outside the package.
    bool managed;
  } cases[] = {
      {"package copy, XDG_CONFIG_HOME wins over HOME", "/usr/bin/tekura-printer", "/usr", "/home/ana/cfg", "/home/ana",
       "/home/ana/cfg/tekura-printer", true},
      {"package copy, default ~/.config", "/usr/bin/tekura-printer", "/usr", nullopt, "/home/ana",
       "/home/ana/.config/tekura-printer", true},
      {"empty XDG_CONFIG_HOME counts as unset", "/usr/bin/tekura-printer", "/usr", "", "/home/ana",
       "/home/ana/.config/tekura-printer", true},
      {"relative XDG_CONFIG_HOME is ignored", "/usr/bin/tekura-printer", "/usr", "cfg", "/home/ana",
       "/home/ana/.config/tekura-printer", true},
      {"no usable home: still the package's copy", "/usr/bin/tekura-printer", "/usr", nullopt, "relative", "", true},
      {"another prefix", "/opt/tekura/bin/tekura-printer", "/opt/tekura/", nullopt, "/root", "/root/.config/tekura-printer",
       true},
      {"path spelled with dots", "/usr/lib/../bin/tekura-printer", "/usr", nullopt, "/h", "/h/.config/tekura-printer", true},
      // Every other copy keeps its settings beside itself.
      {"build folder", "/work/build/src/app/tekura-printer", "/usr", "/cfg", "/h", "", false},
      {"hand copy in /usr/local/bin", "/usr/local/bin/tekura-printer", "/usr", "/cfg", "/h", "", false},
      {"package unpacked elsewhere", "/tmp/root/usr/bin/tekura-printer", "/usr", "/cfg", "/h", "", false},
      {"under the prefix but not in its bin", "/usr/lib/tekura-printer/tekura-printer", "/usr", "/cfg", "/h", "", false},
      {"a copy in a folder of its own", "/home/ana/tekura/tekura-printer", "/usr", "/cfg", "/h", "", false},
      {"no package on this system", "/usr/bin/tekura-printer", "", "/cfg", "/h", "", false},
      {"a prefix of / would take every copy", "/bin/tekura-printer", "/", "/cfg", "/h", "", false},
      {"relative prefix", "/usr/bin/tekura-printer", "usr", "/cfg", "/h", "", false},
      {"executable unknown", nullopt, "/usr", "/cfg", "/h", "", false},
  };
  for (const auto& c : cases) {
    // The values are positional, and the last two share a type, so swapping them would still
    // compile.
    auto place = choose_settings_place({c.exe, c.prefix, c.xdg_config_home, c.home});
    EXPECT_EQ(place.folder, c.folder) << c.what;
    EXPECT_EQ(place.managed_by_package, c.managed) << c.what;
  }
}

TEST(SettingsPlace, SettingsFilesFollowTheFolderAndFallBackBesideTheExecutable) {
  Paths p = Paths::in_folder("/opt/app");
  EXPECT_EQ(p.settings_file("tekura_config.json"), "/opt/app/tekura_config.json");
  // Setting this moves the settings files alone; beside_executable must go on answering /opt/app.
  p.settings_dir = "/home/ana/.config/tekura-printer";
  EXPECT_EQ(p.settings_file("tekura_pass.key"), "/home/ana/.config/tekura-printer/tekura_pass.key");
  EXPECT_EQ(p.beside_executable("tekura-printer.exe.old"), "/opt/app/tekura-printer.exe.old");
  Paths unknown;  // the executable's folder unknown: the working folder, as before
  // An empty folder must add no leading separator, or the file would land in the root folder.
  EXPECT_EQ(unknown.settings_file("tekura_config.json"), "tekura_config.json");
}

}  // namespace
}  // namespace tekura
