// Thumbnails and Quick Look through the dispatcher, on both platforms: the
// macOS one with stand-in programs on PATH, the Linux one with real pictures.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/call.hpp"
#include "tests/support/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "core/base/base64.hpp"
#include "core/base/hash.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "src/backend.hpp"
#include "src/thumbnails.hpp"

using namespace sk;
using namespace sk::testing;
namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__)
// GLib locks with raw futexes that ThreadSanitizer cannot see, so everything
// gdk-pixbuf shares between threads inside GLib looks like a race. Our own
// code around it stays checked.
extern "C" const char* __tsan_default_suppressions() {
  // ThreadSanitizer asks this hook for its suppressions, one per line; a race report is dropped
  // when its stack passes through a library named here.
  return "race:libglib-2.0.so\nrace:libgobject-2.0.so\nrace:libgio-2.0.so\nrace:libgdk_pixbuf-2.0.so\n";
}
#endif

namespace {

constexpr const char* kId = "app.sweepkin.test";
constexpr const char* kOutside = "outside the scanned folder";
constexpr const char* kNoPreview = "no preview";
// The modification time is part of the cache key, so tests that work out a key themselves give the
// file this fixed time first.
constexpr time_t kTime = 1700000000;

// A w×h picture with a gradient, written by gdk-pixbuf itself.
void write_picture(const std::string& path, int w, int h, const char* format) {
  // 8 bits per channel without alpha makes three bytes per pixel, which the x * 3 below relies on.
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  // Rows may be padded, so the next row starts a stride further on and not w * 3 bytes.
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      guchar* p = px + y * stride + x * 3;
      // The result stays below 255: at w = 400 the last column gives 399 * 255 / 400 = 254.
      p[0] = static_cast<guchar>(x * 255 / w);
      p[1] = static_cast<guchar>(y * 255 / h);
      p[2] = 128;
    }
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pb, path.c_str(), format, &error, nullptr);
  g_object_unref(pb);
  if (!saved) {
    // The text is copied out first because g_clear_error frees it.
    const std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error("cannot write " + path + ": " + message);
  }
}

struct Png {
  int width = 0;
  int height = 0;
  std::string bytes;
};

// The PNG inside a data URL the command answered; nothing unless it is one.
std::optional<Png> decode_png_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  gsize len = 0;
  // GLib's decoder passes over characters outside the base64 alphabet, so a malformed text can
  // still decode. That is why the bytes are encoded again below and compared with the text. The
  // buffer belongs to the caller and is freed once copied.
  guchar* raw = g_base64_decode(url.c_str() + prefix.size(), &len);
  Png png;
  png.bytes.assign(reinterpret_cast<const char*>(raw), len);
  g_free(raw);
  if (png.bytes.rfind("\x89PNG\r\n\x1a\n", 0) != 0) return std::nullopt;
  // The text must be exactly the standard padded encoding of those bytes.
  if (base64_encode(png.bytes) != url.substr(prefix.size())) return std::nullopt;
  // The type is fixed to PNG, so a picture in another format fails here and is not quietly
  // recognized.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  // Closing matters as much as writing: a picture that stops short is reported when the loader is
  // closed.
  const bool ok =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.bytes.data()), png.bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  if (ok) {
    // The loader owns this pixbuf, so its size must be read before the loader is released below.
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    png.width = gdk_pixbuf_get_width(pb);
    png.height = gdk_pixbuf_get_height(pb);
  }
  g_object_unref(loader);
  if (!ok) return std::nullopt;
  return png;
}

// The expected name of a cached picture without ".png": the hash of path, modification time and
// edge, for example of "/p/a.png|1700000000|256". A change to the app's key must be made here as
// well, or the tests that compare cache names fail.
std::string key_of(const std::string& path, time_t mtime, uint32_t edge) {
  return blake3_hex(path + "|" + std::to_string(mtime) + "|" + std::to_string(edge));
}

// The back end is built with an event sink; these tests look at replies and files, so events are
// dropped.
struct NoEvents final : EventSink {
  void emit(const std::string&, const std::string&) override {}
};

// The underscore keeps clear of linux, which GCC predefines as a macro in its GNU modes.
enum class Os { mac, linux_ };

// One back end over a temporary world: a home, a scan root "Photos", a folder
// of stand-in programs that is the whole PATH, and a log they append to.
class World {
 public:
  // The environment is changed by the member initializers, before the body builds the back end, so
  // home, cache folder and PATH already point into the temporary folder when it starts. The thumbs
  // path repeats where each platform keeps its cache: Library/Caches below home on macOS,
  // XDG_CACHE_HOME on Linux.
  explicit World(Os os)
      : root(tmp_.path() + "/Photos"),
        bin(tmp_.path() + "/bin"),
        log(tmp_.path() + "/log"),
        thumbs(os == Os::mac ? tmp_.path() + "/home/Library/Caches/" + kId + "/thumbs"
                             : tmp_.path() + "/cache/" + kId + "/thumbs"),
        home_("HOME", tmp_.path() + "/home"),
        cache_("XDG_CACHE_HOME", tmp_.path() + "/cache"),
        path_("PATH", tmp_.path() + "/bin") {
    fs::create_directories(root);
    fs::create_directories(bin);
    fs::create_directories(tmp_.path() + "/home");
    backend_ = std::make_unique<Backend>(events_, os == Os::mac ? make_mac_platform(kId) : make_linux_platform(kId));
  }
  // The back end goes first, while the temporary folder, the environment and the event sink it was
  // given still exist.
  ~World() { backend_.reset(); }

  const std::string& dir() const { return tmp_.path(); }
  // Sets the finished scan's root directly, so a test need not run a scan; until it is called no
  // path passes the guard.
  void scan_root(const std::string& r) { backend_->state().scan_root.set(r); }

  // Answers a future so that tests can have several calls under way at once; call simply waits for
  // it.
  std::future<CallResult> start(const std::string& name, const json::value& args) {
    return start_call(backend_->dispatcher(), name, args);
  }
  CallResult call(const std::string& name, const json::value& args) { return start(name, args).get(); }
  CallResult thumbnail(const std::string& path, std::optional<int64_t> size = std::nullopt) {
    json::object args{{"path", path}};
    // With no size the key is left out altogether, which lets the command choose its default edge.
    if (size) args["size"] = *size;
    return call("thumbnail", args);
  }

