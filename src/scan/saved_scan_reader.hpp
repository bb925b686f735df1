#pragma once
// The reading half of the scan cache (scan_cache.hpp): the strict reader of a
// saved scan, streamed from a cache file, from one gzip member in memory or
// from plain text, never held as a document tree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"

namespace sk {

// The summary of one saved scan, as `cached_scans` answers it.
struct Head {
  std::string root;
  uint64_t finished = 0;
  uint64_t total_files = 0;  // answered as "files"
  uint64_t total_bytes = 0;  // answered as "bytes"
};

// The saved `Scan` of `root` from its cache file; nothing on any failure (no
// file, damaged gzip data, JSON that breaks the reading rules) and when the file
// holds the scan of another root.
std::optional<Scan> load_cached_scan(const std::string& file, std::string_view root);

// The head of the saved scan of `root` in its cache file; nothing on any failure
// and when the file holds the scan of another root.
std::optional<Head> read_scan_head(const std::string& file, std::string_view root);

// The heads of every readable file in a `scans` folder, in listing order.
std::vector<Head> read_scan_heads(const std::string& dir);

// The strict readers on plain text (what a cache file holds once decompressed).
std::optional<Scan> parse_scan_json(std::string_view text);
std::optional<Head> parse_head_json(std::string_view text);

// The same readers fed piece by piece, `chunk` bytes at a time (as a file is
// read): the scan in plain text, or one gzip member of it held in memory.
std::optional<Scan> parse_scan_text_in_chunks(std::string_view text, size_t chunk);
std::optional<Scan> parse_scan_gzip(std::string_view bytes, size_t chunk);

}  // namespace sk
