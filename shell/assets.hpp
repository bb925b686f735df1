#pragma once
// The front end's files, carried inside the program as brotli streams and
// served to the web view under the application's own scheme.
#include <cstddef>
#include <string>
#include <string_view>

namespace sk::shell {

struct AssetEntry {
  const char* path;  // begins with "/"
  const char* mime;
  const unsigned char* stream;  // one brotli stream; identical files share it
  std::size_t stream_size;
  std::size_t size;  // bytes once decoded
};

struct AssetTable {
  const AssetEntry* entries;
  std::size_t count;

  const AssetEntry* begin() const { return entries; }
  const AssetEntry* end() const { return entries + count; }
  // The entry whose path equals `path` exactly, or null.
  const AssetEntry* find(std::string_view path) const;
};

// The entry's file; throws Failure when the stream does not decode to its size.
std::string decode(const AssetEntry& entry);

// The table made from the front end's build output when the program was built.
const AssetTable& builtin_assets();

}  // namespace sk::shell
