#pragma once
// The updater's one way onto the network: an HTTPS GET with a time limit.
#include <cstddef>
#include <string>

namespace sk::shell {

struct HttpsRequest {
  std::string url;
  std::string accept;            // the Accept header, when not empty
  long time_limit_seconds = 30;  // the whole transfer
  std::size_t max_bytes = 0;     // the largest body taken; 0 for no limit
  std::string ca_file;           // trust these certificates instead of the system's
};

// The body of a 2xx answer; throws Failure saying what went wrong. Only https
// is spoken, redirects included.
std::string https_get(const HttpsRequest& request);

}  // namespace sk::shell