  // A stand-in that logs its name and arguments as one line, then runs `body`.
  void stand_in(const std::string& name, const std::string& body) {
    const std::string file = bin + "/" + name;
    // The script sets its own PATH because the one it inherits holds nothing but these scripts,
    // and its body needs cp, mkdir and the like. The line is put together first and written by a
    // single printf, so scripts that overlap do not mix their words. It is written before the body
    // runs, so a maker that fails or is killed still counts in the log.
    write_file(file, "#!/bin/sh\nPATH=/usr/bin:/bin\nline='" + name +
                         "'\nfor a in \"$@\"; do line=\"$line [$a]\"; done\nprintf '%s\\n' \"$line\" >> '" + log +
                         "'\n" + body + "\n");
    fs::permissions(file, fs::perms(0755));
  }
  // qlmanage for -t: `action` runs with $out the folder and $src the file.
  void qlmanage(const std::string& action) {
    // The arguments are -t -s EDGE -o FOLDER FILE, which makes $5 the folder and $6 the file. A
    // Quick Look call comes with -p and ends right after it was logged.
    stand_in("qlmanage", "[ \"$1\" = -t ] || exit 0\nout=\"$5\"; src=\"$6\"\n" + action);
  }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    // Before the first program has run there is no log, and the failed open gives an empty list.
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Children started without waiting log a moment later.
  std::vector<std::string> wait_for_log(size_t n) const {
    // The limit serves a program that never starts. On reaching it the lines present are returned,
    // and the caller's own comparison fails with them in view. More than n lines are returned too,
    // so an unexpected extra start shows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (log_lines().size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return log_lines();
  }

  // Names in the thumbs folder: pictures and leftover temporary folders.
  std::vector<std::string> pictures() const { return names(".png"); }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    // An empty suffix matches each name in the folder, and the prefix then picks the temporary
    // ones.
    for (const auto& n : names(""))
      if (n.rfind("tmp-", 0) == 0) out.push_back(n);
    return out;
  }

 private:
  std::vector<std::string> names(const std::string& suffix) const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives no entries instead of an exception, so "no cache
    // folder yet" and "no pictures" both read as an empty list.
    for (const auto& e : fs::directory_iterator(thumbs, ec)) {
      const std::string n = e.path().filename().string();
      if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(n);
    }
    // Directory order is unspecified; sorting lets tests compare with a sorted list of expected
    // names.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Must stay ahead of the paths below: members are initialized in the order they are declared,
  // and root, bin, log and thumbs are built from its path.
  TempDir tmp_;

 public:
  const std::string root, bin, log, thumbs;

 private:
  // Environment variables belong to the whole process, so two Worlds alive at the same time would
  // both see the values of the later one. Tests keep one at a time.
  ScopedEnv home_, cache_, path_;
  NoEvents events_;
  std::unique_ptr<Backend> backend_;
};

}  // namespace

// ---- the guard ------------------------------------------------------------

TEST(Previews, PathsOutsideTheRootAreRefusedByBothCommands) {
  for (Os os : {Os::mac, Os::linux_}) {
    World w(os);
    w.qlmanage("exit 0");
    w.stand_in("xdg-open", "exit 0");
    const std::string photos = w.root;
    const std::string base = w.dir();
    // "Photos2" shares its first letters with the root but is another component, ".." would climb
    // out of the root, and "-p" could be read as an option by the program it is handed to. Refusal
    // has to come from the path's text, as none of these files exist.
    struct Case {
      std::string root;
      std::string path;
    } cases[] = {
        {"", photos + "/x.jpg"},  // no scan has finished yet
        {photos, base + "/Photos2/x.jpg"},
        {photos, photos + "/../Mail/x"},
        {photos, base.substr(1) + "/Photos/x.jpg"},  // the same place, written relative
        {"Photos", "Photos/x.jpg"},                  // a relative root lets nothing through
        {photos, ""},
        {photos, "-p"},
    };
    for (const auto& c : cases) {
      w.scan_root(c.root);
      for (const char* cmd : {"thumbnail", "quick_look"}) {
        const CallResult a = w.call(cmd, json::object{{"path", c.path}});
        EXPECT_FALSE(a.ok) << cmd << " " << c.path;
        EXPECT_EQ(a.text, kOutside) << cmd << " root '" << c.root << "' path '" << c.path << "'";
      }
    }
    EXPECT_TRUE(w.log_lines().empty()) << "nothing may be started for a refused path";
    // The guard comes before the cache, so a refused path does not even create the folder.
    EXPECT_FALSE(fs::exists(w.thumbs));
  }
}

TEST(Previews, ArgumentErrorsNameTheCommandAndKey) {
  World w(Os::linux_);
  w.scan_root(w.root);
  // The sizes lie just outside an unsigned 32-bit number on either side: -1 below 0, and
  // 4294967296 one above the largest value, 4294967295. They are refused as arguments and not
  // clamped as 0 or 5000 would be.
  struct Case {
    const char* cmd;
    json::value args;
    std::string want;
  } cases[] = {
      {"thumbnail", json::object{},
       "invalid args `path` for command `thumbnail`: command thumbnail missing required key path"},
      {"thumbnail", json::object{{"path", 5}},
       "invalid args `path` for command `thumbnail`: invalid type: integer `5`, expected a string"},
      {"thumbnail", json::object{{"path", w.root + "/a.png"}, {"size", -1}},
       "invalid args `size` for command `thumbnail`: invalid value: integer `-1`, expected u32"},
      {"thumbnail", json::object{{"path", w.root + "/a.png"}, {"size", 4294967296}},
       "invalid args `size` for command `thumbnail`: invalid value: integer `4294967296`, expected u32"},
      {"quick_look", json::object{},
       "invalid args `path` for command `quick_look`: command quick_look missing required key path"},
  };
  for (const auto& c : cases) {
    const CallResult a = w.call(c.cmd, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.want);
  }
}

// ---- macOS: qlmanage ------------------------------------------------------

