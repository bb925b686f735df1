// The scan cache file, its strict reader, and the two commands of the scan area.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "tests/support/call.hpp"
#include "tests/support/env.hpp"
#include "tests/support/files.hpp"
#include "core/base/process.hpp"
#include "src/backend.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_cache.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sk;
using sk::testing::kBlock;
using sk::testing::NoEvents;
using sk::testing::ScopedEnv;
using sk::testing::TempDir;

namespace {

// Builds a scan whose values sit at the edges of the format: a path with a quote, a backslash, a
// line break and a control byte, a non-ASCII name, zero sizes, and the largest 64-bit total.
// TextIsTheSavedForm compares its text with a golden file, so a changed value here needs that file
// changed too.
Scan sample_scan(const std::string& root) {
  Scan s;
  s.root = root;
  s.files = {{root + "/a \"quoted\"\\name\n\x01.txt", 4096, 1700000000}, {root + "/b/é.jpg", 0, 0}};
  s.dirs = {{root + "/node_modules", 8192, 2, DirKind::build_output}, {root + "/App.app", 4096, 1, DirKind::bundle}};
  s.total_files = 5;
  // UINT64_MAX is 18446744073709551615, the largest number the reader takes; StrictReader shows
  // that one more is refused.
  s.total_bytes = UINT64_MAX;
  s.millis = 1234;
  // A depth of 255 is the highest that can be read back; StrictReader refuses 256.
  s.tops = {{root + "/b", 2, 100, 1}, {root + "/c", 255, 0, 0}};
  s.finished = 1700000001;
  return s;
}

// A file that cannot be opened gives an empty string and no error, because the stream iterator is
// then at its end from the start.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content, so a shorter text leaves no tail of the old one. The folder must
// exist already, since an output stream creates no folders. The stream closes on return, so a
// reader called next sees every byte.
void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A gzip member of `text`, as any gzip writer may make it.
std::string gzip(const std::string& text) {
  // The zeroed struct leaves the allocator fields null, which makes zlib use its own allocator.
  z_stream zs{};
  // A window of 15 bits is the largest; adding 16 asks for a gzip header and trailer in place of
  // the zlib ones.
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // compressBound counts on the small zlib wrapper. The 64 extra bytes cover the longer gzip one,
  // so that the single Z_FINISH call below has room to end the stream.
  std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // total_out is the number of bytes really written; without the cut the unused zero bytes would
  // follow the member as trailing data.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Has neither "tops" nor "finished", which the reader fills in as an empty list and 0.
// StrictReader builds many of its cases by adding keys before the closing brace.
const char* kMinimal = R"({"root":"/r","files":[],"dirs":[],"total_files":1,"total_bytes":2,"millis":3})";

// A back end whose application cache folder lies in a temporary folder.
struct Harness {
  // The order of the members matters: they are built from top to bottom and destroyed in reverse.
  // The folder and the variable are therefore in place before the back end is built, and go only
  // after it is gone.
  TempDir home;
  ScopedEnv cache_home{"XDG_CACHE_HOME", home / "cache"};
  NoEvents events;
  Backend backend{events, make_linux_platform("app.test")};

  // The middle folder is the id given to make_linux_platform above, so the two must change
  // together. Tests write files here directly, and the cached_scans command must find them.
  std::string scans() const { return home / "cache/app.test/scans"; }
  // The arguments come as JSON text. Tests paste paths straight into it, so such a path must hold
  // nothing that JSON would need escaped.
  CallResult call(const std::string& name, const std::string& args_json) {
    return sk::testing::call(backend.dispatcher(), name, json::parse(args_json));
  }
};

}  // namespace

TEST(ScanCache, WritesAndReadsBack) {
  TempDir t;
  const Scan s = sample_scan("/Users/me");
  // None of these folders exists yet, so the writer has to create the whole chain itself.
  const std::string file = t / "deep/er/scans/x.json.gz";
  write_scan_cache(file, s);
  const auto back = load_cached_scan(file, "/Users/me");
  ASSERT_TRUE(back);
  // Comparing the texts covers each field that is saved, without a comparison operator for Scan.
  EXPECT_EQ(scan_json(*back), scan_json(s));
  EXPECT_EQ(parse_scan_json(scan_json(s)).has_value(), true);
  EXPECT_FALSE(load_cached_scan(file, "/Users/me/"));  // the file of another root text
  EXPECT_FALSE(load_cached_scan(t / "missing.json.gz", "/Users/me"));
}

// The text a saved scan holds, byte for byte: scans saved by earlier builds
// must keep loading, and what this build saves must not drift.
TEST(ScanCache, TextIsTheSavedForm) {
  Scan s = sample_scan("/r");
  // The sample's tops leave the last field at its default; this one sets it to false, so the
  // golden text covers such a record too.
  s.tops.push_back({"/r/big.iso", 1, 8192, 1, false});
  const std::string want = sk::testing::read_file(std::string(SWEEPKIN_GOLDEN_DIR) + "/scan/saved_scan.json");
  EXPECT_EQ(scan_json(s), want);
  // The file holds the same text, whichever way its records were written.
  TempDir t;
  write_scan_cache(t / "s.json.gz", s);
  const std::string bytes = read_bytes(t / "s.json.gz");
  z_stream zs{};
  // 15 + 16 makes zlib accept the gzip format only; a bare zlib or raw deflate stream would fail
  // in inflate.
  ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // One byte more than expected: a text that is too long by one still fits and then differs from
  // `want`, and a longer one keeps inflate from reaching Z_STREAM_END.
  std::string out(want.size() + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  // zlib gives Z_STREAM_END only once the CRC and the length in the trailer match the data, so
  // this checks the trailer as well.
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  EXPECT_EQ(out, want);
}

TEST(ScanCache, FixedHeaderPrivateModesAndNoLeftovers) {
  TempDir t;
  const std::string dir = t / "cache/scans";
  const std::string file = dir + "/" + scan_cache_name("/r");
  // With the mask at 0 the modes checked below are those the writer asked for. A mask such as 077
  // would hide a mode that is too wide. The mask belongs to the whole process, so it is put back
  // right after the write.
  const mode_t old_mask = ::umask(0);
  write_scan_cache(file, sample_scan("/r"));
  ::umask(old_mask);
  const std::string bytes = read_bytes(file);
  // A gzip header without optional fields takes 10 bytes and the trailer 8, so no member can be
  // shorter than 18.
  ASSERT_GE(bytes.size(), 18u);
  // The length 10 is passed because the literal holds zero bytes; without it the string would end
  // after its first three bytes.
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask 0777 drops the file type bits that stat puts in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry means that the saved file is there and that no temporary file was left beside it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ScanCache, FailedWriteKeepsTheLastGoodFile) {
  TempDir t;
  const std::string file = t / "scans/r.json.gz";
  write_scan_cache(file, sample_scan("/r"));
  const std::string good = read_bytes(file);
  Scan bad = sample_scan("/r");
  bad.files.push_back({"/r/\xff", 1, 1});  // cannot be written as text
  // The call reports nothing to the test; that the write failed shows only in the old bytes still
  // being there and in no second file lying in the folder.
  write_scan_cache(file, bad);
  EXPECT_EQ(read_bytes(file), good);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t / "scans")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(ScanCache, DamagedFilesAreMisses) {
  TempDir t;
  const std::string file = t / "r.json.gz";
  write_scan_cache(file, sample_scan("/r"));
  const std::string good = read_bytes(file);
  ASSERT_TRUE(load_cached_scan(file, "/r"));
  // Puts the given bytes in place of the file and asks both readers. The full reader must miss,
  // and the head reader must list nothing; as this is the only file in the folder, an empty list
  // means it was skipped.
  const auto damaged = [&](std::string bytes) {
    write_bytes(file, bytes);
    return !load_cached_scan(file, "/r") && read_scan_heads(t.path()).empty();
  };
  EXPECT_TRUE(damaged(good.substr(0, good.size() - 1)));  // cut short
  EXPECT_TRUE(damaged(good.substr(0, good.size() / 2)));  // cut in the data
  // The last eight bytes are the trailer: four of CRC-32, then four of length. Flipping one bit in
  // either leaves the compressed data whole, so only the check of that field can catch it.
  std::string crc = good;
  crc[crc.size() - 8] = static_cast<char>(crc[crc.size() - 8] ^ 1);  // CRC-32
  EXPECT_TRUE(damaged(crc));
  std::string len = good;
  len[len.size() - 4] = static_cast<char>(len[len.size() - 4] ^ 1);  // length
  EXPECT_TRUE(damaged(len));
  EXPECT_TRUE(damaged("not gzip at all"));
  EXPECT_TRUE(damaged(""));
  EXPECT_TRUE(damaged(good + "x"));
  // With the good bytes back the file loads again, so the misses above came from the content and
  // nothing of them was remembered.
  write_bytes(file, good);
  EXPECT_TRUE(load_cached_scan(file, "/r"));
  // From here the gzip layer is intact and the JSON text decides: white space after the object is
  // accepted, while a second value or a stray letter is not.
  write_bytes(file, gzip(std::string(kMinimal) + " \n\t "));
  EXPECT_TRUE(load_cached_scan(file, "/r"));
  EXPECT_TRUE(damaged(gzip(std::string(kMinimal) + " {}")));
  EXPECT_TRUE(damaged(gzip(std::string(kMinimal) + "x")));
}

TEST(ScanCache, NameIsBlake3OfTheRootText) {
  for (const char* root : {"/Users/me", "/Users/me/", "/tmp/a b"}) {
    ProcessSpec job;
    // Needs the b3sum tool on the machine. The root goes to its standard input without a line
    // break, which would change the hash, and --no-names leaves the hash alone on the line.
    job.program = "b3sum";
    job.args = {"--no-names"};
    job.input = root;
    const auto r = run_process(job);
    ASSERT_TRUE(r.success()) << r.err;
    // The first 16 hex digits stand for 64 bits of the hash.
    EXPECT_EQ(scan_cache_name(root), r.out.substr(0, 16) + ".json.gz");
  }
  // The root text is hashed as given, so a trailing slash makes another file. load_cached_scan is
  // just as strict about the root stored inside.
  EXPECT_NE(scan_cache_name("/Users/me"), scan_cache_name("/Users/me/"));
  // A byte that is not valid UTF-8 counts as U+FFFD, whose UTF-8 form is EF BF BD, so both
  // spellings share one name.
  EXPECT_EQ(scan_cache_name("/a\xff"), scan_cache_name("/a\xEF\xBF\xBD"));
}

TEST(ScanCache, StrictReader) {
  const std::string minimal = kMinimal;
  // Drops the closing brace, adds the tail and closes again, so a tail must begin with a comma:
  // ,"finished":-1 gives ..."millis":3,"finished":-1}.
  const auto with = [&](const std::string& tail) { return minimal.substr(0, minimal.size() - 1) + tail + "}"; };
  const std::string file_ok = R"({"path":"/r/f","size":1,"modified":2})";
  const std::string dir_ok = R"({"path":"/r/d","size":1,"files":2,"kind":"cache"})";
  const std::string top_ok = R"({"path":"/r/t","depth":2,"size":1,"files":2})";
  const auto lists = [&](const std::string& f, const std::string& d, const std::string& t) {
    return R"({"root":"/r","files":[)" + f + R"(],"dirs":[)" + d + R"(],"total_files":1,"total_bytes":2,)" +
           R"("millis":3,"tops":[)" + t + R"(],"finished":4})";
  };
  // Each text goes through both readers. The head reader needs the whole text to be well-formed
  // JSON but does not judge the lists or need "millis", so a bad record or a repeated "files"
  // fails only the full scan. A repeated root, a missing total or a malformed "finished" fails
  // both. Unknown keys are skipped, nested values included.
  const struct {
    std::string text;
    bool scan, head;
  } cases[] = {
      {minimal, true, true},
      {with(R"(,"extra":{"a":[1,{"b":null}],"c":-1.5})"), true, true},
      {with(R"(,"root":"/s")"), false, false},
      {with(R"(,"files":[])"), false, true},
      {minimal + " \n\t ", true, true},
      {minimal + " {}", false, false},
      {minimal + " x", false, false},
      {with(R"(,"finished":-1)"), false, false},
      {with(R"(,"finished":1.5)"), false, false},
      {with(R"(,"finished":1e3)"), false, false},
      {with(R"(,"finished":1.0)"), false, false},
      {with(R"(,"finished":-0)"), false, false},
      {with(R"(,"finished":18446744073709551615)"), true, true},
      {with(R"(,"finished":18446744073709551616)"), false, false},
      {with(R"(,"finished":"4")"), false, false},
      {with(R"(,"tops":null)"), false, true},
      {with(R"(,"tops":{})"), false, true},
      {R"({"root":"/r","files":[],"dirs":[],"total_files":1,"total_bytes":2})", false, true},
      {R"({"root":"/r","files":[],"dirs":[],"total_files":1,"millis":3})", false, false},
      {R"({"files":[],"dirs":[],"total_files":1,"total_bytes":2,"millis":3})", false, false},
      {R"({"root":7,"files":[],"dirs":[],"total_files":1,"total_bytes":2,"millis":3})", false, false},
      {R"([])", false, false},
      {R"("x")", false, false},
      {"", false, false},
      {lists(file_ok, dir_ok, top_ok), true, true},
      {lists(R"({"size":1,"modified":2,"path":"/r/f","x":[]})", dir_ok, top_ok), true, true},
      {lists(R"({"path":"/r/f","size":1})", dir_ok, top_ok), false, true},
      {lists(R"({"path":"/r/f","size":1,"modified":2,"size":1})", dir_ok, top_ok), false, true},
      {lists(R"([1])", dir_ok, top_ok), false, true},
      {lists(file_ok, R"({"path":"/r/d","size":1,"files":2,"kind":"Cache"})", top_ok), false, true},
      {lists(file_ok, R"({"path":"/r/d","size":1,"files":2,"kind":"bundle"})", top_ok), true, true},
      {lists(file_ok, dir_ok, R"({"path":"/r/t","depth":256,"size":1,"files":2})"), false, true},
      {lists(file_ok, dir_ok, R"({"path":"/r/t","depth":255,"size":1,"files":2})"), true, true},
      {lists(file_ok, dir_ok, R"({"path":7,"depth":2,"size":1,"files":2})"), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_scan_json(c.text).has_value(), c.scan) << c.text;
    EXPECT_EQ(parse_head_json(c.text).has_value(), c.head) << c.text;
  }
  // The remaining checks look at the values, since the table only says whether a text was
  // accepted.
  const auto defaults = parse_scan_json(minimal);
  ASSERT_TRUE(defaults);
  EXPECT_TRUE(defaults->tops.empty());
  EXPECT_EQ(defaults->finished, 0u);
  const auto full = parse_scan_json(lists(file_ok, dir_ok, top_ok));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->files.at(0).modified, 2u);
  EXPECT_EQ(full->dirs.at(0).files, 2u);
  EXPECT_EQ(full->tops.at(0).depth, 2);
  EXPECT_EQ(full->finished, 4u);
}

TEST(ScanCache, ReadsAnyGzipWriterAndLongStrings) {
  TempDir t;
  // Long texts and many records cross every 8 KiB buffer boundary.
  Scan s = sample_scan("/r");
  // The root must be set before the loop, which puts it in front of each new path. A text of 20000
  // characters spans more than two buffers of 8192, and 3000 such paths make about 60 MB of JSON.
  s.root = "/" + std::string(20000, 'r');
  for (int i = 0; i < 3000; ++i) s.files.push_back({s.root + "/file" + std::to_string(i), 4096, 1});
  write_bytes(t / "a.json.gz", gzip(scan_json(s)));
  const auto back = load_cached_scan(t / "a.json.gz", s.root);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files.size(), s.files.size());
  write_scan_cache(t / "b.json.gz", s);
  // Both files hold the same root and still give two heads: neither the file name nor a repeated
  // root is judged here.
  EXPECT_EQ(read_scan_heads(t.path()).size(), 2u);
}

