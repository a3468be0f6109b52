/*
 * Checks where secrets end up and how they are read back: in a secret store when one works,
 * otherwise in a protected file. Each test builds a Storage over its own temporary folder with a
 * chosen store, writes through the store functions, then looks at both the value read back and the
 * files left on disk. Storing an empty text serves as deletion. The later tests turn to the key
 * that protects the fallback files: its repair, and its creation by several threads at once.
 */
#include "config/credentials.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "platform/data_protection.hpp"
#include "support/memory_secret_store.hpp"
#include "support/temp_folder.hpp"

namespace tekura {
namespace {

class Credentials : public ::testing::Test {
 protected:
  Storage with_store(std::shared_ptr<platform::SecretStore> store) { return Storage{Paths::in_folder(folder.path()), store}; }
  // Binary mode keeps the bytes exactly as given, so the line break in a case such as "\r\n"
  // reaches the reader untouched. The stream is a temporary, closed at the end of the statement,
  // so the text is in the file before the next read.
  static void write_raw(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }
  testing::TempFolder folder;
};

TEST_F(Credentials, AWorkingStoreKeepsTheSecretAndNoFile) {
  auto storage = with_store(std::make_shared<testing::MemorySecretStore>());
  write_raw(password_file_path(storage), base64_encode("old"));  // an earlier fallback is removed
  ASSERT_TRUE(store_password(storage, "s3creto"));
  EXPECT_FALSE(std::filesystem::exists(password_file_path(storage)));
  EXPECT_EQ(read_password(storage), "s3creto");

  // An empty password clears the stored one: the read gives nullopt, not an empty text.
  ASSERT_TRUE(store_password(storage, ""));
  EXPECT_EQ(read_password(storage), std::nullopt);
}

TEST_F(Credentials, AStoreThatKeepsNothingFallsBackToAProtectedFile) {
  // Both ways of having no usable store must act alike: one that keeps nothing, and a null
  // pointer. The rounds share one folder, so the deletion that ends the first also means the
  // second starts without a password file.
  for (auto store : {std::shared_ptr<platform::SecretStore>(std::make_shared<testing::MemorySecretStore>(false)),
                     std::shared_ptr<platform::SecretStore>()}) {
    auto storage = with_store(store);
    ASSERT_TRUE(store_password(storage, "contraseña-ñ"));
    auto file = password_file_path(storage);
    auto text = read_whole_file(file);
    ASSERT_TRUE(text);
    // Searches only for the ASCII start of the password, so the result does not hinge on how ñ is
    // encoded. Plain Base64 would pass this check too, which is why the search is repeated on the
    // decoded bytes.
    EXPECT_EQ(text->find("contrase"), std::string::npos);
    auto decoded = base64_decode(*text);  // nothing before or after the Base64 text
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->find("contrase"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_password(storage), "contraseña-ñ");

    ASSERT_TRUE(store_password(storage, ""));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(read_password(storage), std::nullopt);
  }
}

TEST_F(Credentials, FallbackFileReadingRules) {
  auto storage = with_store(nullptr);
  auto file = password_file_path(storage);
  // With a folder of its own this object has its own key, so what it protects cannot be opened
  // with this storage's key.
  platform::DataProtection other_user(folder.path() / "someone-else");
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> expected;
  };
  // The expected values tell two kinds of empty apart: an empty file reads as an empty password,
  // while content that cannot be used gives nullopt. A line break after the Base64 text is
  // accepted, missing padding is not. Unprotected bytes count as the password only when they are
  // valid UTF-8, where 0xff cannot occur.
  for (const auto& [name, content, expected] : std::vector<Case>{
           {"plain Base64 of the password", base64_encode("plano"), "plano"},
           {"trailing line break", base64_encode("plano") + "\r\n", "plano"},
           {"not Base64", "esto no es base64!", std::nullopt},
           {"Base64 without padding", "cGxhbm8", std::nullopt},
           {"protected under another user's key", base64_encode(*other_user.protect("ajeno")), std::nullopt},
           {"plain bytes that are not UTF-8", base64_encode("\xff\xfe"), std::nullopt},
           {"empty text", "", ""},
       }) {
    SCOPED_TRACE(name);
    write_raw(file, content);
    EXPECT_EQ(read_password(storage), expected);
  }
  std::filesystem::remove(file);
  EXPECT_EQ(read_password(storage), std::nullopt);
}

TEST_F(Credentials, KeyPresenceLooksAtTheStoreThenTheFileOnly) {
  auto storage = with_store(nullptr);
  EXPECT_FALSE(supabase_key_present(storage));
  write_raw(key_file_path(storage), "");
  EXPECT_TRUE(supabase_key_present(storage));  // content is not looked at
  // Storing an empty key has to remove the file; an empty file left behind would still count as
  // present.
  ASSERT_TRUE(store_supabase_key(storage, ""));
  EXPECT_FALSE(supabase_key_present(storage));

  // Same folder as before, but the key file is gone by now, so a positive answer can only come
  // from the store.
  auto with_memory = with_store(std::make_shared<testing::MemorySecretStore>());
  ASSERT_TRUE(store_supabase_key(with_memory, "sb_key"));
  EXPECT_TRUE(supabase_key_present(with_memory));
  EXPECT_FALSE(std::filesystem::exists(key_file_path(with_memory)));
}

TEST_F(Credentials, AnUnwritableFallbackReportsItsContext) {
  auto storage = with_store(nullptr);
  // Nobody creates this folder, so the fallback write fails. The message names the file being
  // written, and the underlying reason goes into cause.
  storage.paths.settings_dir = folder.path() / "missing-folder";
  auto result = store_supabase_key(storage, "k");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "escribiendo tekura_sb.key");
  EXPECT_FALSE(result.error().cause.empty());
}

