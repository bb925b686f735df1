#include "src/scan/scan_watch.hpp"

namespace sk {

bool ScanWatch::tell() {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  ++told_;
  return true;
}

bool ScanWatch::attach(Resolver resolve) {
  std::optional<CallResult> answer;
  {
    std::lock_guard lock(mutex_);
    if (told_ > 0) --told_;
    if (!ended_) {
      waiting_.push_back(std::move(resolve));
      return true;
    }
    if (!kept_) return false;
    // The reply of a large scan is large: held no longer than the last page
    // told of it needs it.
    if (told_ == 0) {
      answer = std::move(kept_);
      kept_.reset();
    } else {
      answer = kept_;
    }
  }
  resolve(std::move(*answer));
  return true;
}

void ScanWatch::finish(const CallResult& answer) {
  std::vector<Resolver> waiting;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    waiting.swap(waiting_);
    if (told_ > 0) kept_ = answer;
  }
  for (Resolver& resolve : waiting) resolve(answer);
}

}  // namespace sk
