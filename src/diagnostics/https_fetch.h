#pragma once
// The native side's only network client: HTTPS GETs to the release server for the update manifest
// and the update file. Peer and host are always verified, https is the only protocol for the
// request and for every redirect, redirects are bounded, and every body has a size cap.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace qc::diagnostics {

struct HttpsOptions {
  std::optional<std::string> ca_file;  // trusted certificates; the system's when absent
  std::uint64_t max_bytes = 1 << 20;
  long connect_timeout_seconds = 15;
  long total_timeout_seconds = 60;
  long max_redirects = 5;
  std::string accept;  // Accept header, when set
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
// that does not verify or a body past the cap answers an error text.
Result<HttpsResponse> https_get(const std::string& url, const HttpsOptions& options,
                                const HttpsProgress& progress = {});

}  // namespace qc::diagnostics
