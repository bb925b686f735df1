#pragma once
// Fixtures of the shell's tests: minisign keys made by Debian's minisign tool,
// tar.gz archives with chosen entries, and a loopback HTTPS server bounded in
// connections and time.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk::testing {

std::string base64(const std::string& bytes);

class SigningKeys {
 public:
  explicit SigningKeys(const std::string& dir);
  std::string public_key_file() const;
  std::string public_key_base64() const;
  // The text of the signature file minisign writes for `data`.
  std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const;
  // The text of the signature file of a release, as scripts/sign-release
  // writes it: its trusted comment names the version and the target.
  std::string sign_release(const std::string& data, const std::string& version, const std::string& target,
                           bool legacy = false) const;

 private:
  std::string dir_;
};

struct TarEntry {
  enum Kind { file, dir, symlink, hardlink, fifo };
  std::string path;
  Kind kind = file;
  std::string data;  // contents, or the link's target
  unsigned mode = 0644;
};
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
struct Certificate {
  explicit Certificate(const std::string& dir);
  std::string cert_file;
  std::string key_file;
};

class HttpsServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    bool hang = false;  // accept the request and never answer
  };
  // Serves `routes` by path on a free loopback port; stops after
  // `max_connections` connections or `limit`, whichever comes first.
  HttpsServer(const Certificate& cert, std::map<std::string, Response> routes, int max_connections = 8,
              std::chrono::seconds limit = std::chrono::seconds(30));
  ~HttpsServer();
  int port() const { return port_; }
  void route(const std::string& path, Response response);
  std::string url(const std::string& path) const;
  // "GET /path accept=<Accept header>" for each request, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();

  std::map<std::string, Response> routes_;
  int max_connections_;
  std::chrono::steady_clock::time_point deadline_;
  int listener_ = -1;
  int port_ = 0;
  void* ssl_ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens (bound and closed again).
int closed_port();

}  // namespace sk::testing
