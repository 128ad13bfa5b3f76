/*
 * Maps a service and user pair to a secret in memory. Reading, writing and removing first count
 * the call, then answer with the scripted failure if its code is set, and only then touch the map.
 * Seeding and inspecting entries go straight to the map, so they neither count nor fail.
 */
#pragma once
// An in-memory credential store with scripted failures, for tests of what sits above the seam.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace qc::testing {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  using Result = platform::CredentialResult;

  Result read(const std::string& service, const std::string& user) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads;
    if (!read_error.empty()) return fail("scripted", read_error);
    auto it = entries_.find({service, user});
    // A missing entry is an error with its own code, not a success holding an empty optional.
    if (it == entries_.end()) return fail("no entry", platform::kCredentialNoEntry);
    return std::optional<std::string>(it->second);
  }
  Result write(const std::string& service, const std::string& user, const std::string& secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes;
    if (!write_error.empty()) return fail("scripted", write_error);
    entries_[{service, user}] = secret;
    // Success with no value to return; the secret is not echoed back.
    return std::optional<std::string>();
  }
  Result remove(const std::string& service, const std::string& user) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++removes;
    if (!remove_error.empty()) return fail("scripted", remove_error);
    // erase returns how many entries went, so removing the same entry twice succeeds once and then
    // reports no entry.
    if (entries_.erase({service, user}) == 0) return fail("no entry", platform::kCredentialNoEntry);
    return std::optional<std::string>();
  }

  // What the store holds, bypassing the scripted failures.
  std::optional<std::string> held(const std::string& service, const std::string& user) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find({service, user});
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void put(const std::string& service, const std::string& user, std::string secret) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[{service, user}] = std::move(secret);
  }

  // The code of the failure each call answers with; empty for none.
  std::string read_error;
  std::string write_error;
  std::string remove_error;
  // Counts take in the calls that fail, scripted or not.
  int reads = 0, writes = 0, removes = 0;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace qc::testing
