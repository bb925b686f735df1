// The reading half of the scan cache: the strict streaming reader of a saved
// scan (a SAX handler, so a scan of millions of files is read as it is
// decompressed and never held as a document tree). In this order:
//   1. The reader (`ScanHandler`), of a whole `Scan` or only of its `Head`.
//   2. Its feeds: plain text, one gzip member in memory, a cache file
//      (`parse_text`, `parse_gzip`, `parse_gzip_file`).
//   3. The calls, from text and memory first, then from the cache's files
//      (`load_cached_scan`, `read_scan_head`, `read_scan_heads`).
#include "src/scan/saved_scan_reader.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/json/basic_parser_impl.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"

namespace sk {

namespace {

namespace bj = boost::json;

// Size of both stack buffers in parse_gzip, compressed input and decompressed text. Text that
// outgrows one output buffer is handed on in several rounds, so this bounds memory, not the size
// of a scan.
constexpr size_t kBuffer = 8192;

// The strict reader of a `Scan` (or only of its `Head`) as a SAX handler: keys
// in any order, unknown keys skipped (still well-formed), known keys at most
// once, required keys present, integers whole, non-negative and in range.
class ScanHandler {
 public:
  // Boost's basic_parser takes its limits from these four constants of its handler. The largest
  // size_t leaves lists, objects, strings and keys unbounded, since one scan may list millions of
  // files.
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  explicit ScanHandler(bool head_only) : head_only_(head_only) {}

  bool on_document_begin(bj::error_code&) { return true; }
  // done_ is set only by end, once the scan object has closed with its required keys, so a
  // document that ends in any other state is refused.
  bool on_document_end(bj::error_code& ec) { return done_ || fail(ec); }

  bool on_object_begin(bj::error_code& ec) { return begin(true, ec); }
  bool on_array_begin(bj::error_code& ec) { return begin(false, ec); }
  bool on_object_end(std::size_t, bj::error_code& ec) { return end(ec); }
  bool on_array_end(std::size_t, bj::error_code& ec) { return end(ec); }

  // The parser may deliver a key in parts, for instance when it straddles two chunks. The parts
  // gather in key_ and on_key adds the last one; inside a skipped value nothing is kept.
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (skip_ == 0) key_.append(s.data(), s.size());
    return true;
  }
  // Outside a skipped value a key belongs to the object on top of the stack. Its id becomes a bit
  // in that frame: "total_files" has id 3, so bit 8 is set, and a second one finds it set and
  // fails. An unknown key gets -1 and may repeat.
  bool on_key(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (skip_ > 0) return true;
    key_.append(s.data(), s.size());
    Frame& f = stack_.back();
    f.key = key_id(f.ctx, key_);
    key_.clear();
    if (f.key < 0) return true;
    const uint32_t bit = 1u << f.key;
    if (f.seen & bit) return fail(ec);
    f.seen |= bit;
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    if (skip_ == 0) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code& ec) {
    if (skip_ > 0) return true;
    text_.append(s.data(), s.size());
    const bool ok = scalar(Value::string, 0, ec);
    text_.clear();
    return ok;
  }

