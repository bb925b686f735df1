#pragma once
// The clean-up pick: the AI tool asked which listed items of a delete group
// can go.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ai/tools.hpp"

namespace sk {

struct PickItem {
  std::string path;
  uint64_t size = 0;
  std::string reason;
};

struct PickResult {
  std::vector<std::string> clean;
  std::vector<std::pair<std::string, std::string>> keep;  // path, reason
  std::string summary;
};

inline constexpr std::size_t kPickLimit = 150;

// The prompt for the first kPickLimit items; `home` is shown as "~".
std::string pick_prompt(const std::string& title, const std::vector<PickItem>& items,
                        const std::optional<std::string>& home);
// Asks the tool which items can go; throws Failure with the run's error or
// kNotValidJson.
PickResult pick_cleanup(Provider p, const std::string& title, const std::vector<PickItem>& items);

}  // namespace sk