TEST(MacThumbnail, RunsQlmanageOnceThenAnswersFromThePrivateCache) {
  World w(Os::mac);
  const std::string fixture = w.dir() + "/fixture.png";
  write_picture(fixture, 64, 48, "png");
  // The script names its output after the source with ".png" added, so it writes holiday.heic.png
  // into the temporary folder.
  w.qlmanage("cp '" + fixture + "' \"$out/$(basename \"$src\").png\"");
  w.scan_root(w.root);
  const std::string file = w.root + "/holiday.heic";
  // The content does not matter here, as the script hands over the fixture whatever the file
  // holds.
  write_file(file, "not really a picture");
  set_mtime(file, kTime);

  const std::string want = "data:image/png;base64," + base64_encode(read_file(fixture));
  const CallResult first = w.thumbnail(file);
  ASSERT_TRUE(first.ok) << first.text;
  // The command answers JSON, so the data URL is expected as a quoted JSON string.
  EXPECT_EQ(first.text, json::serialize(json::string(want)));

  // No size was given, and 256 is the default edge. The second call below names 256 outright and
  // must reach this same key.
  const std::string key = key_of(file, kTime, 256);
  const auto lines = w.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The temporary folder's name is "tmp-", the key, "-" and a part the test cannot foresee, so the
  // line is checked from its start and its end only.
  const std::string head = "qlmanage [-t] [-s] [256] [-o] [" + w.thumbs + "/tmp-" + key + "-";
  EXPECT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("] [" + file + "]")) << lines[0];

  EXPECT_EQ(w.pictures(), std::vector<std::string>{key + ".png"});
  EXPECT_TRUE(w.temporaries().empty());
  // Thumbnails show the content of private files, so other users may neither list the folder nor
  // read a picture.
  EXPECT_EQ(mode_of(w.thumbs), 0700u);
  EXPECT_EQ(mode_of(w.thumbs + "/" + key + ".png"), 0600u);

  // The same file at the same edge: from the cache, no qlmanage.
  const CallResult again = w.thumbnail(file, 256);
  EXPECT_EQ(again.text, first.text);
  EXPECT_EQ(w.log_lines().size(), 1u);
}

TEST(MacThumbnail, EdgeIsClampedAndEachEdgeIsCachedApart) {
  World w(Os::mac);
  const std::string fixture = w.dir() + "/fixture.png";
  write_picture(fixture, 8, 8, "png");
  // The output is called x.png here, not after the source: the maker's file name is free.
  w.qlmanage("cp '" + fixture + "' \"$out/x.png\"");
  w.scan_root(w.root);
  const std::string file = w.root + "/a.pdf";
  write_file(file, "%PDF");
  set_mtime(file, kTime);
  // The edge is held between 32 and 1024. The eight sizes come down to five edges, 32, 33, 256,
  // 512 and 1024, so five programs start and five pictures remain.
  struct Case {
    std::optional<int64_t> size;
    uint32_t edge;
  } cases[] = {{std::nullopt, 256}, {0, 32}, {16, 32}, {32, 32}, {33, 33}, {512, 512}, {1024, 1024}, {5000, 1024}};
  std::set<std::string> keys;
  for (const auto& c : cases) {
    const size_t before = w.log_lines().size();
    ASSERT_TRUE(w.thumbnail(file, c.size).ok);
    const auto lines = w.log_lines();
    // insert reports whether the key is new. Size 16 becomes edge 32, whose key size 0 already
    // added, so that call must come from the cache and log nothing.
    const bool made = keys.insert(key_of(file, kTime, c.edge) + ".png").second;
    ASSERT_EQ(lines.size(), before + (made ? 1 : 0)) << "size " << c.size.value_or(-1);
    if (made) {
      EXPECT_NE(lines.back().find("[-s] [" + std::to_string(c.edge) + "]"), std::string::npos) << lines.back();
    }
  }
  // A std::set iterates in sorted order, the same order in which pictures() returns its names.
  EXPECT_EQ(w.pictures(), std::vector<std::string>(keys.begin(), keys.end()));
}

TEST(MacThumbnail, MakerWithoutAPictureAnswersNoPreviewAndLeavesNothing) {
  World w(Os::mac);
  const std::string fixture = w.dir() + "/fixture.png";
  write_picture(fixture, 8, 8, "png");
  const std::string copy = "cp '" + fixture + "' \"$out/x.png\"\n";
  // Success needs both a clean exit and a non-empty regular file. The link points to a perfectly
  // good picture and is still refused, since what counts is what the maker itself left in its
  // folder.
  struct Case {
    const char* what;
    std::string action;
  } cases[] = {
      {"writes nothing", "exit 0"},
      {"writes, then fails", copy + "exit 3"},
      {"writes, then is killed", copy + "kill -9 $$"},
      {"writes an empty file", ": > \"$out/x.png\""},
      {"writes a folder", "mkdir \"$out/x.png\""},
      {"writes a link to a picture", "ln -s '" + fixture + "' \"$out/x.png\""},
  };
  w.scan_root(w.root);
  const std::string file = w.root + "/a.bin";
  write_file(file, "x");
  // The file and its time stay the same from round to round, so a picture wrongly kept in one
  // round would answer the next.
  for (const auto& c : cases) {
    w.qlmanage(c.action);
    const CallResult a = w.thumbnail(file);
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.text, kNoPreview) << c.what;
    EXPECT_TRUE(w.pictures().empty()) << c.what;
    EXPECT_TRUE(w.temporaries().empty()) << c.what;
  }
  // One start per case shows that a failure is not remembered: the next request tries again.
  EXPECT_EQ(w.log_lines().size(), std::size(cases));
}

TEST(MacThumbnail, MissingQlmanageAnswersTheSystemText) {
  World w(Os::mac);
  w.scan_root(w.root);
  const std::string file = w.root + "/a.bin";
  write_file(file, "x");
  // PATH holds just the World's own folder, where no qlmanage was written, so starting it fails
  // with "not found" even on a Mac. The system's text is passed on and not turned into "no
  // preview".
  const CallResult a = w.thumbnail(file);
  EXPECT_EQ(a.text, "No such file or directory (os error 2)");
  EXPECT_TRUE(w.temporaries().empty());
}

TEST(MacThumbnail, APictureAnotherCallStoredFirstIsNotReplaced) {
  World w(Os::mac);
  const std::string ours = w.dir() + "/ours.png", theirs = w.dir() + "/theirs.png";
  write_picture(ours, 10, 10, "png");
  write_picture(theirs, 20, 20, "png");
  // While "our" maker runs, another call finishes the same key first.
  const std::string plant_into_cache =
      "t=$(basename \"$out\"); key=${t#tmp-}; key=${key%-*}\n"
      "cp '" +
      ours + "' \"$out/x.png\"\n";
  w.scan_root(w.root);
  const std::string file = w.root + "/a.bin";
  write_file(file, "x");
  set_mtime(file, kTime);
  const std::string cached = w.thumbs + "/" + key_of(file, kTime, 256) + ".png";

  // The script finds the key from its folder's name: tmp-KEY-rest loses "tmp-" at the front and
  // the last dash with what follows. It then writes the other picture as KEY.png in the folder
  // above, which is the cache, before the app has stored its own.
  w.qlmanage(plant_into_cache + "cp '" + theirs + "' \"$(dirname \"$out\")/$key.png\"");
  const CallResult a = w.thumbnail(file);
  ASSERT_TRUE(a.ok) << a.text;
  // The caller gets the picture its own maker made, while the cache keeps the one that arrived
  // first.
  EXPECT_EQ(a.text, json::serialize(json::string("data:image/png;base64," + base64_encode(read_file(ours)))));
  EXPECT_EQ(read_file(cached), read_file(theirs));
  EXPECT_TRUE(w.temporaries().empty());

  // An empty file there is a miss: it is made anew and replaced.
  fs::remove(cached);
  write_file(cached, "");
  // This time the file planted during the run is empty. It does not count as a picture stored
  // first, so the new one replaces it.
  w.qlmanage(plant_into_cache + ": > \"$(dirname \"$out\")/$key.png\"");
  ASSERT_TRUE(w.thumbnail(file).ok);
  EXPECT_EQ(read_file(cached), read_file(ours));
  // Two starts, one for each request: the empty file did not answer the second one.
  EXPECT_EQ(w.log_lines().size(), 2u);
}