  // Number parts are kept only for their sign: when a number is split over two chunks, on_int64
  // receives just the last part, and the minus stands in the first.
  bool on_number_part(bj::string_view s, bj::error_code&) {
    if (skip_ == 0) number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, bj::string_view s, bj::error_code& ec) {
    if (skip_ > 0) return true;
    // The sign is read from the text as well as the value, so "-0" is refused although its value
    // is 0. The first stored part decides when there is one, otherwise the text passed in.
    const bool negative = i < 0 || (!number_.empty() ? number_[0] == '-' : (!s.empty() && s[0] == '-'));
    number_.clear();
    return scalar(negative ? Value::bad_number : Value::number, static_cast<uint64_t>(i), ec);
  }
  bool on_uint64(uint64_t u, bj::string_view, bj::error_code& ec) {
    if (skip_ > 0) return true;
    number_.clear();
    return scalar(Value::number, u, ec);
  }
  // Fractions, exponents and integers too large for 64 bits arrive here. They count as bad
  // numbers, which fail under a known key but pass under an unknown one.
  bool on_double(double, bj::string_view, bj::error_code& ec) {
    if (skip_ > 0) return true;
    number_.clear();
    return scalar(Value::bad_number, 0, ec);
  }
  bool on_bool(bool, bj::error_code& ec) { return skip_ > 0 || scalar(Value::other, 0, ec); }
  bool on_null(bj::error_code& ec) { return skip_ > 0 || scalar(Value::other, 0, ec); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

  Scan scan;
  bool done_ = false;

 private:
  // files, dirs and tops are the lists; file, dir and top are one element of each. A list frame
  // takes only objects, and an element frame only scalars under its known keys.
  enum class Ctx : uint8_t { scan, files, dirs, tops, file, dir, top };
  // A negative or fractional number has its own kind instead of failing at once, because scalar
  // must first see whether the key is known.
  enum class Value : uint8_t { string, number, bad_number, other };
  // Keys of the scan object.
  enum : int { k_root, k_files, k_dirs, k_total_files, k_total_bytes, k_millis, k_tops, k_finished };
  // One open object or list. `seen` has a bit for each known key met so far, and `key` is the id
  // of the latest key, -1 when it is unknown or none has come yet.
  struct Frame {
    Ctx ctx;
    uint32_t seen = 0;
    int key = -1;
  };

  bool fail(bj::error_code& ec) {
    ec = bj::make_error_code(bj::error::exception);
    return false;
  }

  // An id is the key's index in its table. The order of scan_keys must therefore match the k_
  // enum, and end and scalar use the other tables' indexes as plain numbers: in a top, 1 is
  // "depth" and 3 is "files".
  int key_id(Ctx ctx, std::string_view k) const {
    static constexpr std::string_view scan_keys[] = {"root",        "files",  "dirs", "total_files",
                                                     "total_bytes", "millis", "tops", "finished"};
    static constexpr std::string_view file_keys[] = {"path", "size", "modified"};
    static constexpr std::string_view dir_keys[] = {"path", "size", "files", "kind"};
    static constexpr std::string_view top_keys[] = {"path", "depth", "size", "files"};
    const auto find = [&](const auto& table) {
      for (size_t i = 0; i < std::size(table); ++i)
        if (table[i] == k) return static_cast<int>(i);
      return -1;
    };
    switch (ctx) {
      case Ctx::scan: {
        const int id = find(scan_keys);
        // A head reads four keys and passes over the rest.
        if (head_only_ && (id == k_files || id == k_dirs || id == k_millis || id == k_tops)) return -1;
        return id;
      }
      case Ctx::file: return find(file_keys);
      case Ctx::dir: return find(dir_keys);
      case Ctx::top: return find(top_keys);
      default: return -1;
    }
  }

  // A container starts: the document, an element of a list, a known key's list,
  // or a value being skipped.
  bool begin(bool object, bj::error_code& ec) {
    // skip_ counts the containers open inside an ignored value. For {"a":[{}]} it goes 1, 2, 3 and
    // back to 0, and only then do keys and values count again.
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (stack_.empty()) {
      if (!object || started_) return fail(ec);
      started_ = true;
      stack_.push_back({Ctx::scan});
      return true;
    }
    Frame& f = stack_.back();
    switch (f.ctx) {
      case Ctx::files:
      case Ctx::dirs:
      case Ctx::tops:
        if (!object) return fail(ec);
        stack_.push_back({f.ctx == Ctx::files ? Ctx::file : f.ctx == Ctx::dirs ? Ctx::dir : Ctx::top});
        // One record is enough for all lists, since no known key of an element holds a container.
        // Resetting it keeps values of the previous element from leaking into this one.
        current_ = {};
        return true;
      default: break;
    }
    if (f.key < 0) {
      skip_ = 1;
      return true;
    }
    // When only a head is read, key_id answers -1 for these lists, so they were skipped just above
    // and no entry is ever stored. Any other known key given a container fails below.
    if (f.ctx == Ctx::scan && !object && (f.key == k_files || f.key == k_dirs || f.key == k_tops)) {
      stack_.push_back({f.key == k_files ? Ctx::files : f.key == k_dirs ? Ctx::dirs : Ctx::tops});
      return true;
    }
    return fail(ec);
  }

  bool end(bj::error_code& ec) {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // The frame is copied because pop_back would leave a reference dangling, and its `seen` bits
    // are still needed for the check of required keys.
    const Frame f = stack_.back();
    stack_.pop_back();
    const auto has = [&](std::initializer_list<int> keys) {
      for (int k : keys)
        if (!(f.seen & (1u << k))) return false;
      return true;
    };
    switch (f.ctx) {
      case Ctx::scan:
        // "tops" and "finished" are not required in either mode; when absent, their fields keep
        // the values a new Scan has. A head additionally does without the files, dirs and millis.
        if (!has({k_root, k_total_files, k_total_bytes})) return fail(ec);
        if (!head_only_ && !has({k_files, k_dirs, k_millis})) return fail(ec);
        done_ = true;
        return true;
      case Ctx::file:
        if (!has({0, 1, 2})) return fail(ec);
        scan.files.push_back(FileEntry{std::move(current_.path), current_.size, current_.modified});
        return true;
      case Ctx::dir:
        if (!has({0, 1, 2, 3})) return fail(ec);
        scan.dirs.push_back(DirEntry{std::move(current_.path), current_.size, current_.files, current_.kind});
        return true;
      case Ctx::top:
        if (!has({0, 1, 2, 3})) return fail(ec);
        scan.tops.push_back(FolderSize{std::move(current_.path), current_.depth, current_.size, current_.files});
        return true;
      default: return true;
    }
  }

  // Stores one value under the current key. For a string the text is in text_, which may be moved
  // out here because on_string clears it afterwards. A bare value as the document or as a list
  // element fails.
  bool scalar(Value v, uint64_t n, bj::error_code& ec) {
    if (stack_.empty()) return fail(ec);
    Frame& f = stack_.back();
    if (f.ctx == Ctx::files || f.ctx == Ctx::dirs || f.ctx == Ctx::tops) return fail(ec);
    if (f.key < 0) return true;  // an unknown key's value
    // The text fields are the scan's root, key 0 (the path) of every element, and key 3 (the kind)
    // of a dir. Every other known key must hold a whole number.
    const bool is_text = f.ctx == Ctx::scan ? f.key == k_root : (f.key == 0 || (f.ctx == Ctx::dir && f.key == 3));
    if (is_text) {
      if (v != Value::string) return fail(ec);
      if (f.ctx == Ctx::scan) {
        scan.root = std::move(text_);
      } else if (f.ctx == Ctx::dir && f.key == 3) {
        // The ids are the writer's own, so the two never differ.
        static constexpr DirKind kinds[] = {DirKind::cache, DirKind::build_output, DirKind::code_project,
                                            DirKind::bundle};
        const DirKind* kind =
            std::find_if(std::begin(kinds), std::end(kinds), [&](DirKind k) { return text_ == dir_kind_id(k); });
        if (kind == std::end(kinds)) return fail(ec);
        current_.kind = *kind;
      } else {
        current_.path = std::move(text_);
      }
      return true;
    }
    if (v != Value::number) return fail(ec);
    if (f.ctx == Ctx::scan) {
      switch (f.key) {
        case k_total_files: scan.total_files = n; break;
        case k_total_bytes: scan.total_bytes = n; break;
        case k_millis: scan.millis = n; break;
        case k_finished: scan.finished = n; break;
        default: return fail(ec);  // a list key given a number
      }
      return true;
    }
    if (f.ctx == Ctx::file) {
      (f.key == 1 ? current_.size : current_.modified) = n;
    } else if (f.ctx == Ctx::dir) {
      (f.key == 1 ? current_.size : current_.files) = n;
    } else {
      if (f.key == 1) {
        // The depth is stored in 8 bits; without this check 256 would silently become 0.
        if (n > 255) return fail(ec);
        current_.depth = static_cast<uint8_t>(n);
      } else {
        (f.key == 2 ? current_.size : current_.files) = n;
      }
    }
    return true;
  }

  // The fields of a file, a dir and a top together; end copies out those that its list's entry
  // type needs.
  struct Record {
    std::string path;
    uint64_t size = 0, modified = 0, files = 0;
    uint8_t depth = 0;
    DirKind kind = DirKind::cache;
  };

  bool head_only_;
  bool started_ = false;
  int skip_ = 0;
  std::vector<Frame> stack_;
  std::string key_, text_, number_;
  Record current_;
};

using ScanParser = bj::basic_parser<ScanHandler>;

bool parse_text(std::string_view text, ScanParser& p) {
  bj::error_code ec;
  // Anything but whitespace after the value is left unread, which fails.
  const size_t used = p.write_some(false, text.data(), text.size(), ec);
  return !ec && used == text.size() && p.done() && p.handler().done_;
}

// Decompresses one gzip member into the parser, 8 KiB at a time, from what
// `read` gives (bytes read into the buffer, 0 at the end, -1 on failure); the
// trailer's CRC-32 and length are checked, and nothing may follow them.
template <class Read>
bool parse_gzip(Read read, ScanParser& p) {
  z_stream zs{};
  // 15 is the largest window and 16 more makes zlib accept only the gzip format, whose header and
  // trailer it then checks itself.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return false;
  unsigned char in[kBuffer];
  char out[kBuffer];
  bool ended = false, ok = true;
  bj::error_code ec;
  while (ok) {
    const ssize_t n = read(in, sizeof in);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (ended) {
      ok = false;  // bytes after the member
      break;
    }
    zs.next_in = in;
    zs.avail_in = static_cast<uInt>(n);
    // One input buffer can expand to many output buffers. The loop goes on while the output came
    // back full, even with all input used, because inflate may still hold text. Z_BUF_ERROR then
    // only means that it needs more input.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out);
      zs.avail_out = sizeof out;
      const int r = inflate(&zs, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        ended = true;
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        ok = false;
      }
      const size_t produced = sizeof out - zs.avail_out;
      // Text reaches the handler before the trailer's checksum is known, so what the handler holds
      // counts only once this function has returned true.
      if (ok && produced > 0) {
        if (p.write_some(true, out, produced, ec) != produced || ec) ok = false;
      }
      if (r == Z_BUF_ERROR) break;
    } while (ok && !ended && (zs.avail_in > 0 || zs.avail_out == 0));
    if (ended && zs.avail_in > 0) ok = false;
  }
  inflateEnd(&zs);
  if (!ok || !ended) return false;
  // Each feed above said that more may follow. This empty call marks the end of the text, so JSON
  // cut short fails even inside an intact gzip member.
  p.write_some(false, nullptr, 0, ec);
  return !ec && p.done() && p.handler().done_;
}

bool parse_gzip_file(const std::string& file, ScanParser& p) {
  // c_str() would end at an embedded NUL and open a different, shorter path.
  if (has_nul(file)) return false;
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  return parse_gzip(
      [&fd](unsigned char* buf, size_t size) -> ssize_t {
        for (;;) {
          const ssize_t n = ::read(fd.get(), buf, size);
          if (n >= 0 || errno != EINTR) return n;
        }
      },
      p);
}

}  // namespace

