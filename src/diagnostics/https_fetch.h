#pragma once
// The native side's only network client: HTTPS GETs to the release server for the update manifest
// and the update file. Peer and host are always verified, https is the only protocol for the
// request and for every redirect, redirects are bounded and followed here (each target passes the
// same address rule as the first request), a transfer that stalls ends, and every body has a size
// cap that holds while it streams.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qc::diagnostics {

struct HttpsOptions {
  std::optional<std::string> ca_file;  // trusted certificates; the system's when absent
  std::uint64_t max_bytes = 1 << 20;
  long connect_timeout_seconds = 15;
  long total_timeout_seconds = 60;
  // A transfer slower than this many bytes per second for this many seconds ends: a stalled
  // download would otherwise hold the update until the total limit. 0 turns it off.
  long low_speed_bytes_per_second = 1024;
  long low_speed_seconds = 30;
  long max_redirects = 5;
  std::string accept;  // Accept header, when set
  // The address of the request and of every redirect must pass this, when set.
  std::function<bool(std::string_view url)> allow_url;
  // When set, the body goes here chunk by chunk instead of into the response; false ends the
  // transfer with an error.
  std::function<bool(std::string_view chunk)> sink;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// Called with the announced length (0 when unknown) before the first chunk, then with each chunk.
struct HttpsProgress {
  std::function<void(std::uint64_t content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
};

// Any status answers a response; a failure to reach the server, a refused redirect, a certificate
// that does not verify, a stall, a sink that refused a chunk or a body past the cap answers an
// error text.
Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options,
                                const HttpsProgress& progress = {});

}  // namespace qc::diagnostics
