#pragma once
// One folder's listing for the walker: its entries read in parts of a fixed
// size, each part's entries and names kept in one block, and the status of its
// regular files. Only the walker uses it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/scan/walker.hpp"

namespace sk::listing {

// Entries of a folder are kept in parts of this many: a large folder's parts
// get their files' status on several workers at once, are handed out as each is
// ready, and are freed once handed out.
constexpr size_t kPartEntries = 4096;

static_assert(std::is_trivially_copyable_v<WalkEntry> && std::is_trivially_destructible_v<WalkEntry>);

// One part of a listing: its entries and their names in a single block, so a
// part handed out is freed in one piece (a large folder's part is big enough
// for the allocator to map it on its own and give it back to the system) rather
// than leaving its names behind among memory still in use.
class Part {
 public:
  Part() = default;
  // The entries listed into `entries`, their names at the offsets in `name_at`
  // within `names` (each followed by a NUL).
  Part(const std::vector<WalkEntry>& entries, const std::vector<uint32_t>& name_at, const std::string& names)
      : count_(entries.size()) {
    const size_t entry_bytes = count_ * sizeof(WalkEntry);
    block_ = std::make_unique_for_overwrite<std::byte[]>(entry_bytes + names.size());
    char* text = reinterpret_cast<char*>(block_.get() + entry_bytes);
    std::memcpy(text, names.data(), names.size());
    auto* out = reinterpret_cast<WalkEntry*>(block_.get());
    std::uninitialized_copy_n(entries.data(), count_, out);
    for (size_t i = 0; i < count_; ++i) out[i].name = std::string_view(text + name_at[i], entries[i].name.size());
  }
  std::span<WalkEntry> entries() { return {reinterpret_cast<WalkEntry*>(block_.get()), count_}; }
  WalkEntry& operator[](size_t i) { return reinterpret_cast<WalkEntry*>(block_.get())[i]; }
  size_t size() const { return count_; }

 private:
  std::unique_ptr<std::byte[]> block_;
  size_t count_ = 0;
};

// The entry type a status reports.
EntryType type_of_mode(mode_t mode);

// Lists an open folder into parts, in listing order ("." and ".." left out);
// answers 0 or the errno of a failure.
int list_folder(int fd, std::vector<Part>& out, const DirRead& dir);

// Attaches their facts to the regular files of one part of a listing, from
// their status (links not followed); a file whose status cannot be read, or that
// is no longer a regular file, gets none.
void file_facts(int fd, std::span<WalkEntry> part, const DirRead& dir);

}  // namespace sk::listing
