#pragma once
// The on-disk thumbnail cache and the making of thumbnails on a miss.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sk {

class Platform;

// Past this many bytes of pictures the least recently used ones are removed.
inline constexpr uint64_t kThumbnailCacheLimit = uint64_t{256} << 20;

// The edge in pixels for the page's `size`: 256 when none, else 32 to 1024.
uint32_t thumbnail_edge(std::optional<uint32_t> size);

// BLAKE3 hex of the path exactly as sent, "|", the modification time in Unix
// seconds, "|", the edge.
std::string thumbnail_key(std::string_view path, uint64_t mtime, uint32_t edge);

// How many thumbnail makers may run at once: one per processor, at most
// `kMakersAtMost`, so their memory caps add up to little more than one.
inline constexpr unsigned kMakersAtMost = 4;
unsigned thumbnail_makers_at_once();

// The file's thumbnail as a PNG data URL, answered from the cache in `thumbs`
// or made by the platform and kept there. Throws Failure with the text to answer.
std::string render_thumbnail(const std::string& path, uint32_t edge, const std::string& thumbs,
                             const Platform& platform);

}  // namespace sk