TEST(MacQuickLook, StartsQlmanageWithoutLookingAtTheDisk) {
  World w(Os::mac);
  w.qlmanage("exit 0");
  w.scan_root(w.root);
  // The file is not created. Quick Look is started without checking that it exists, and the reply
  // does not wait for the program.
  const std::string missing = w.root + "/gone.mov";
  const CallResult a = w.call("quick_look", json::object{{"path", missing}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  const auto lines = w.wait_for_log(1);
  EXPECT_EQ(lines, std::vector<std::string>{"qlmanage [-p] [" + missing + "]"});
  // The root itself is inside.
  EXPECT_TRUE(w.call("quick_look", json::object{{"path", w.root + "/"}}).ok);
  EXPECT_EQ(w.wait_for_log(2).size(), 2u);
}

TEST(MacQuickLook, FailuresAnswerTheirText) {
  World w(Os::mac);
  w.scan_root(w.root);
  // No script is on PATH yet, so the failure to start is what gets answered.
  EXPECT_EQ(w.call("quick_look", json::object{{"path", w.root + "/a"}}).text, "No such file or directory (os error 2)");
  w.qlmanage("exit 0");
  // The length 5 keeps the NUL inside the name. As a plain C string the path would end at "/a",
  // and a different file would be shown.
  const std::string with_nul = w.root + std::string("/a\0-x", 5);
  EXPECT_EQ(w.call("quick_look", json::object{{"path", with_nul}}).text, "file name contained an unexpected NUL byte");
  EXPECT_EQ(w.thumbnail(with_nul).text, "file name contained an unexpected NUL byte");
  // A qlmanage started for the refused paths would log before this one.
  const std::string marker = w.root + "/marker";
  EXPECT_TRUE(w.call("quick_look", json::object{{"path", marker}}).ok);
  EXPECT_EQ(w.wait_for_log(1), std::vector<std::string>{"qlmanage [-p] [" + marker + "]"});
}

// ---- Linux: gdk-pixbuf, ffmpegthumbnailer, xdg-open -------------------------

TEST(LinuxThumbnail, PicturesAreScaledToTheEdgeWithTheirAspect) {
  World w(Os::linux_);
  w.scan_root(w.root);
  write_picture(w.root + "/wide.png", 400, 200, "png");
  write_picture(w.root + "/tall.jpg", 100, 300, "jpeg");
  write_picture(w.root + "/tiny.png", 20, 10, "png");
  // The longer side becomes the edge and the other follows: 400x200 at 256 gives 256x128, and
  // 100x300 gives 100 * 256 / 300 = 85 after rounding. Small pictures are enlarged as well, from
  // 20x10 to 64x32.
  struct Case {
    const char* file;
    std::optional<int64_t> size;
    int width, height;
  } cases[] = {
      {"wide.png", std::nullopt, 256, 128},
      {"wide.png", 0, 32, 16},
      {"wide.png", 16, 32, 16},
      {"wide.png", 5000, 1024, 512},
      {"wide.png", 100, 100, 50},
      {"tall.jpg", std::nullopt, 85, 256},
      {"tall.jpg", 60, 20, 60},
      {"tiny.png", 64, 64, 32},
  };
  for (const auto& c : cases) {
    const CallResult a = w.thumbnail(w.root + "/" + c.file, c.size);
    ASSERT_TRUE(a.ok) << c.file << ": " << a.text;
    const auto png = decode_png_url(std::string(json::parse(a.text).as_string()));
    ASSERT_TRUE(png) << c.file;
    EXPECT_EQ(png->width, c.width) << c.file << " " << c.size.value_or(-1);
    EXPECT_EQ(png->height, c.height) << c.file << " " << c.size.value_or(-1);
  }
  // Every distinct (file, edge) has its own picture; 0 and 16 share the 32 one.
  EXPECT_EQ(w.pictures().size(), std::size(cases) - 1);
  EXPECT_TRUE(w.temporaries().empty());
  EXPECT_EQ(mode_of(w.thumbs), 0700u);
  for (const auto& p : w.pictures()) EXPECT_EQ(mode_of(w.thumbs + "/" + p), 0600u) << p;
}

TEST(LinuxThumbnail, CameraPhotosAreTurnedUpright) {
  World w(Os::linux_);
  w.scan_root(w.root);
  const std::string photo = w.root + "/photo.jpg";
  write_picture(photo, 100, 50, "jpeg");
  // An EXIF block saying "rotate 90 degrees to view", right after the start marker.
  const std::string exif(
      "\xff\xe1\x00\x22"
      "Exif\0\0"
      "MM\x00\x2a\x00\x00\x00\x08"
      "\x00\x01"
      "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
      "\x00\x00\x00\x00",
      36);
  const std::string jpeg = read_file(photo);
  // The first two bytes are the JPEG start marker, which has to stay in front of the inserted
  // block.
  write_file(photo, jpeg.substr(0, 2) + exif + jpeg.substr(2));
  const CallResult a = w.thumbnail(photo);
  ASSERT_TRUE(a.ok) << a.text;
  const auto png = decode_png_url(std::string(json::parse(a.text).as_string()));
  ASSERT_TRUE(png);
  // The stored picture is 100x50. Turned upright it is 50x100, and the edge 256 then makes it
  // 128x256; without the turn it would be 256x128.
  EXPECT_EQ(png->width, 128);
  EXPECT_EQ(png->height, 256);
}

TEST(LinuxThumbnail, CacheFollowsTheModificationTimeNotTheContent) {
  World w(Os::linux_);
  w.scan_root(w.root);
  const std::string file = w.root + "/p.png";
  write_picture(file, 300, 300, "png");
  set_mtime(file, kTime);
  const CallResult first = w.thumbnail(file);
  ASSERT_TRUE(first.ok);

  // New content under the old time: still the cached picture.
  write_picture(file, 300, 150, "png");
  // Writing the file gave it a new modification time, which must be set back for the key to stay
  // the same.
  set_mtime(file, kTime);
  EXPECT_EQ(w.thumbnail(file).text, first.text);

  // Touched: a new picture, cached beside the old one.
  set_mtime(file, kTime + 60);
  const CallResult touched = w.thumbnail(file);
  ASSERT_TRUE(touched.ok);
  EXPECT_NE(touched.text, first.text);
  // The new content is 300x150, so at edge 256 the height 128 proves that the picture was made
  // from it and not from the square one.
  EXPECT_EQ(decode_png_url(std::string(json::parse(touched.text).as_string()))->height, 128);
  std::vector<std::string> want = {key_of(file, kTime, 256) + ".png", key_of(file, kTime + 60, 256) + ".png"};
  // The keys are hashes, so which of the two sorts first cannot be told beforehand.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(w.pictures(), want);
}

TEST(LinuxThumbnail, EmptyCacheFileIsAMiss) {
  World w(Os::linux_);
  w.scan_root(w.root);
  const std::string file = w.root + "/p.png";
  write_picture(file, 50, 50, "png");
  set_mtime(file, kTime);
  // The app creates this folder when it first needs it, so the test has to make it to place a file
  // there ahead of the first call.
  fs::create_directories(w.thumbs);
  const std::string cached = w.thumbs + "/" + key_of(file, kTime, 256) + ".png";
  write_file(cached, "");
  const CallResult a = w.thumbnail(file);
  ASSERT_TRUE(a.ok) << a.text;
  const auto png = decode_png_url(std::string(json::parse(a.text).as_string()));
  ASSERT_TRUE(png);
  // The reply and the stored file hold the same bytes, so later calls answer the same picture.
  EXPECT_EQ(read_file(cached), png->bytes);
}

TEST(LinuxThumbnail, FilesWithoutAPictureAndMissingFiles) {
  World w(Os::linux_);
  w.scan_root(w.root);
  write_file(w.root + "/notes.txt", "hello");
  write_file(w.root + "/broken.png", "\x89PNG\r\n\x1a\nnot the rest");
  write_file(w.root + "/clip.mp4", "not a video either");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the call.
  // The name ends in .png so that the ending alone cannot rule it out.
  ASSERT_EQ(::mkfifo((w.root + "/pipe.png").c_str(), 0600), 0);
  fs::create_directories(w.root + "/folder.png");
  for (const char* name : {"notes.txt", "broken.png", "clip.mp4", "pipe.png", "folder.png"}) {
    EXPECT_EQ(w.thumbnail(w.root + "/" + name).text, kNoPreview) << name;
  }
  // A missing file answers the system's text, which keeps it apart from a file that exists but has
  // no picture.
  EXPECT_EQ(w.thumbnail(w.root + "/gone.png").text, "No such file or directory (os error 2)");
  EXPECT_TRUE(w.pictures().empty());
  EXPECT_TRUE(w.temporaries().empty());
}

namespace {

// Appends one PNG chunk: the data's length, the type, the data and a checksum, with both numbers
// in big-endian order. The length counts the data alone, while the checksum covers type and data.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  const std::string body = std::string(type, 4) + data;
  out += body;
  const uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((crc >> shift) & 0xFF));
}

// A complete, valid black-and-white PNG of the given size: tens of kilobytes
// on disk, gigabytes once decoded.
std::string bilevel_png(uint32_t width, uint32_t height) {
  std::string ihdr;
  for (uint32_t v : {width, height})
    for (int shift : {24, 16, 8, 0}) ihdr.push_back(static_cast<char>((v >> shift) & 0xFF));
  // The explicit length keeps the zero bytes, which would otherwise end the string after the first
  // byte.
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
  // Each row is one filter byte and then one bit per pixel, rounded up to whole bytes. At 20000
  // wide that is 2501 bytes, about 50 MB for 20000 rows. The cast makes the multiplication 64 bits
  // wide on 64-bit systems.
  const std::string rows(static_cast<size_t>((width + 7) / 8 + 1) * height, '\0');
  // compressBound gives the largest size the result can have. compress2 then sets packed_size to
  // the real length, and the resize below cuts off the rest.
  uLongf packed_size = ::compressBound(static_cast<uLong>(rows.size()));
  std::string packed(packed_size, '\0');
  ::compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
              static_cast<uLong>(rows.size()), 9);
  packed.resize(packed_size);
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", "");
  return out;
}

