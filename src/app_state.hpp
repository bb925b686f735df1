#pragma once
// The one state shared by every command. Each field has its own lock, taken alone
// and only while data is copied in or out: no code holds two of them at once.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

struct AppState {
  Guarded<std::shared_ptr<ScanProgress>> progress{std::make_shared<ScanProgress>()};
  Guarded<std::vector<FileEntry>> loose_files;
  Guarded<std::vector<std::string>> roots;
  Guarded<std::vector<ExistingFolder>> existing_folders;
  Guarded<std::vector<DeleteGroup>> delete_groups;
  // Empty until the first scan has finished.
  Guarded<std::string> scan_root;
  // Taken around a scan's swap of `progress` and around its store of results, and
  // never while a field's lock is held: a scan stores only while its progress
  // record is still the current one, so the results never mix two scans.
  std::mutex scan_results;
};

}  // namespace sk
