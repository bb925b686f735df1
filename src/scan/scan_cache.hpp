#pragma once
// The scan cache: one gzip-compressed JSON `Scan` per scanned root in `scans` of
// the application cache folder, named by the BLAKE3 hash of the root's text.
// Files are streamed both ways through 8 KiB buffers, never held whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/scan/scan_walk.hpp"

namespace sk {

class Platform;

// The summary of one saved scan, as `cached_scans` answers it.
struct Head {
  std::string root;
  uint64_t finished = 0;
  uint64_t total_files = 0;  // answered as "files"
  uint64_t total_bytes = 0;  // answered as "bytes"
};

// The walk options this platform needs (folders a scan never enters besides the
// fixed rules, such as the desktop's own trash folder).
ScanOptions scan_options(const Platform& platform);

// "<first 16 hex digits of BLAKE3 of the root text>.json.gz"; the text is the
// root exactly as given, invalid UTF-8 replaced by U+FFFD.
std::string scan_cache_name(std::string_view root);

// `scans` in the application cache folder; empty when the platform names none.
std::string scans_dir(const Platform& platform);

// The cache file of a root, or nothing when there is no application cache folder.
std::optional<std::string> scan_cache_path(const Platform& platform, std::string_view root);

// The saved `Scan` of `root` from its cache file; nothing on any failure (no
// file, damaged gzip data, JSON that breaks the reading rules) and when the file
// holds the scan of another root.
std::optional<Scan> load_cached_scan(const std::string& file, std::string_view root);

// Writes the cache file: into a temporary file beside it (mode 0600, in a
// folder made 0700), then renamed over it, so a failed write never harms the
// last good file. Every failure is silent.
void write_scan_cache(const std::string& file, const Scan& scan);

// The head of the saved scan of `root` in its cache file; nothing on any failure
// and when the file holds the scan of another root.
std::optional<Head> read_scan_head(const std::string& file, std::string_view root);

// The heads of every readable file in a `scans` folder, in listing order.
std::vector<Head> read_scan_heads(const std::string& dir);

// The strict readers and the compact writer on plain text (what a cache file
// holds once decompressed). The writer throws Failure("path contains invalid
// UTF-8 characters") for such a path.
std::optional<Scan> parse_scan_json(std::string_view text);
std::optional<Head> parse_head_json(std::string_view text);
std::string scan_json(const Scan& scan);

// The same readers fed piece by piece, `chunk` bytes at a time (as a file is
// read): the scan in plain text, or one gzip member of it held in memory.
std::optional<Scan> parse_scan_text_in_chunks(std::string_view text, size_t chunk);
std::optional<Scan> parse_scan_gzip(std::string_view bytes, size_t chunk);

}  // namespace sk