// The highest resident size this process has had so far, in KiB on Linux. It does not go down
// again, so a test compares it before and after a call. RUSAGE_SELF leaves child processes out, so
// what a maker uses is not counted.
long peak_kib() {
  struct rusage r {};
  ::getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

}  // namespace

// What a file claims about itself must not decide the app's memory: the
// picture is made in a child process that refuses a huge declared size.
TEST(LinuxThumbnail, APictureDeclaringAHugeSizeCostsTheAppNothing) {
  World w(Os::linux_);
  w.scan_root(w.root);
  const std::string huge = bilevel_png(20000, 20000);
  // The file itself is under 1 MiB, so its size on disk gives no hint of what decoding would cost.
  ASSERT_LT(huge.size(), 1u << 20);
  write_file(w.root + "/huge.png", huge);
  write_picture(w.root + "/small.png", 40, 20, "png");
  // Taken after bilevel_png has run, because its own buffers of some 50 MB each raise the peak
  // too.
  const long before = peak_kib();
  EXPECT_EQ(w.thumbnail(w.root + "/huge.png").text, kNoPreview);
  // The bound is 100 MiB. Decoding 20000x20000 pixels at three bytes each would take about 1.2 GB,
  // so doing that in this process could not go unnoticed.
  EXPECT_LT(peak_kib() - before, 100 * 1024) << "KiB more at the peak";
  // An ordinary picture beside it still gets its thumbnail.
  const CallResult small = w.thumbnail(w.root + "/small.png", 64);
  ASSERT_TRUE(small.ok) << small.text;
  EXPECT_EQ(decode_png_url(std::string(json::parse(small.text).as_string()))->width, 64);
  EXPECT_TRUE(w.temporaries().empty());
}

