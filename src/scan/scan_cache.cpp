#include "src/scan/scan_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/hash.hpp"
#include "core/base/paths.hpp"
#include "core/base/pool.hpp"
#include "core/base/text.hpp"
#include "src/scan/gzip_sink.hpp"
#include "src/json/analysis_reply.hpp"
#include "src/json/writer.hpp"
#include "src/platform/platform.hpp"

namespace sk {

ScanOptions scan_options(const Platform& platform) {
  ScanOptions options;
  options.never_walked = platform.never_scanned();
  // The app's own folders are not the person's to clear, and the app makes
  // them again at once: no figure counts them and no group proposes them.
  for (const std::string& own : {platform.app_cache_dir(), platform.app_data_dir()})
    if (!own.empty()) options.never_walked.push_back(own);
  return options;
}

std::string scan_cache_name(std::string_view root) {
  const std::string text = lossy_utf8(root);
  Blake3 h;
  h.update(text);
  const auto digest = h.digest();
  return to_hex(digest.data(), 8) + ".json.gz";
}

std::string scans_dir(const Platform& platform) {
  const std::string cache = platform.app_cache_dir();
  return cache.empty() ? std::string() : path_join(cache, "scans");
}

std::optional<std::string> scan_cache_path(const Platform& platform, std::string_view root) {
  const std::string dir = scans_dir(platform);
  if (dir.empty()) return std::nullopt;
  return path_join(dir, scan_cache_name(root));
}

void clear_scan_cache(const Platform& platform) {
  const std::string scans = scans_dir(platform);
  if (scans.empty() || has_nul(scans)) return;
  std::vector<std::string> names;
  if (list_folder(scans, names) != 0) return;
  for (const std::string& name : names) ::unlink(path_join(scans, name).c_str());
}

// ===========================================================================
// Writing

namespace {

// The file records are most of a saved scan's text: they are written in runs
// on the process pool at once, a few runs per processor at a time so the text
// is never held whole, and handed to `out` in order, each run with the comma
// before it but the first. A path that cannot be written fails the whole as it
// would one by one.
using RunsOut = std::function<void(std::string&& run)>;
void write_files(const std::vector<FileEntry>& files, const RunsOut& out) {
  constexpr size_t kRun = 1024;
  const size_t runs_at_once = static_cast<size_t>(std::max(1, process_arena().max_concurrency()));
  std::vector<std::string> texts(runs_at_once);
  std::vector<std::exception_ptr> failures(runs_at_once);
  for (size_t first = 0; first < files.size(); first += kRun * runs_at_once) {
    const size_t runs = std::min(runs_at_once, (files.size() - first + kRun - 1) / kRun);
    on_pool(runs, [&](size_t r) {
      failures[r] = nullptr;
      try {
        const size_t begin = first + r * kRun, end = std::min(files.size(), begin + kRun);
        JsonWriter run;
        // A record is its path and about 70 bytes around it: one room, no regrowing.
        size_t room = 2;
        for (size_t i = begin; i < end; ++i) room += files[i].path.size() + 72;
        run.reserve(room);
        run.begin_array();
        for (size_t i = begin; i < end; ++i) {
          run.begin_object();
          run.member_path("path", files[i].path);
          run.member_number("size", files[i].size);
          run.member_number("modified", files[i].modified);
          run.end_object();
        }
        run.end_array();
        std::string text = run.take();
        // "[a,b]" becomes "a,b", or ",a,b" after earlier records.
        text.pop_back();
        if (begin == 0)
          text.erase(0, 1);
        else
          text[0] = ',';
        texts[r] = std::move(text);
      } catch (...) {
        failures[r] = std::current_exception();
      }
    });
    for (size_t r = 0; r < runs; ++r) {
      if (failures[r]) std::rethrow_exception(failures[r]);
      out(std::move(texts[r]));
    }
  }
}

// `files_out` takes the file records' text; by default the writer itself.
void write_scan(JsonWriter& w, const Scan& scan, const RunsOut& files_out = {}) {
  w.begin_object();
  w.member_path("root", scan.root);
  w.key("files").begin_array();
  write_files(
      scan.files, files_out ? files_out : [&w](std::string&& run) { w.raw_elements(run); });
  w.end_array();
  w.key("dirs").begin_array();
  for (const DirEntry& d : scan.dirs) {
    w.begin_object();
    w.member_path("path", d.path);
    w.member_number("size", d.size);
    w.member_number("files", d.files);
    w.member_text("kind", dir_kind_id(d.kind));
    w.end_object();
  }
  w.end_array();
  w.member_number("total_files", scan.total_files);
  w.member_number("total_bytes", scan.total_bytes);
  w.member_number("millis", scan.millis);
  write_tops(w, scan.tops);
  w.member_number("finished", scan.finished);
  w.end_object();
}

// Makes every missing folder of `dir` with mode 0700: the cache lists every
// file name of the scanned folders.
void make_private_dirs(const std::string& dir) {
  std::string partial;
  for (std::string_view c : path_components(dir)) {
    partial = partial.empty() ? std::string(c) : path_join(partial, c);
    if (c == "/" || c == "." || c == "..") continue;
    ::mkdir(partial.c_str(), 0700);
  }
}

}  // namespace

std::string scan_json(const Scan& scan) {
  JsonWriter w;
  write_scan(w, scan);
  return w.take();
}

void write_scan_cache(const std::string& file, const Scan& scan) {
  if (has_nul(file)) return;
  const std::string dir = path_parent(file);
  if (!dir.empty()) make_private_dirs(dir);
  std::string temp = path_join(dir.empty() ? "." : dir, "." + std::string(path_file_name(file)) + ".XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  bool ok = true;
  try {
    GzipSink gz(fd);
    JsonWriter w([&gz](std::string_view piece) { gz.put(piece); });
    // The records' runs go to the compressor whole, each its own piece.
    write_scan(w, scan, [&](std::string&& run) {
      w.flush();
      gz.put_piece(std::move(run));
    });
    w.flush();
    ok = gz.finish();
  } catch (...) {
    ok = false;
  }
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace sk
