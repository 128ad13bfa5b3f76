/*
 * Keeps secrets in a map keyed by service and user, behind one mutex. A read, write or remove is
 * counted first, then answers its own scripted error if one is set, and only then touches the map,
 * so a scripted failure leaves the entries as they were. held and put reach the same map without
 * counting or failing, so a test can arrange and check the state apart from the calls it measures.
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
  using Error = platform::CredentialError;
  using Result = platform::CredentialResult;

  Result read(const std::string& service, const std::string& user) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads;
    if (read_error != Error::None) return {read_error, "scripted", std::nullopt};
    auto it = entries_.find({service, user});
    if (it == entries_.end()) return {Error::NoEntry, "no entry", std::nullopt};
    return {Error::None, {}, it->second};
  }
  Result write(const std::string& service, const std::string& user, const std::string& secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes;
    if (write_error != Error::None) return {write_error, "scripted", std::nullopt};
    entries_[{service, user}] = secret;
    return {};
  }
  Result remove(const std::string& service, const std::string& user) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++removes;
    if (remove_error != Error::None) return {remove_error, "scripted", std::nullopt};
    // erase answers how many entries went, 0 or 1 here, so removing the same pair twice gives
    // NoEntry the second time.
    if (entries_.erase({service, user}) == 0) return {Error::NoEntry, "no entry", std::nullopt};
    return {};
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

  // A set error stays until the test puts it back to None. Code outside reaches these fields
  // without the mutex, so set them before other threads call in.
  Error read_error = Error::None;
  Error write_error = Error::None;
  Error remove_error = Error::None;
  int reads = 0, writes = 0, removes = 0;

 private:
  // mutable because held is const and still has to lock.
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace qc::testing
