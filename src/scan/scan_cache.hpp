#pragma once
// The scan cache: one gzip-compressed JSON `Scan` per scanned root in `scans` of
// the application cache folder, named by the BLAKE3 hash of the root's text.
// Files are streamed both ways through 8 KiB buffers, never held whole; the
// reading half is saved_scan_reader.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/scan/scan_walk.hpp"
#include "src/scan/saved_scan_reader.hpp"

namespace sk {

class Platform;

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

// Removes every saved scan: carrying out, putting back and undoing a clean-up
// leave the disk other than the saved scans show it. Every failure is ignored.
void clear_scan_cache(const Platform& platform);

// Writes the cache file: into a temporary file beside it (mode 0600, in a
// folder made 0700), then renamed over it, so a failed write never harms the
// last good file. Every failure is silent.
void write_scan_cache(const std::string& file, const Scan& scan);

// The compact writer on plain text (what a cache file holds once
// decompressed). Throws Failure("path contains invalid UTF-8 characters") for
// such a path.
std::string scan_json(const Scan& scan);

}  // namespace sk
