#include "platform/secret_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>

namespace qc::platform {
namespace {

TEST(SecretService, CountsUtf16CodeUnits) {
  struct Case {
    std::string text;
    std::optional<std::size_t> units;
  };
  const Case cases[] = {
      {"", 0},
      {"token", 5},
      {"\xC3\xA9", 1},          // é: two bytes, one unit
      {"\xE2\x82\xAC", 1},      // €: three bytes, one unit
      {"\xF0\x9F\x98\x80", 2},  // an emoji: a surrogate pair
      {"a\xF0\x9F\x98\x80z", 4},
      {"\xFF", std::nullopt},
      {"\xED\xA0\x80", std::nullopt},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.text), c.units) << c.text;
}

TEST(SecretService, WipesTheSecret) {
  std::string secret = "refresh-token-value";
  wipe_secret(secret);
  EXPECT_TRUE(secret.empty());
}

// Checks that need no session bus: they answer before any D-Bus call.
TEST(SecretService, RefusesBeforeReachingTheService) {
  SecretServiceStore store;
  EXPECT_EQ(store.write("svc", "user", std::string(1281, 'x')).error_record().code, kCredentialTooLong);
  // 640 surrogate pairs plus one unit: 1281 units in 2564 bytes of UTF-8.
  std::string pairs;
  for (int i = 0; i < 640; ++i) pairs += "\xF0\x9F\x98\x80";
  EXPECT_EQ(store.write("svc", "user", pairs + "x").error_record().code, kCredentialTooLong);
  EXPECT_EQ(store.write("svc", "user", "\xFF").error_record().code, kCredentialBadEncoding);
  EXPECT_EQ(store.write("", "user", "t").error_record().code, kCredentialInvalid);
  EXPECT_EQ(store.read("svc", "").error_record().code, kCredentialInvalid);
  EXPECT_EQ(store.remove("", "").error_record().code, kCredentialInvalid);
}

TEST(SecretService, WithoutASessionBusEveryOperationIsAPlatformFailure) {
  // A bus address that cannot be reached, and no display to start a bus for.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qc-no-bus", 1);
  ::unsetenv("DISPLAY");
  SecretServiceStore store;
  EXPECT_EQ(store.read("com.quenbrix.companion", "quenbrix_refresh_token").error_record().code,
            kCredentialPlatformFailure);
  EXPECT_EQ(store.write("com.quenbrix.companion", "quenbrix_refresh_token", std::string(1280, 'x')).error_record().code,
            kCredentialPlatformFailure);
  EXPECT_EQ(store.remove("com.quenbrix.companion", "quenbrix_refresh_token").error_record().code,
            kCredentialPlatformFailure);
}

TEST(SecretService, AServiceThatDoesNotAnswerIsGivenUpOnAsAPlatformFailure) {
  using namespace std::chrono_literals;
  auto release = std::make_shared<std::promise<void>>();
  auto hung = release->get_future().share();
  const auto started = std::chrono::steady_clock::now();
  const auto given_up = within_limit(
      [hung] {
        hung.wait();  // a D-Bus call that never comes back
        return CredentialResult(std::optional<std::string>("late"));
      },
      100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(given_up.ok());
  EXPECT_EQ(given_up.error_record().code, kCredentialPlatformFailure);
  release->set_value();  // the thread ends on its own; its answer goes nowhere

  const auto answered =
      within_limit([] { return CredentialResult(credential_failure(kCredentialNoEntry, "no matching item")); }, 5s);
  EXPECT_EQ(answered.error_record().code, kCredentialNoEntry);
  EXPECT_EQ(answered.error(), "no matching item");
}

TEST(SecretService, NamesEveryFailureKind) {
  const std::pair<std::string_view, const char*> words[] = {
      {kCredentialPlatformFailure, "platform_failure"},
      {kCredentialNoStorageAccess, "no_storage_access"},
      {kCredentialNoEntry, "no_entry"},
      {kCredentialBadEncoding, "bad_encoding"},
      {kCredentialTooLong, "too_long"},
      {kCredentialInvalid, "invalid"},
      {kCredentialAmbiguous, "ambiguous"},
  };
  for (const auto& [code, word] : words) EXPECT_EQ(code, word);
}

}  // namespace
}  // namespace qc::platform