namespace {

// The address-space caps, in MiB, of this process's thumbnail makers running now.
std::vector<uint64_t> running_maker_caps() {
  // Reads /proc while processes come and go. One that ends midway leaves its files unreadable and
  // the strings empty, so it fails the name or parent check and is passed over.
  std::vector<uint64_t> caps;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename();
    // Only entries made up of digits are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(e.path() / "cmdline");
    std::string first;
    // The arguments in cmdline are separated by NUL bytes, so reading up to the first one gives
    // the program.
    std::getline(cmd, first, '\0');
    if (path_file_name(first) != "sweepkin-thumb") continue;
    // Other test runs on the machine have makers of their own.
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The program's name stands in parentheses and may itself hold spaces or a ")", so fields are
    // counted from the last ")". In "812 (sweepkin-thumb) S 77 ..." the state S and the parent 77
    // follow it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream after(line.substr(close + 1));
    std::string state;
    long parent = 0;
    after >> state >> parent;
    if (parent != static_cast<long>(::getpid())) continue;
    std::ifstream limits(e.path() / "limits");
    for (std::string line; std::getline(limits, line);) {
      if (!line.starts_with("Max address space")) continue;
      // The soft limit, the one in force, is the first column after the label.
      std::istringstream fields(line.substr(std::string("Max address space").size()));
      std::string soft;
      fields >> soft;
      // The limit is in bytes, and shifting by 20 gives MiB: 536870912 becomes 512. A process
      // without a cap shows "unlimited", which is no number and adds nothing to the list.
      if (soft != "unlimited") caps.push_back(std::stoull(soft) >> 20);
    }
  }
  return caps;
}

}  // namespace

// Hostile pictures at once cost at most one large maker's memory and a few
// small ones: a picture that needs more than a small maker has is made by
// the one large maker, and still gets its thumbnail.
TEST(LinuxThumbnail, MakersMemoryInTotalStaysNearOneMakersCap) {
  World w(Os::linux_);
  w.scan_root(w.root);
  const std::string big = bilevel_png(7000, 7000);  // 49 million pixels: too many for a small maker
  const std::string bomb = bilevel_png(20000, 20000);
  // Runs the maker program directly first, to prove that this picture really is too big for a
  // small maker. Otherwise the calls below could all succeed without the large one being tried.
  ProcessSpec direct;
  direct.program = SWEEPKIN_THUMB_PATH;
  write_file(w.dir() + "/big.png", big);
  direct.args = {w.dir() + "/big.png", "64", w.dir() + "/out.png", "128"};
  EXPECT_EQ(run_process(direct).code, 4) << "a small maker says it needs more";

  std::vector<std::string> files;
  // Big and refused pictures alternate, so both kinds compete for makers at the same time.
  for (int i = 0; i < 3; ++i) {
    files.push_back(w.root + "/big" + std::to_string(i) + ".png");
    write_file(files.back(), big);
    files.push_back(w.root + "/bomb" + std::to_string(i) + ".png");
    write_file(files.back(), bomb);
  }
  std::vector<std::future<CallResult>> calls;
  for (const auto& f : files) calls.push_back(w.start("thumbnail", json::object{{"path", f}, {"size", 64}}));
  uint64_t most = 0;
  // Waiting zero seconds just asks whether a call has finished, so the loop below can go on
  // sampling meanwhile.
  const auto all_done = [&] {
    for (auto& c : calls)
      if (c.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    return true;
  };
  while (!all_done()) {
    // Adds up the caps, not the memory in use, because the caps bound what the makers could take
    // together. A sample is taken about every 2 ms, and the highest total is kept.
    uint64_t total = 0;
    for (uint64_t cap : running_maker_caps()) total += cap;
    most = std::max(most, total);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // 1536 + 512 = 2048 MiB is the most that the caps of makers running together may come to.
  EXPECT_LE(most, 1536u + 512u) << "MiB of makers' caps at once";
  for (size_t i = 0; i < calls.size(); ++i) {
    const CallResult a = calls[i].get();
    if (files[i].find("bomb") != std::string::npos) {
      EXPECT_EQ(a.text, kNoPreview) << files[i];
      continue;
    }
    ASSERT_TRUE(a.ok) << files[i] << ": " << a.text;
    EXPECT_EQ(decode_png_url(std::string(json::parse(a.text).as_string()))->width, 64);
  }
  EXPECT_LE(thumbnail_makers_at_once(), kMakersAtMost);
}

TEST(LinuxThumbnail, LinkInsideTheRootToAPictureOutsideIsAccepted) {
  World w(Os::linux_);
  w.scan_root(w.root);
  const std::string outside = w.dir() + "/outside.png";
  write_picture(outside, 40, 40, "png");
  // The link's own path lies inside the root, and that is what the guard goes by; where it leads
  // is not held against it.
  fs::create_symlink(outside, w.root + "/link.png");
  const CallResult a = w.thumbnail(w.root + "/link.png", 40);
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(decode_png_url(std::string(json::parse(a.text).as_string()))->width, 40);
}

TEST(LinuxThumbnail, VideosGoThroughFfmpegthumbnailerWhenInstalled) {
  World w(Os::linux_);
  w.scan_root(w.root);
  // The ending in capitals must be recognized as a video too, since the content is no help here.
  const std::string video = w.root + "/Clip.MOV";
  write_file(video, "moov");
  const std::string frame = w.dir() + "/frame.png";
  write_picture(frame, 128, 72, "png");
  // $4 is the output file.
  w.stand_in("ffmpegthumbnailer", "cp '" + frame + "' \"$4\"");
  const CallResult a = w.thumbnail(video, 128);
  ASSERT_TRUE(a.ok) << a.text;
  // The program's PNG is answered byte for byte and is not decoded and written again.
  EXPECT_EQ(decode_png_url(std::string(json::parse(a.text).as_string()))->bytes, read_file(frame));
  const auto lines = w.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].rfind("ffmpegthumbnailer [-i] [" + video + "] [-o] [" + w.thumbs + "/tmp-", 0) == 0) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("/thumbnail.png] [-s] [128] [-c] [png]")) << lines[0];

  // A failing video maker: no preview.
  w.stand_in("ffmpegthumbnailer", "exit 1");
  // Asks for another edge on purpose: at 128 the cached picture would answer and the failing
  // program would not run.
  EXPECT_EQ(w.thumbnail(video, 64).text, kNoPreview);
  EXPECT_TRUE(w.temporaries().empty());
}