TEST_F(Credentials, ADamagedProtectionKeyIsReplacedOnlyWhenNothingDependsOnIt) {
  auto storage = with_store(nullptr);
  auto key_file = storage.paths.user_data_dir / "protection.key";
  std::filesystem::create_directories(storage.paths.user_data_dir);
  struct Case {
    const char* name;
    std::string key_content;
  } cases[] = {{"empty (killed between create and write)", ""}, {"short", "0123456789"}, {"long", std::string(40, 'k')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the other secret, so nothing depends on the key. From the second round on, the
    // password file of the round before is still there, yet it does not block a new key: that
    // password is being overwritten anyway.
    std::filesystem::remove(key_file_path(storage));
    write_raw(key_file, c.key_content);
    ASSERT_TRUE(store_password(storage, "uno")) << c.name;
    EXPECT_EQ(read_password(storage), "uno");
    // A usable key is exactly 32 bytes; the planted ones of 0, 10 and 40 bytes all get replaced.
    EXPECT_EQ(std::filesystem::file_size(key_file), 32u);
  }

  // Now the other secret is protected under the stored key: a damaged key must not be replaced.
  ASSERT_TRUE(store_supabase_key(storage, "sb_publishable_y"));
  // A fresh key would let this password be saved but leave the other secret unreadable for good,
  // so the call must fail and leave the file at 0 bytes.
  write_raw(key_file, "");
  auto result = store_password(storage, "dos");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "escribiendo tekura_pass.key");
  EXPECT_NE(result.error().cause.find("protection.key está dañada"), std::string::npos) << result.error().cause;
  EXPECT_EQ(std::filesystem::file_size(key_file), 0u);
}

TEST_F(Credentials, CopiesStartingTogetherAgreeOnOneKey) {
  // Every copy creates the key at once; all must end up reading what the others protected.
  std::vector<std::thread> copies;
  // Sized before the threads start, so each thread writes only its own element and the vector does
  // not reallocate under them.
  std::vector<std::string> blocks(8);
  for (size_t i = 0; i < blocks.size(); ++i)
    copies.emplace_back([&, i] {
      platform::DataProtection protection(folder.path() / "shared");
      // A failed protect leaves an empty block, which the main thread then reports as a wrong
      // outcome.
      blocks[i] = protection.protect("s" + std::to_string(i)).value_or("");
    });
  for (auto& t : copies) t.join();
  platform::DataProtection reader(folder.path() / "shared");
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto opened = reader.unprotect(blocks[i]);
    EXPECT_EQ(opened.outcome, platform::UnprotectOutcome::Unprotected) << i;
    EXPECT_EQ(opened.bytes, "s" + std::to_string(i));
  }
}

// Runs against the desktop's real Secret Service when the test runner provides one
// (scripts/with-secret-service.sh), and against no session bus at all otherwise.
TEST_F(Credentials, SystemSecretStore) {
  const char* expect = std::getenv("TEKURA_EXPECT_SECRET_SERVICE");
  if (!expect) GTEST_SKIP() << "run through ctest to choose a Secret Service setting";
  // Unset skips the test, "1" expects a service to take the secrets, and any other value expects
  // the fallback files.
  bool service = std::string(expect) == "1";
  auto storage = with_store(platform::make_system_secret_store());

  ASSERT_TRUE(store_password(storage, "clave-real"));
  EXPECT_EQ(read_password(storage), "clave-real");
  EXPECT_EQ(std::filesystem::exists(password_file_path(storage)), !service);
  ASSERT_TRUE(store_supabase_key(storage, "sb_publishable_x"));
  EXPECT_TRUE(supabase_key_present(storage));
  EXPECT_EQ(std::filesystem::exists(key_file_path(storage)), !service);

  // With a real service the secrets live outside the temporary folder, so deleting that folder
  // would not remove them; these empty writes do.
  ASSERT_TRUE(store_password(storage, ""));
  EXPECT_EQ(read_password(storage), std::nullopt);
  ASSERT_TRUE(store_supabase_key(storage, ""));
  EXPECT_FALSE(supabase_key_present(storage));
}

}  // namespace
}  // namespace tekura