std::optional<Scan> parse_scan_text_in_chunks(std::string_view text, size_t chunk) {
  ScanParser p(bj::parse_options{}, false);
  bj::error_code ec;
  // A chunk of 0 is taken as 1, as the loop would otherwise never advance.
  for (size_t at = 0; at < text.size(); at += std::max<size_t>(chunk, 1)) {
    const std::string_view part = text.substr(at, std::max<size_t>(chunk, 1));
    if (p.write_some(true, part.data(), part.size(), ec) != part.size() || ec) return std::nullopt;
  }
  p.write_some(false, nullptr, 0, ec);
  if (ec || !p.done() || !p.handler().done_) return std::nullopt;
  return std::move(p.handler().scan);
}

std::optional<Scan> parse_scan_gzip(std::string_view bytes, size_t chunk) {
  ScanParser p(bj::parse_options{}, false);
  const size_t step = std::max<size_t>(chunk, 1);
  const bool ok = parse_gzip(
      [&bytes, step](unsigned char* buf, size_t size) -> ssize_t {
        // Ten bytes with a chunk of 4 are given as 4, 4, 2 and then 0, which parse_gzip takes as
        // the end.
        const size_t n = std::min({bytes.size(), size, step});
        std::memcpy(buf, bytes.data(), n);
        bytes.remove_prefix(n);
        return static_cast<ssize_t>(n);
      },
      p);
  if (!ok) return std::nullopt;
  return std::move(p.handler().scan);
}