// A scan large enough to be deflated in many pieces at once is one gzip member
// that any gzip reader takes whole: zlib's own reader checks the data, the CRC
// and the length in the trailer.
TEST(ScanCache, LargeScanIsOneCheckedGzipMember) {
  TempDir t;
  Scan s = sample_scan("/r");
  for (int i = 0; i < 120000; ++i)
    s.files.push_back({"/r/folder " + std::to_string(i % 97) + "/file " + std::to_string(i) + ".jpg",
                       static_cast<uint64_t>(i) * 4096, 1700000000u + static_cast<uint64_t>(i)});
  const std::string text = scan_json(s);
  // Makes sure that the sample is larger than 8 MiB; a smaller one might not be split and the test
  // would prove little.
  ASSERT_GT(text.size(), size_t{8} << 20);
  write_scan_cache(t / "big.json.gz", s);

  const std::string bytes = read_bytes(t / "big.json.gz");
  z_stream zs{};
  ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(text.size() + 1, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u);  // one member, nothing after it
  out.resize(zs.total_out);
  inflateEnd(&zs);
  // A plain comparison keeps a failure from printing megabytes of text, as EXPECT_EQ would.
  EXPECT_TRUE(out == text);

  const auto back = load_cached_scan(t / "big.json.gz", "/r");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files.size(), s.files.size());

  // A path that cannot be written, after many pieces were sent: the good file
  // stays and no partial file is left.
  s.files.push_back({"/r/\xff", 1, 1});
  write_scan_cache(t / "big.json.gz", s);
  EXPECT_TRUE(read_bytes(t / "big.json.gz") == bytes);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(CachedScans, NewestFirstAndEveryReadableFile) {
  Harness h;
  EXPECT_EQ(h.call("cached_scans", "{}").text, "[]");  // no scans folder yet
  const auto save = [&](const std::string& name, const std::string& root, uint64_t finished) {
    Scan s = sample_scan(root);
    s.finished = finished;
    write_scan_cache(h.scans() + "/" + name, s);
  };
  save("a.json.gz", "/one", 300);
  save("b.json.gz", "/two", 100);
  save("c.json.gz", "/three", 300);
  // Has no "finished", which counts as 0 and sorts last. Its depth of 256 would fail the full
  // reader, but the list needs only the head, so the file still gets a row.
  write_bytes(h.scans() + "/old.json.gz",
              gzip(R"({"root":"/old","files":[],"dirs":[],"total_files":7,"total_bytes":8,"millis":0,)"
                   R"("tops":[{"path":"/old/x","depth":256,"size":0,"files":0}]})"));
  write_bytes(h.scans() + "/junk.json.gz", "junk");
  const CallResult a = h.call("cached_scans", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  const auto list = json::parse(a.text).as_array();
  // The three saved scans and the old one; the junk file is left out without failing the command.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].at("finished").as_int64(), 300);
  EXPECT_EQ(list[1].at("finished").as_int64(), 300);
  EXPECT_EQ(list[2].at("root").as_string(), "/two");
  EXPECT_EQ(to_text(list[3]), R"({"root":"/old","finished":0,"files":7,"bytes":8,"last":false})");
  // The two of 300 keep the order the folder listing gave them.
  std::vector<std::string> listed;
  // The order of a folder listing is not specified, so the test reads it here instead of assuming
  // that a comes before c.
  for (const auto& e : std::filesystem::directory_iterator(h.scans())) {
    const std::string n = e.path().filename().string();
    if (n == "a.json.gz") listed.push_back("/one");
    if (n == "c.json.gz") listed.push_back("/three");
  }
  EXPECT_EQ(list[0].at("root").as_string(), listed[0]);
  EXPECT_EQ(list[1].at("root").as_string(), listed[1]);
}

// The saved scan the last analysis was made of is marked, whichever was saved last.
TEST(CachedScans, MarksTheScanOfTheLastAnalysis) {
  Harness h;
  h.home.file("one/a.txt");
  h.home.file("two/b.txt");
  // A failed ASSERT leaves only this lambda, not the test, so a failed scan is followed by the
  // checks below.
  const auto scan = [&](const std::string& folder, bool cached) {
    const CallResult r = h.call("analyze_folder", to_text(json::object{{"path", h.home / folder}, {"cached", cached}}));
    ASSERT_TRUE(r.ok) << r.text;
  };
  const auto marked = [&] {
    const CallResult a = h.call("cached_scans", "{}");
    EXPECT_TRUE(a.ok) << a.text;
    std::vector<std::string> roots;
    // The parsed value needs a name: a range-for over as_array() of a temporary would walk memory
    // already freed.
    const json::value heads = json::parse(a.text);
    for (const auto& head : heads.as_array())
      if (head.at("last").as_bool()) roots.emplace_back(head.at("root").as_string());
    return roots;
  };
  scan("one", false);
  scan("two", false);
  EXPECT_EQ(marked(), std::vector<std::string>{h.home / "two"});
  // This answer comes from the saved scan, so the file of "two" is still the newer one; the mark
  // moves all the same.
  scan("one", true);
  EXPECT_EQ(marked(), std::vector<std::string>{h.home / "one"});
}

TEST(FolderChildren, RowsInsideTheScannedAreaOnly) {
  Harness h;
  TempDir t;
  const std::string refusal = "Only folders inside the scanned area can be opened.";
  t.file("root/s/x", 2);
  t.file("root/f", 1);
  t.file("beside/y", 1);
  const std::string root = t / "root";
  // No scan has set a root yet, so even an existing folder is refused.
  CallResult before = h.call("folder_children", R"({"path":")" + root + R"("})");
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.text, refusal);

  // Sets the root directly, without a scan: the command lists the folder from disk and needs only
  // the root from the state.
  h.backend.state().scan_root.set(root);
  // The trailing slash is accepted and does not show up doubled in the paths of the rows.
  const CallResult rows = h.call("folder_children", R"({"path":")" + root + R"(/"})");
  ASSERT_TRUE(rows.ok) << rows.text;
  // The file lying directly in the folder is a row too, marked as no folder.
  EXPECT_EQ(rows.text, R"([{"path":")" + root + R"(/s","depth":1,"size":8192,"files":1,"folder":true},)" +
                           R"({"path":")" + root + R"(/f","depth":1,"size":4096,"files":1,"folder":false}])");
  // In turn: a real folder outside the root, a missing one, a file, a path with ".." that would
  // end up inside the root again, and a relative path. They get one and the same text, so the
  // reply does not tell which rule refused them.
  for (const std::string& bad : {t / "beside", root + "/missing", root + "/f", root + "/s/../s", std::string("s")}) {
    const CallResult a = h.call("folder_children", R"({"path":")" + bad + R"("})");
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.text, refusal) << bad;
  }
  const CallResult missing = h.call("folder_children", "{}");
  EXPECT_EQ(missing.text,
            "invalid args `path` for command `folder_children`: command folder_children missing required key path");
}

TEST(FolderChildren, FortyRowsAtMost) {
  Harness h;
  TempDir t;
  // Five more than the limit, and plain files: they count towards the 40 rows just as folders do.
  for (int i = 0; i < 45; ++i) t.file("f" + std::to_string(i), 1);
  h.backend.state().scan_root.set(t.path());
  const CallResult a = h.call("folder_children", R"({"path":")" + t.path() + R"("})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(json::parse(a.text).as_array().size(), 40u);
}

TEST(NeverScanned, LinuxSkipsTheDesktopTrashAndTheAppsOwnFolders) {
  ScopedEnv data("XDG_DATA_HOME", "/x/data");
  ScopedEnv cache("XDG_CACHE_HOME", "/x/cache");
  EXPECT_EQ(make_linux_platform("id")->never_scanned(), std::vector<std::string>{"/x/data/Trash"});
  EXPECT_TRUE(make_mac_platform("id")->never_scanned().empty());
  // The walk also leaves out the application's own cache and data folders, named by the platform's
  // id, after the trash that never_scanned gives.
  EXPECT_EQ(scan_options(*make_linux_platform("id")).never_walked,
            (std::vector<std::string>{"/x/data/Trash", "/x/cache/id", "/x/data/id"}));
}
