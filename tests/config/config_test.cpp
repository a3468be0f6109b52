/*
 * Exercises the settings file through a real temporary folder and an in-memory secret store, from
 * first creation to concurrent use. Most tests put raw JSON on disk, call read_config, then check
 * both the returned Config and what that read left behind: a rewritten file, moved secrets or a
 * ".bad" copy. So a read here is also a write, and the checks on disk have to come after it. The
 * remaining tests need no disk: they cover merging and parsing of save arguments, and the
 * generated agent ids.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "build_settings.hpp"
#include "common/files.hpp"
#include "config/credentials.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

// Gives each test its own folder and secret store, joined in one Storage that the config functions
// take. Member order matters: storage is built from folder.path(), so folder has to be declared
// first, and it is also destroyed last.
class ConfigFile : public ::testing::Test {
 protected:
  ConfigFile() : storage{Paths::in_folder(folder.path()), std::make_shared<testing::MemorySecretStore>()} {}

  // Replaces the whole file. Binary mode keeps the bytes as given on every platform, and the
  // temporary stream closes at the end of the statement, so the text is on disk before the next
  // read_config.
  void write_raw(const std::string& text) { std::ofstream(config_path(storage), std::ios::binary) << text; }
  // The marker makes an absent file show up as a plain mismatch in the comparisons instead of an
  // exception.
  std::string file_text() { return read_whole_file(config_path(storage)).value_or("<missing>"); }

  testing::TempFolder folder;
  Storage storage;
};

TEST_F(ConfigFile, FirstReadCreatesTheDefaultsInTheFixedKeyOrder) {
  Config c = read_config(storage);
  EXPECT_EQ(c.backend_url, build::default_backend_url);
  EXPECT_EQ(c.intervalo, 30u);
  EXPECT_EQ(c.paper_width, "80mm");
  EXPECT_FALSE(c.buzzer_enabled);
  EXPECT_TRUE(c.email.empty());
  // The third group has to start with 4 (the UUID version) and the fourth with 8, 9, a or b (the
  // variant).
  EXPECT_TRUE(std::regex_match(c.agent_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  // Compared as text, not as parsed JSON, so key order, two-space indentation and the lack of a
  // final newline are all pinned. The agent id is random and is therefore taken from the Config
  // just returned.
  std::string expected = "{\n"
                         "  \"backend_url\": \"" + std::string(build::default_backend_url) + "\",\n"
                         "  \"intervalo\": 30,\n"
                         "  \"email\": \"\",\n"
                         "  \"printer_name\": \"\",\n"
                         "  \"paper_width\": \"80mm\",\n"
                         "  \"buzzer_enabled\": false,\n"
                         "  \"agent_id\": \"" + c.agent_id + "\",\n"
                         "  \"agent_roles\": [],\n"
                         "  \"printers\": [],\n"
                         "  \"empresa_id\": null,\n"
                         "  \"supabase_url\": \"" + std::string(build::default_supabase_url) + "\"\n"
                         "}";
  EXPECT_EQ(file_text(), expected);
  // A second read would return a different random agent_id if the first had not saved its own.
  EXPECT_EQ(read_config(storage), c);  // stable once written
}

TEST_F(ConfigFile, WritesPrintersAndCompanyByteForByte) {
  Config c = default_config();
  c.agent_id = "id-1";
  c.agent_roles = {"caja"};
  c.empresa_id = "emp-9";
  // The quotes in the name test JSON escaping, and the two flags differ so that swapping them
  // would show.
  c.printers = {PrinterMapping{"p1", "Cocina \"A\"", "cocina", "127.0.0.1:9100", "58mm", true, false}};
  // Config can carry a password in memory; the file must contain neither its value nor even its
  // key.
  c.password = "never-written";
  ASSERT_TRUE(write_config(storage, c));
  std::string text = file_text();
  EXPECT_NE(text.find("  \"agent_roles\": [\n    \"caja\"\n  ],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"printers\": [\n    {\n      \"id\": \"p1\",\n      \"name\": \"Cocina \\\"A\\\"\",\n"
                      "      \"role\": \"cocina\",\n      \"printer_name\": \"127.0.0.1:9100\",\n"
                      "      \"paper_width\": \"58mm\",\n      \"buzzer_enabled\": true,\n      \"is_enabled\": false\n"
                      "    }\n  ],\n  \"empresa_id\": \"emp-9\",\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("password"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
}

// Each case overwrites the file, reads it once and checks the result. The read must also bring the
// file itself up to the current form, whatever keys it started with.
TEST_F(ConfigFile, ReadNormalisesAndMigrates) {
  const std::string retired(build::retired_project_ref);
  struct Case {
    const char* name;
    std::string file;
    std::function<void(const Config&)> check;
  };
  std::vector<Case> cases = {
      {"single printer with roles becomes one mapping",
       R"({"backend_url":"http://b/api","intervalo":7,"email":"a@b","printer_name":"127.0.0.1","paper_width":"58mm","buzzer_enabled":true,"agent_roles":["caja","bar"],"supabase_url":"https://s"})",
       [](const Config& c) {
         ASSERT_EQ(c.printers.size(), 1u);
         // With roles "caja" and "bar" the single mapping takes the first one; width and buzzer
         // come from the old top-level keys.
         EXPECT_EQ(c.printers[0], (PrinterMapping{"default-printer", "Impresora Principal", "caja", "127.0.0.1", "58mm",
                                                  true, true}));
         EXPECT_EQ(c.intervalo, 7u);
       }},
      {"single printer without roles is general",
       R"({"backend_url":"x","intervalo":1,"email":"","printer_name":" P ","supabase_url":"s"})",
       [](const Config& c) {
         ASSERT_EQ(c.printers.size(), 1u);
         EXPECT_EQ(c.printers[0].role, "general");
         // Blanks around a printer name are kept, unlike the blank URLs in the next case, which
         // count as unset.
         EXPECT_EQ(c.printers[0].printer_name, " P ");
       }},
      {"blank urls and agent id take defaults",
       R"({"backend_url":"  ","intervalo":1,"email":"","printer_name":"","agent_id":" ","supabase_url":"\t"})",
       [](const Config& c) {
         EXPECT_EQ(c.backend_url, build::default_backend_url);
         EXPECT_EQ(c.supabase_url, build::default_supabase_url);
         // A blank id is replaced by a generated one, 36 characters long with its hyphens.
         EXPECT_EQ(c.agent_id.size(), 36u);
         // An empty printer_name produces no mapping at all.
         EXPECT_TRUE(c.printers.empty());
       }},
      {"retired hosted project is replaced",
       R"({"backend_url":"x","intervalo":1,"email":"","printer_name":"","supabase_url":"https://)" + retired +
           R"(.example"})",
       [](const Config& c) { EXPECT_EQ(c.supabase_url, build::default_supabase_url); }},
      {"mapping defaults and unknown keys",
       R"({"backend_url":"x","intervalo":1,"email":"","printer_name":"","supabase_url":"s","extra":1,"empresa_id":"e1","printers":[{"id":"1","name":"n","role":"bar","printer_name":"p"}]})",
       [](const Config& c) {
         ASSERT_EQ(c.printers.size(), 1u);
         EXPECT_EQ(c.printers[0].paper_width, "80mm");
         EXPECT_FALSE(c.printers[0].buzzer_enabled);
         EXPECT_TRUE(c.printers[0].is_enabled);
         EXPECT_EQ(c.empresa_id, "e1");
       }},
  };
  for (const auto& [name, file, check] : cases) {
    SCOPED_TRACE(name);
    write_raw(file);
    Config c = read_config(storage);
    check(c);
    // The rewritten file holds exactly the eleven known keys: those missing from the input are
    // added, and others such as "extra" are dropped.
    EXPECT_EQ(parse_json_strict(file_text())->size(), 11u);
  }
}

// Here the project reference is the whole URL, while the migration case above has it inside a
// longer one; both must be recognised. The returned Config is ignored because the effect under
// test is the key placed in the secret store.
TEST_F(ConfigFile, RetiredProjectStoresTheBuiltInKey) {
  write_raw(R"({"backend_url":"x","intervalo":1,"email":"","printer_name":"","supabase_url":")" +
            std::string(build::retired_project_ref) + R"("})");
  read_config(storage);
  EXPECT_EQ(storage.secrets->get_secret("Tekura Printer", "supabase_anon_key").value_or(""), build::builtin_supabase_key);
}

TEST_F(ConfigFile, LegacySecretsMoveToTheCredentialStore) {
  write_raw(R"({"backend_url":"x","intervalo":1,"email":"","printer_name":"","supabase_url":"s","password":"p4ss","supabase_anon_key":"k3y"})");
  read_config(storage);
  EXPECT_EQ(read_password(storage), "p4ss");
  EXPECT_TRUE(supabase_key_present(storage));
  // Moving a secret includes removing it from the file, so the value is searched for first and
  // then the key name.
  EXPECT_EQ(file_text().find("p4ss"), std::string::npos);
  EXPECT_EQ(file_text().find("password"), std::string::npos);

  // The store still holds "p4ss" from the first half, so an empty password has to act as a
  // deletion, not as an absent key.
  write_raw(R"({"backend_url":"x","intervalo":1,"email":"","printer_name":"","supabase_url":"s","password":""})");
  read_config(storage);
  EXPECT_EQ(read_password(storage), std::nullopt);  // the empty legacy password clears it
}

TEST_F(ConfigFile, UnreadableFilesFallBackToDefaultsAndAreKeptAsBad) {
  for (const char* broken : {
           R"({"backend_url":"http://mine","intervalo":30,"email":"me@x","printer_name":"P","supabase_url":)",  // truncated
           R"({"backend_url":"http://mine","intervalo":"30","email":"me@x","printer_name":"P","supabase_url":"s"})",
           R"({"backend_url":"http://mine","intervalo":-1,"email":"me@x","printer_name":"P","supabase_url":"s"})",
           R"({"backend_url":"http://mine","intervalo":30,"email":"me@x","supabase_url":"s"})",  // required key missing
           R"({"backend_url":"http://mine","intervalo":30,"email":"me@x","printer_name":"P","supabase_url":"s","printers":[{"id":"1"}]})",
       }) {
    SCOPED_TRACE(broken);
    write_raw(broken);
    Config c = read_config(storage);
    EXPECT_EQ(c.backend_url, build::default_backend_url);
    EXPECT_TRUE(c.email.empty());
    auto bad = config_path(storage);
    bad += ".bad";
    // The copy must match byte for byte. All cases share one ".bad" path, so each has to replace
    // the copy left by the one before.
    EXPECT_EQ(read_whole_file(bad), broken);
  }
}

TEST_F(ConfigFile, RepeatedKeysKeepTheUsersSettings) {
  // Hand edits and other tools leave repeated keys; the last one counts and nothing is thrown away.
  write_raw(R"({"backend_url":"http://old","backend_url":"http://mine","intervalo":30,"email":"me@x",)"
            R"("printer_name":"P","supabase_url":"s","notas":1,"notas":2})");
  Config c = read_config(storage);
  EXPECT_EQ(c.backend_url, "http://mine");
  EXPECT_EQ(c.email, "me@x");
  auto bad = config_path(storage);
  bad += ".bad";
  EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST(ApplySaveArgs, MergesTheWindowsSettings) {
  Config base = default_config();
  base.agent_id = "keep-me";
  base.empresa_id = "emp";
  struct Case {
    const char* name;
    SaveConfigArgs args;
    std::function<void(const Config&)> check;
  };
  SaveConfigArgs plain{" http://b ", 2, " me@x ", " P1 ", "58mm", true, {"caja"}, {}, " https://s ", "pw", std::nullopt};
  SaveConfigArgs with_printers = plain;
  with_printers.intervalo = 600;
  // The disabled mapping comes first, so a merge that just took the first entry would give "first"
  // and 80mm. The argument's buzzer is turned off below, so a true result can only come from the
  // second mapping.
  with_printers.printers = {PrinterMapping{"1", "A", "caja", "first", "80mm", false, false},
                            PrinterMapping{"2", "B", "bar", "second", "58mm", true, true}};
  with_printers.buzzer_enabled = false;
  std::vector<Case> cases = {
      {"no enabled printer: the arguments' main printer, untrimmed", plain,
       [](const Config& c) {
         EXPECT_EQ(c.backend_url, "http://b");
         // The interval given is 2, raised to the minimum of 5.
         EXPECT_EQ(c.intervalo, 5u);
         EXPECT_EQ(c.email, "me@x");
         EXPECT_EQ(c.printer_name, " P1 ");
         EXPECT_EQ(c.paper_width, "58mm");
         EXPECT_TRUE(c.buzzer_enabled);
         EXPECT_EQ(c.supabase_url, "https://s");
         EXPECT_EQ(c.agent_roles, std::vector<std::string>{"caja"});
       }},
      {"first enabled mapping wins", with_printers,
       [](const Config& c) {
         EXPECT_EQ(c.intervalo, 600u);
         EXPECT_EQ(c.printer_name, "second");
         EXPECT_EQ(c.paper_width, "58mm");
         EXPECT_TRUE(c.buzzer_enabled);
         EXPECT_EQ(c.printers.size(), 2u);
       }},
  };
  for (const auto& [name, args, check] : cases) {
    SCOPED_TRACE(name);
    Config c = base;
    apply_save_args(c, args);
    check(c);
    // The arguments carry no agent id or company, so the merge must leave both as they were. The
    // password "pw" is in the arguments but must not reach the Config.
    EXPECT_EQ(c.agent_id, "keep-me");
    EXPECT_EQ(c.empresa_id, "emp");
    EXPECT_FALSE(c.password.has_value());
  }
  // Around the lower limit: 0 becomes 5, while 5 and 6 stay.
  for (uint64_t in : {0u, 5u, 6u}) {
    Config c = base;
    SaveConfigArgs a = plain;
    a.intervalo = in;
    apply_save_args(c, a);
    EXPECT_EQ(c.intervalo, in < 5 ? 5 : in);
  }
}

TEST(SaveArgs, RequiredKeysAndTypesAreChecked) {
  std::string what;
  // On failure the out parameter names the missing key.
  EXPECT_FALSE(save_args_from_json(*parse_json_strict(R"({"backend_url":"b","intervalo":5,"email":"e","printer_name":"p"})"), &what));
  EXPECT_EQ(what, "supabase_url");
  auto ok = save_args_from_json(*parse_json_strict(
      R"({"backend_url":"b","intervalo":5,"email":"e","printer_name":"p","supabase_url":"s","password":null,"supabase_key":"k"})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->paper_width, "80mm");
  // An explicit null password reads the same as an absent one.
  EXPECT_FALSE(ok->password);
  EXPECT_EQ(ok->supabase_key, "k");
}

TEST(AgentId, IsAVersionFourUuidAndNeverRepeats) {
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.insert(generate_agent_id());
  EXPECT_EQ(ids.size(), 200u);
  for (const auto& id : ids) {
    ASSERT_EQ(id.size(), 36u);
    // Groups of 8, 4 and 4 digits with their hyphens put the version digit at index 14 and the
    // variant digit at 19.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  }
}

// Three threads write the same settings while three read. A reader that met a half-written file
// would fall back to defaults, seen here as a lost email or printer, and could then save those
// defaults over the real ones.
TEST_F(ConfigFile, ConcurrentReadsAndWritesNeverLoseTheUsersSettings) {
  Config mine = read_config(storage);
  mine.email = "owner@shop";
  mine.printers = {PrinterMapping{"1", "Caja", "caja", "127.0.0.1:9100"}};
  ASSERT_TRUE(write_config(storage, mine));

  std::atomic<bool> lost{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        // Even-numbered threads write, odd-numbered ones read.
        if (t % 2 == 0) {
          (void)write_config(storage, mine);
        } else {
          Config c = read_config(storage);
          if (c.email != "owner@shop" || c.printers.size() != 1) lost = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(lost.load());
  // Parses the file directly, because read_config would hide a damaged one behind its fallback.
  auto final_config = config_from_json(*parse_json_strict(file_text()));
  ASSERT_TRUE(final_config);
  EXPECT_EQ(final_config->email, "owner@shop");
}

}  // namespace
}  // namespace tekura