TEST(LinuxThumbnail, CacheStaysUnderItsBoundDroppingLeastRecentlyUsed) {
  World w(Os::linux_);
  w.scan_root(w.root);
  const std::string a = w.root + "/a.png", b = w.root + "/b.png";
  write_picture(a, 60, 60, "png");
  write_picture(b, 60, 60, "png");
  ASSERT_TRUE(w.thumbnail(a).ok);
  const std::string a_pic = w.pictures().at(0);
  // The modification time of a cached picture stands for its last use, so this makes it the oldest
  // one in the cache.
  set_mtime(w.thumbs + "/" + a_pic, 1000);  // long unused...

  // Two big old pictures take the cache to just past its bound (sparse files
  // keep the test small on disk).
  const uint64_t big = kThumbnailCacheLimit / 2 + 1;
  for (auto [name, used] : {std::pair{"old1.png", 2000}, std::pair{"old2.png", 3000}}) {
    const std::string p = w.thumbs + "/" + name;
    write_file(p, "");
    // Resizing sets the length without writing the bytes, so the files count in full but take up
    // hardly any disk space.
    fs::resize_file(p, big);
    set_mtime(p, used);
  }
  // ...but used again now.
  ASSERT_TRUE(w.thumbnail(a).ok);
  // This stores a new picture in the overfull cache. Had the hit just before it not renewed the
  // time of a's picture, that one would be the oldest and go first.
  ASSERT_TRUE(w.thumbnail(b).ok);

  const auto left = w.pictures();
  EXPECT_EQ(std::count(left.begin(), left.end(), "old1.png"), 0) << "the least recently used goes";
  EXPECT_EQ(std::count(left.begin(), left.end(), "old2.png"), 1) << "only as many as needed go";
  EXPECT_EQ(std::count(left.begin(), left.end(), a_pic), 1) << "a picture just used stays";
  // What remains is old2.png and the pictures of a and b.
  EXPECT_EQ(left.size(), 3u);
}

TEST(LinuxQuickLook, OpensTheFileWithTheDefaultApplication) {
  World w(Os::linux_);
  w.scan_root(w.root);
  const std::string file = w.root + "/a file.pdf";
  // Nothing to open it with.
  EXPECT_EQ(w.call("quick_look", json::object{{"path", file}}).text, "No such file or directory (os error 2)");

  // With gio alone on PATH it is the one that runs. Once xdg-open is there as well it is
  // preferred, although gio has not been removed.
  w.stand_in("gio", "exit 0");
  EXPECT_EQ(w.call("quick_look", json::object{{"path", file}}).text, "null");
  EXPECT_EQ(w.wait_for_log(1).back(), "gio [open] [" + file + "]");

  w.stand_in("xdg-open", "exit 0");
  EXPECT_EQ(w.call("quick_look", json::object{{"path", file}}).text, "null");
  EXPECT_EQ(w.wait_for_log(2).back(), "xdg-open [" + file + "]");
}

// ---- concurrency ----------------------------------------------------------

TEST(ConcurrentThumbnails, TwentyCallsForOneKeyEachAnswerAPicture) {
  for (Os os : {Os::mac, Os::linux_}) {
    World w(os);
    w.scan_root(w.root);
    const std::string file = w.root + "/p.png";
    write_picture(file, 512, 256, "png");
    // The stand-in is slow enough that the calls overlap.
    w.qlmanage("sleep 0.2; cp \"$src\" \"$out/x.png\"");
    std::vector<std::future<CallResult>> calls;
    // The calls ask for one key at the same time. They may share a maker or run several, but each
    // must get a whole picture and a single file may remain.
    for (int i = 0; i < 20; ++i) calls.push_back(w.start("thumbnail", json::object{{"path", file}, {"size", 256}}));
    std::set<std::string> answers;
    for (auto& f : calls) {
      const CallResult a = f.get();
      ASSERT_TRUE(a.ok) << a.text;
      const auto png = decode_png_url(std::string(json::parse(a.text).as_string()));
      ASSERT_TRUE(png);
      // On macOS the script copies the 512 pixel source unscaled, so the width says something on
      // Linux alone.
      if (os == Os::linux_) {
        EXPECT_EQ(png->width, 256);
      }
      answers.insert(a.text);
    }
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_EQ(w.pictures().size(), 1u);
    EXPECT_TRUE(w.temporaries().empty());
  }
}

