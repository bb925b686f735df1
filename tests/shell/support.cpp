/*
 * Makes what the updater's tests need from real tools and libraries: signing keys and signatures,
 * archives, a certificate and an HTTPS server. The keys and the certificate come from command-line
 * programs started through must_run, which turns a failure into an exception. The server answers
 * one connection at a time on its own thread, while the test's thread may add routes and read the
 * request log under a shared mutex. It has to be constructed before a manifest can name its
 * address, because the port is known only then.
 */
#include "tests/shell/support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base/process.hpp"

namespace sk::testing {

// Encodes with the standard alphabet and padding. The length macro counts a final NUL: 3 bytes
// give a buffer of 5, cut to 4 characters.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the NUL
  return out;
}

namespace {
// Returns standard output; on failure the exception carries both output streams, so the test log
// shows why the tool gave up.
std::string must_run(const std::string& program, std::vector<std::string> args) {
  ProcessSpec job;
  job.program = program;
  job.args = std::move(args);
  const ProcessResult r = run_process(job);
  if (!r.success()) throw std::runtime_error(program + " failed: " + r.err + r.out);
  return r.out;
}
}  // namespace

// The file names in the folder are fixed, so two sets of keys need two folders.
SigningKeys::SigningKeys(const std::string& dir) : dir_(dir) {
  std::filesystem::create_directories(dir);
  // -W leaves the secret key without a password, so neither this call nor a later signing waits
  // for one to be typed.
  must_run("minisign", {"-G", "-W", "-p", dir + "/key.pub", "-s", dir + "/key.sec"});
}

std::string SigningKeys::public_key_file() const { return read_file(dir_ + "/key.pub"); }

std::string SigningKeys::public_key_base64() const { return base64(public_key_file()); }

std::string SigningKeys::sign(const std::string& data, const std::string& trusted_comment, bool legacy) const {
  // Each call reuses these two files, so calls on one object must not overlap.
  const std::string msg = dir_ + "/message", sig = dir_ + "/message.minisig";
  write_file(msg, data);
  std::vector<std::string> args{"-S", "-s", dir_ + "/key.sec", "-m", msg, "-x", sig, "-t", trusted_comment};
  // Goes in right after -S. The legacy form signs the data itself instead of a hash of it.
  if (legacy) args.insert(args.begin() + 1, "-l");
  must_run("minisign", args);
  return read_file(sig);
}

std::string SigningKeys::sign_release(const std::string& data, const std::string& version, const std::string& target,
                                      bool legacy) const {
  const std::string archive = dir_ + "/sweepkin.tar.gz";
  write_file(archive, data);
  std::vector<std::string> args{SWEEPKIN_SCRIPTS_DIR "/sign-release", dir_ + "/key.sec", archive, version, target};
  if (legacy) args.emplace_back("-l");
  // The script leaves its signature beside the archive, under the archive's name with .minisig
  // added.
  must_run("bash", args);
  return read_file(archive + ".minisig");
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // The callback appends each compressed block to `out` and returns the count it took, which
  // libarchive needs to go on.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    // A fixed time keeps the entry independent of the clock.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case TarEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size is part of the tar header, so it has to be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::hardlink:
        // A hard link has no type of its own here: it is a regular entry with a link target and no
        // contents.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    // For links `data` is the target, already in the header, so it must not be written as contents
    // too.
    if (e.kind == TarEntry::file && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes what gzip still holds into `out`; without it the archive would be cut short.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

Certificate::Certificate(const std::string& dir) : cert_file(dir + "/cert.pem"), key_file(dir + "/key.pem") {
  // The address is given as a subject alternative name because clients match an IP address against
  // that. -nodes leaves the key unencrypted, so the server can load it without a password.
  must_run("openssl",
           {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key_file,
            "-out", cert_file, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
}

namespace {
int loopback_listener(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one; getsockname then tells which.
  addr.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}
}  // namespace

int closed_port() {
  int port = 0;
  ::close(loopback_listener(port));
  return port;
}

HttpsServer::HttpsServer(const Certificate& cert, std::map<std::string, Response> routes, int max_connections,
                         std::chrono::seconds limit)
    : routes_(std::move(routes)),
      max_connections_(max_connections),
      deadline_(std::chrono::steady_clock::now() + limit) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, cert.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, cert.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot set up TLS");
  ssl_ctx_ = ctx;
  // Listening starts before the thread does, so port_ is set and connections can queue by the time
  // the constructor returns.
  listener_ = loopback_listener(port_);
  thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
  stop_ = true;
  // The thread uses the listener and the TLS context, so it must have ended before either is
  // released.
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::route(const std::string& path, Response response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpsServer::serve() {
  int served = 0;
  while (!stop_ && served < max_connections_ && std::chrono::steady_clock::now() < deadline_) {
    pollfd p{listener_, POLLIN, 0};
    // Waits at most 50 ms at a time, so a stop or the deadline is noticed even when nobody
    // connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the handshake, so a client that rejects the certificate uses up a connection
    // as well.
    ++served;
    // Five seconds for each read or write, so a silent client cannot hold the thread, and with it
    // the destructor, for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buf[4096];
      // Reads up to the blank line that ends the headers, or until 64 KiB have come; a request
      // body is not waited for.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the path is the 2 characters from 4
      // on.
      const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
      const std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string accept;
      if (size_t a = request.find("\r\nAccept: "); a != std::string::npos)
        accept = request.substr(a + 10, request.find("\r\n", a + 2) - a - 10);
      Response r{404, "not found", false};
      {
        // Logged before the answer goes out, so a client that has its answer finds its request in
        // the log. The response is copied, so the lock is not held while sending.
        std::lock_guard lock(mutex_);
        requests_.push_back(request.substr(0, sp1) + " " + path + " accept=" + accept);
        if (const auto it = routes_.find(path); it != routes_.end()) r = it->second;
      }
      if (r.hang) {
        // Keeps this thread busy, so no other connection is served meanwhile.
        while (!stop_ && std::chrono::steady_clock::now() < deadline_)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        const std::string head = "HTTP/1.1 " + std::to_string(r.status) +
                                 " X\r\nContent-Length: " + std::to_string(r.body.size()) +
                                 "\r\nConnection: close\r\n\r\n";
        const std::string all = head + r.body;
        size_t off = 0;
        while (off < all.size()) {
          const int n = SSL_write(ssl, all.data() + off, static_cast<int>(std::min<size_t>(all.size() - off, 65536)));
          if (n <= 0) break;
          off += static_cast<size_t>(n);
        }
        SSL_shutdown(ssl);
      }
    }
    // SSL_free leaves the socket open, so it is closed separately.
    SSL_free(ssl);
    ::close(fd);
  }
}

}  // namespace sk::testing
