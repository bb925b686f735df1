/*
 * Fetches one URL with libcurl into memory and returns the body, or throws Failure. A fresh handle
 * serves each call, so calls on different threads share just the one-time library set-up. on_data
 * collects the answer into a Body on https_get's stack and cuts the transfer off at the size
 * limit.
 */
#include "shell/updater/https.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/base/error.hpp"
#include "sweepkin_config.hpp"

namespace sk::shell {
namespace {

struct Body {
  std::string data;
  std::size_t max = 0;
  bool too_big = false;
};

size_t on_data(char* ptr, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t n = size * count;
  // With max 100 and 90 bytes held, a block of 10 fits exactly and one of 11 is refused. A return
  // other than n makes curl fail the transfer, and the flag records the real reason.
  if (body->max != 0 && body->data.size() + n > body->max) {
    body->too_big = true;
    return 0;  // ends the transfer
  }
  body->data.append(ptr, n);
  return n;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string https_get(const HttpsRequest& request) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw Failure("the network library could not start");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  if (!request.accept.empty()) headers.reset(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));

  Body body;
  body.max = request.max_bytes;
  char error[CURL_ERROR_SIZE] = {0};
  const std::string agent = std::string(config::product_name) + "/" + config::version;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, request.time_limit_seconds);
  // Connecting gets at most 20 seconds of the whole: a limit of 30 gives 20, one of 10 gives 10.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.time_limit_seconds < 20 ? request.time_limit_seconds : 20L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());

  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, because the cut-off also shows there as a plain write error.
  if (body.too_big) throw Failure("the answer of " + request.url + " is too large");
  if (rc != CURLE_OK)
    throw Failure("the request to " + request.url + " failed: " + (error[0] ? error : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) throw Failure(request.url + " answered with HTTP status " + std::to_string(status));
  return std::move(body.data);
}

}  // namespace sk::shell
