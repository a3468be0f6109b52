// The release script with a key kept under a passphrase: it asks for it (or reads it from the
// environment) instead of calling the key unreadable, and a wrong one is named as such.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/base64.hpp"
#include "updater/manifest.hpp"
#include "updater_support.hpp"

namespace tekura {
namespace {

struct Run {
  int status;
  std::string said;
};

Run run(const std::string& command, const std::filesystem::path& folder) {
  auto said = folder / "said.txt";
  int status = std::system((command + " </dev/null 2>'" + said.string() + "'").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_bytes(said)};
}

TEST(SignScript, AKeyUnderAPassphraseIsOpenedWithItOrRefusedWithTheRightWords) {
  testing::TempFolder folder;
  const auto key = folder.path() / "locked.key";
  const auto manifest = folder.path() / "latest.json";
  testing::write_bytes(manifest, R"({"version":"9.9.9"})");
  ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes-256-cbc -pass pass:secreto -out '" +
                         key.string() + "' 2>/dev/null")
                            .c_str()),
            0);
  const std::string sign = "'" TEKURA_SIGN_SCRIPT "' '" + key.string() + "' '" + manifest.string() + "'";

  auto no_terminal = run("env -u TEKURA_SIGN_PASSPHRASE " + sign, folder.path());
  EXPECT_EQ(no_terminal.status, 1);
  EXPECT_NE(no_terminal.said.find("is protected by a passphrase"), std::string::npos) << no_terminal.said;

  auto wrong = run("TEKURA_SIGN_PASSPHRASE=otra " + sign, folder.path());
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.said.find("the passphrase does not open"), std::string::npos) << wrong.said;
  EXPECT_FALSE(std::filesystem::exists(manifest.string() + ".sig"));

  auto right = run("TEKURA_SIGN_PASSPHRASE=secreto " + sign, folder.path());
  ASSERT_EQ(right.status, 0) << right.said;
  // The line it prints for the build's settings names the key that verifies the signature.
  auto at = right.said.find("TEKURA_UPDATE_PUBLIC_KEYS=");
  ASSERT_NE(at, std::string::npos) << right.said;
  auto public_key = base64_decode(right.said.substr(at + 26, right.said.find('\n', at) - at - 26));
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(manifest_signature_valid(testing::read_bytes(manifest), testing::read_bytes(manifest.string() + ".sig"),
                                       {*public_key}));
}

}  // namespace
}  // namespace tekura
