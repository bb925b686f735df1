#pragma once
// A scan as a page that started again while it ran meets it: what it scans,
// and its answer handed to that page as well as to the page that asked for it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/dispatcher.hpp"

namespace sk {

class ScanWatch {
 public:
  ScanWatch(uint64_t number, bool whole_home, std::string root, bool cached)
      : number(number), whole_home(whole_home), root(std::move(root)), cached(cached) {}

  // The scan's number in this process (from 1), which a page names to attach.
  const uint64_t number;
  // analyze_system (the whole home folder) or analyze_folder of `root`.
  const bool whole_home;
  const std::string root;
  // Opened from its saved scan.
  const bool cached;

  // A page is told of this scan and will ask for its answer: should the scan
  // end before that page attaches, its answer is kept for it. False, telling
  // nothing, once the scan has ended.
  bool tell();
  // Hands `resolve` the scan's answer once it has one, at once when it was
  // kept. False, with `resolve` not called, when the scan has ended and its
  // answer was not kept (or was already taken).
  bool attach(Resolver resolve);
  // The scan's answer, the same the page that started it gets: each attached
  // page is given a copy. Only the first call counts.
  void finish(const CallResult& answer);

 private:
  std::mutex mutex_;
  bool ended_ = false;
  // Pages told of the scan that have not attached yet.
  int told_ = 0;
  std::vector<Resolver> waiting_;
  // The answer, kept only while a page told of the scan has not come for it.
  std::optional<CallResult> kept_;
};

}  // namespace sk
