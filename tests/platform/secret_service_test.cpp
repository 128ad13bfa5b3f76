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
  EXPECT_EQ(store.write("svc", "user", std::string(1281, 'x')).error, CredentialError::TooLong);
  // 640 surrogate pairs plus one unit: 1281 units in 2564 bytes of UTF-8.
  std::string pairs;
  for (int i = 0; i < 640; ++i) pairs += "\xF0\x9F\x98\x80";
  EXPECT_EQ(store.write("svc", "user", pairs + "x").error, CredentialError::TooLong);
  EXPECT_EQ(store.write("svc", "user", "\xFF").error, CredentialError::BadEncoding);
  EXPECT_EQ(store.write("", "user", "t").error, CredentialError::Invalid);
  EXPECT_EQ(store.read("svc", "").error, CredentialError::Invalid);
  EXPECT_EQ(store.remove("", "").error, CredentialError::Invalid);
}

TEST(SecretService, WithoutASessionBusEveryOperationIsAPlatformFailure) {
  // A bus address that cannot be reached, and no display to start a bus for.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qc-no-bus", 1);
  ::unsetenv("DISPLAY");
  SecretServiceStore store;
  EXPECT_EQ(store.read("com.quenbrix.companion", "quenbrix_refresh_token").error, CredentialError::PlatformFailure);
  EXPECT_EQ(store.write("com.quenbrix.companion", "quenbrix_refresh_token", std::string(1280, 'x')).error,
            CredentialError::PlatformFailure);
  EXPECT_EQ(store.remove("com.quenbrix.companion", "quenbrix_refresh_token").error, CredentialError::PlatformFailure);
}

TEST(SecretService, AServiceThatDoesNotAnswerIsGivenUpOnAsAPlatformFailure) {
  using namespace std::chrono_literals;
  auto release = std::make_shared<std::promise<void>>();
  auto hung = release->get_future().share();
  const auto started = std::chrono::steady_clock::now();
  const auto given_up = within_limit(
      [hung] {
        hung.wait();  // a D-Bus call that never comes back
        return CredentialResult{CredentialError::None, {}, std::string("late")};
      },
      100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(given_up.error, CredentialError::PlatformFailure);
  EXPECT_FALSE(given_up.value);
  release->set_value();  // the thread ends on its own; its answer goes nowhere

  const auto answered = within_limit(
      [] {
        return CredentialResult{CredentialError::NoEntry, "no matching item", std::nullopt};
      },
      5s);
  EXPECT_EQ(answered.error, CredentialError::NoEntry);
  EXPECT_EQ(answered.message, "no matching item");
}

TEST(SecretService, NamesEveryFailureKind) {
  const std::pair<CredentialError, const char*> words[] = {
      {CredentialError::PlatformFailure, "platform_failure"},
      {CredentialError::NoStorageAccess, "no_storage_access"},
      {CredentialError::NoEntry, "no_entry"},
      {CredentialError::BadEncoding, "bad_encoding"},
      {CredentialError::TooLong, "too_long"},
      {CredentialError::Invalid, "invalid"},
      {CredentialError::Ambiguous, "ambiguous"},
  };
  for (const auto& [kind, word] : words) EXPECT_EQ(credential_error_word(kind), word);
}

}  // namespace
}  // namespace qc::platform
