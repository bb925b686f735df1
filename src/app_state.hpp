#pragma once
// The one state shared by every command. Each field has its own lock, taken alone
// and only while data is copied in or out: no code holds two of them at once.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/analyze/organize.hpp"
#include "core/records.hpp"

namespace sk {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    T old;
    {
      std::lock_guard lock(mutex_);
      std::swap(old, value_);
      value_ = std::move(value);
    }
    // `old` is released here, outside the lock.
  }
  // Runs f on the value under the lock; f must only copy or swap.
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The organize styles of the last stored analysis, under the number its reply
// gave: a plan request names one of them by that number and its id, and its
// moves are taken from here rather than sent back by the page.
class ScanWatch;

struct HeldStyles {
  uint64_t analysis_id = 0;
  std::vector<Style> styles;
};

struct AppState {
  Guarded<std::shared_ptr<ScanProgress>> progress{std::make_shared<ScanProgress>()};
  Guarded<std::vector<FileEntry>> loose_files;
  Guarded<std::vector<std::string>> roots;
  Guarded<std::vector<ExistingFolder>> existing_folders;
  Guarded<std::vector<DeleteGroup>> delete_groups;
  // Empty until the first scan has finished.
  Guarded<std::string> scan_root;
  // Null until the first scan has finished; replaced whole, never changed.
  Guarded<std::shared_ptr<const HeldStyles>> styles;
  // The number the last analysis was given.
  std::atomic<uint64_t> analyses{0};
  // The last scan begun, as a page that started again meets it (null before
  // the first); swapped with `progress`.
  Guarded<std::shared_ptr<ScanWatch>> scan_watch;
  // The number the last scan begun was given.
  std::atomic<uint64_t> scans{0};
  // Taken around a scan's swap of `progress` (and `scan_watch`) and around its store of results, and
  // never while a field's lock is held: a scan stores only while its progress
  // record is still the current one, so the results never mix two scans.
  std::mutex scan_results;
};

}  // namespace sk