TEST(ConcurrentThumbnails, AtMostOneMakerRunsPerProcessor) {
  World w(Os::mac);
  w.scan_root(w.root);
  // Three signals between test and scripts: a folder with one entry per running maker, a file that
  // lets them finish, and a file left behind if too many ever overlapped.
  const std::string running = w.dir() + "/running", release = w.dir() + "/release", over = w.dir() + "/over";
  fs::create_directories(running);
  const std::string fixture = w.dir() + "/fixture.png";
  write_picture(fixture, 8, 8, "png");
  const unsigned limit = thumbnail_makers_at_once();
  // Each maker counts the makers running, itself among them, as it starts:
  // any two that overlap are both seen by the later one, however slowly the
  // machine starts them.
  w.qlmanage("mkdir '" + running + "'/$$\n[ \"$(ls '" + running + "' | wc -l)\" -le " + std::to_string(limit) +
             " ] || : > '" + over + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.02; done\nrmdir '" + running +
             "'/$$\ncp '" + fixture + "' \"$out/x.png\"");
  // Three more than may run, so some calls have to wait for a place.
  const unsigned n = limit + 3;
  std::vector<std::future<CallResult>> calls;
  for (unsigned i = 0; i < n; ++i) {
    // Different files give different keys, so no call can be answered from another's picture.
    const std::string file = w.root + "/f" + std::to_string(i);
    write_file(file, "x");
    calls.push_back(w.start("thumbnail", json::object{{"path", file}}));
  }
  auto count = [&] {
    return static_cast<unsigned>(std::distance(fs::directory_iterator(running), fs::directory_iterator()));
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The makers hold on until the release file exists, so the count climbs to the limit and stays
  // there, unless fewer are allowed to run.
  while (count() < limit && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // This must not end the test early: without the release file written next, the makers would loop
  // on and the calls would not finish.
  EXPECT_EQ(count(), limit) << "makers running at once";
  // The file stays in place, so makers that start later pass straight through.
  write_file(release, "");
  for (auto& f : calls) EXPECT_TRUE(f.get().ok);
  EXPECT_EQ(w.log_lines().size(), n);
  EXPECT_FALSE(fs::exists(over)) << "more than " << limit << " makers ran at once";
}

// ---- Full Disk Access -----------------------------------------------------

namespace {

const char* kPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// Lays out the probed places under `home` as asked; answers `home`.
std::string fixture_home(const std::string& home, bool db, bool safari) {
  fs::create_directories(home + "/Library");
  if (db) {
    fs::create_directories(home + "/Library/Application Support/com.apple.TCC");
    write_file(home + "/Library/Application Support/com.apple.TCC/TCC.db", "SQLite format 3");
  }
  if (safari) fs::create_directories(home + "/Library/Safari");
  return home;
}

// What the probe must find for a home folder, asked directly.
bool opens(const std::string& home) {
  // The database is really opened, not just looked up, because being allowed to read it is the
  // question.
  const std::string db = home + "/Library/Application Support/com.apple.TCC/TCC.db";
  if (const int fd = ::open(db.c_str(), O_RDONLY); fd >= 0) {
    ::close(fd);
    return true;
  }
  std::error_code ec;
  return fs::is_directory(home + "/Library/Safari", ec) && ::access((home + "/Library/Safari").c_str(), R_OK) == 0;
}

// Changes the working folder for a scope and puts the old one back. It belongs to the whole
// process, so code in other threads sees the change as well.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

}  // namespace

TEST(MacFullDiskAccess, ProbesThePrivacyDatabaseThenSafari) {
  World w(Os::mac);
  struct Case {
    const char* what;
    bool db, safari, want;
  } cases[] = {
      {"both", true, true, true},
      {"only the privacy database", true, false, true},
      {"only the Safari folder", false, true, true},
      {"neither", false, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a home of its own, h0 to h3, so places laid out for one case are not found by
    // the next.
    const ScopedEnv home("HOME", fixture_home(w.dir() + "/h" + std::to_string(n++), c.db, c.safari));
    EXPECT_EQ(w.call("full_disk_access", json::object{}).text, c.want ? "true" : "false") << c.what;
  }
  {
    const ScopedEnv home("HOME", w.dir() + "/no-such-home");
    EXPECT_EQ(w.call("full_disk_access", json::object{}).text, "false");
  }
  {
    // Without HOME there is nothing to probe.
    const ScopedEnv home("HOME", std::nullopt);
    // With HOME unset the answer is "true", unlike a home that does not exist, which answers
    // "false". The arguments are JSON null here, which the command accepts like an empty object.
    EXPECT_EQ(w.call("full_disk_access", nullptr).text, "true");
  }
}

TEST(MacFullDiskAccess, EmptyHomeProbesTheUserDatabaseHomeNotTheWorkingFolder) {
  World w(Os::mac);
  // The working folder looks like a home with access granted.
  const std::string decoy = fixture_home(w.dir() + "/decoy", true, true);
  // If an empty HOME were taken as a relative base, the probe would look below this folder and
  // find access granted.
  const WorkingFolder here(decoy);
  const ScopedEnv home("HOME", "");
  const std::string user_home = home_dir();
  ASSERT_FALSE(user_home.empty());
  ASSERT_NE(user_home, decoy);
  // What the user's real home allows differs between machines, so the expected answer is found by
  // opening the same places directly.
  EXPECT_EQ(w.call("full_disk_access", json::object{}).text, opens(user_home) ? "true" : "false");
}

TEST(MacFullDiskAccess, PlacesThatCannotBeOpenedDoNotCount) {
  // Root can open files whatever their mode, so the probe has to run as another user, and only
  // root may switch to one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to probe as another user";
  // The "fast" style forks at the statement itself, so the child works with the folders and HOME
  // prepared here and does not run the test again from its start.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir t;
  // The other user must be able to pass through each folder on the way down. Otherwise the probe
  // would fail higher up and the modes set on the last places would prove nothing.
  fs::permissions(t.path(), fs::perms(0755));
  const std::string home = fixture_home(t.path() + "/home", true, true);
  for (const char* dir : {"/home", "/home/Library", "/home/Library/Application Support",
                          "/home/Library/Application Support/com.apple.TCC"})
    fs::permissions(t.path() + dir, fs::perms(0755));
  fs::permissions(home + "/Library/Application Support/com.apple.TCC/TCC.db", fs::perms::none);
  fs::permissions(home + "/Library/Safari", fs::perms::none);
  const ScopedEnv env_home("HOME", home);
  // Runs in the forked child. The groups go first and the user last, because a process that has
  // given up root may no longer change its groups. Exit code 2 means the switch failed and matches
  // neither expectation below; 1 means access was found and 0 that it was not. _Exit skips
  // destructors, so the child does not clean up what the parent still uses.
  const auto probe_as_nobody = [] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      std::_Exit(2);
    std::_Exit(make_mac_platform(kId)->full_disk_access() ? 1 : 0);
  };
  EXPECT_EXIT(probe_as_nobody(), ::testing::ExitedWithCode(0), "");
  // The privacy database stays closed, the Safari folder can be listed.
  fs::permissions(home + "/Library/Safari", fs::perms(0755));
  EXPECT_EXIT(probe_as_nobody(), ::testing::ExitedWithCode(1), "");
}

TEST(MacFullDiskAccess, SettingsPaneOpensEachTimeAsked) {
  World w(Os::mac);
  // The script for open is not there yet, so the failure to start it is answered. The successes
  // below show that this failure is not remembered.
  EXPECT_EQ(w.call("open_full_disk_access_settings", json::object{}).text, "No such file or directory (os error 2)");
  w.stand_in("open", "exit 0");
  for (int i = 0; i < 2; ++i) {
    const CallResult a = w.call("open_full_disk_access_settings", json::object{});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "null");
  }
  const std::string line = std::string("open [") + kPane + "]";
  // Two requests give two equal lines: the pane opens again even if it was opened before.
  EXPECT_EQ(w.wait_for_log(2), (std::vector<std::string>{line, line}));
}

TEST(LinuxFullDiskAccess, AlwaysGrantedAndNoSettingsToOpen) {
  World w(Os::linux_);
  // Scripts stand ready for each opener, so that a wrongly started program would leave a line in
  // the log.
  w.stand_in("open", "exit 0");
  w.stand_in("xdg-open", "exit 0");
  w.stand_in("gio", "exit 0");
  // HOME is in turn a folder that does not exist, unset and empty, and none of these may change
  // the answer.
  for (std::optional<std::string> home :
       {std::optional<std::string>(w.dir() + "/empty"), std::optional<std::string>(), std::optional<std::string>("")}) {
    const ScopedEnv env_home("HOME", home);
    EXPECT_EQ(w.call("full_disk_access", json::object{}).text, "true");
  }
  EXPECT_EQ(w.call("open_full_disk_access_settings", json::object{}).text, "null");
  // Anything started for the settings would log before this one.
  w.scan_root(w.root);
  const std::string marker = w.root + "/marker";
  EXPECT_EQ(w.call("quick_look", json::object{{"path", marker}}).text, "null");
  // The whole log is compared, so a line written before the marker would make this fail.
  EXPECT_EQ(w.wait_for_log(1), std::vector<std::string>{"xdg-open [" + marker + "]"});
}