std::optional<Scan> parse_scan_json(std::string_view text) {
  ScanParser p(bj::parse_options{}, false);
  if (!parse_text(text, p)) return std::nullopt;
  return std::move(p.handler().scan);
}

std::optional<Head> parse_head_json(std::string_view text) {
  ScanParser p(bj::parse_options{}, true);
  if (!parse_text(text, p)) return std::nullopt;
  const Scan& s = p.handler().scan;
  return Head{s.root, s.finished, s.total_files, s.total_bytes};
}

std::optional<Scan> load_cached_scan(const std::string& file, std::string_view root) {
  ScanParser p(bj::parse_options{}, false);
  if (!parse_gzip_file(file, p)) return std::nullopt;
  // The file's name comes from a shortened hash of the root, so only the root stored inside proves
  // whose scan it is.
  if (p.handler().scan.root != root) return std::nullopt;
  return std::move(p.handler().scan);
}

std::optional<Head> read_scan_head(const std::string& file, std::string_view root) {
  ScanParser p(bj::parse_options{}, true);
  // The whole file is still decompressed for a head: keys may come in any order, and the checksum
  // stands at the end.
  if (!parse_gzip_file(file, p)) return std::nullopt;
  const Scan& s = p.handler().scan;
  if (s.root != root) return std::nullopt;
  return Head{s.root, s.finished, s.total_files, s.total_bytes};
}

std::vector<Head> read_scan_heads(const std::string& dir) {
  std::vector<Head> heads;
  if (has_nul(dir)) return heads;
  std::vector<std::string> names;
  if (list_folder(dir, names) != 0) return heads;
  for (const std::string& name : names) {
    // A fresh parser for each file, since the handler keeps its stack, flags and scan. A file that
    // fails is passed over without losing the other heads.
    ScanParser p(bj::parse_options{}, true);
    if (!parse_gzip_file(path_join(dir, name), p)) continue;
    const Scan& s = p.handler().scan;
    heads.push_back(Head{s.root, s.finished, s.total_files, s.total_bytes});
  }
  return heads;
}

}  // namespace sk
