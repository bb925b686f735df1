/*
 * Sorts the loose files of the organize roots into six candidate lists by name, extension, size
 * and age, and turns each list that isn't empty into a question with its totals, sample names and
 * possible answers. One pass over the files fills five of the lists directly. App builds are
 * grouped by the start of their name first and reach their list after the pass, since the newest
 * of a group is known only then. The lists hold pointers into the caller's files, while the
 * finished questions hold their own texts and numbers. A file can land in more than one list, so
 * the totals of two questions may overlap.
 */
#include "core/analyze/questions.hpp"

#include <algorithm>
#include <map>

#include "core/analyze/file_rules.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/analyze/file_kinds.hpp"

namespace sk {
namespace {

// The ages the questions name in words ("older than a month"), each the first
// whole day past the span it names.
constexpr uint64_t kOlderThanAMonthSeconds = 2678400;       // 31 days
constexpr uint64_t kOlderThanTwoWeeksSeconds = 1296000;     // 15 days
constexpr uint64_t kOlderThanHalfAYearSeconds = 15638400;   // 181 days
constexpr uint64_t kOlderThanThreeMonthsSeconds = 7862400;  // 91 days
// The test is strictly greater, so a video of exactly 300,000,000 bytes is not a big one.
constexpr uint64_t kBigVideoBytes = 300000000;

std::string file_name_text(std::string_view path) { return lossy_utf8(path_file_name(path)); }

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s == w) return true;
  return false;
}

// A file's name lower-cased into `out`, as unicode_lower of its text; a name
// of ASCII letters is lower-cased in place, without copies.
void lower_name_of(std::string_view path, std::string& out) {
  const std::string_view name = path_file_name(path);
  // One byte of 0x80 or more sends the whole name through unicode_lower, because the loop below
  // knows only A to Z.
  for (unsigned char c : name)
    if (c >= 0x80) {
      out = unicode_lower(lossy_utf8(name));
      return;
    }
  out.assign(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

const char* answer_id(Answer a) {
  switch (a) {
    case Answer::keep: return "keep";
    case Answer::archive: return "archive";
    case Answer::offload: return "offload";
    case Answer::delete_: return "delete";
  }
  // Reached only by a value outside the enum, which then gets the id of `keep`.
  return "keep";
}

std::optional<Question> make_question(std::string id, std::string title, std::string detail,
                                      const std::vector<const FileEntry*>& files, std::vector<Answer> options,
                                      Answer suggested) {
  if (files.empty()) return std::nullopt;
  // A copy is sorted, so the caller's order stays as it was. Files of equal size keep their input
  // order, which makes the samples repeatable.
  std::vector<const FileEntry*> by_size = files;
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const FileEntry* a, const FileEntry* b) { return a->size > b->size; });
  Question q;
  q.id = std::move(id);
  q.title = std::move(title);
  q.detail = std::move(detail);
  for (size_t i = 0; i < by_size.size() && i < 4; ++i) q.samples.push_back(file_name_text(by_size[i]->path));
  // Count and bytes cover all the files, not only the four named as samples.
  q.count = files.size();
  for (const FileEntry* f : files) q.bytes += f->size;
  q.options = std::move(options);
  q.suggested = suggested;
  return q;
}

std::vector<Question> build_questions(const std::vector<FileEntry>& files, const std::vector<std::string>& roots,
                                      const std::function<bool(std::string_view)>& is_duplicate, uint64_t now,
                                      const SystemFacts& facts) {
  std::vector<const FileEntry*> installers, screenshots, recordings, videos, builds, archives;
  std::map<std::string, std::vector<const FileEntry*>> build_groups;
  // What the filters read of one file, worked out once into texts kept from
  // file to file.
  std::string lower;
  for (const FileEntry& f : files) {
    bool loose = false;
    for (const std::string& root : roots)
      if (is_loose_in_root(root, f.path)) {
        loose = true;
        break;
      }
    // An empty `is_duplicate` is allowed and leaves nothing out; calling it without this check
    // would throw.
    if (!loose || (is_duplicate && is_duplicate(f.path))) continue;
    lower_name_of(f.path, lower);
    // Only the last dot counts: "a.tar.gz" gives "gz", while ".zip" and "readme" give no
    // extension. `ext` points into `lower`, so it holds only until the next file's name is written
    // there.
    const size_t dot = lower.rfind('.');
    const std::string_view ext =
        dot == std::string::npos || dot == 0 ? std::string_view() : std::string_view(lower).substr(dot + 1);
    // A file dated in the future gets age 0; the unsigned subtraction would otherwise wrap to a
    // huge age and pass the age tests below.
    const uint64_t age = now > f.modified ? now - f.modified : 0;

    const std::string_view kind = kind_for_extension(ext, facts);
    if (kind == "Installers") installers.push_back(&f);
    if (starts_with_any(lower, {"screenshot", "screen shot", "cleanshot", "ekran resmi"}) &&
        age >= kOlderThanAMonthSeconds)
      screenshots.push_back(&f);
    // The escaped bytes are the UTF-8 form of the dotless i, so such a name comes here through the
    // unicode_lower branch of lower_name_of.
    if (starts_with_any(lower, {"screen recording", "ekran kayd\xC4\xB1"}) && age >= kOlderThanTwoWeeksSeconds)
      recordings.push_back(&f);
    if (kind == "Videos" && f.size > kBigVideoBytes && age >= kOlderThanHalfAYearSeconds) videos.push_back(&f);
    if (is_one_of(ext, {"apk", "aab", "ipa"})) {
      const std::string name = file_name_text(f.path);
      // The group key is the lower-cased name up to the first space, "-" or "_": "MyApp-1.2.apk"
      // and "myapp_1.3.aab" both go under "myapp". A name with none of these is its own key,
      // extension included.
      const size_t cut = name.find_first_of(" -_");
      build_groups[unicode_lower(cut == std::string::npos ? name : name.substr(0, cut))].push_back(&f);
    }
    if (kind == "Archives" && age >= kOlderThanThreeMonthsSeconds) archives.push_back(&f);
  }
  for (auto& [key, group] : build_groups) {
    // Newest first, so index 0 is the build to keep and the rest are the older ones. A group of
    // one adds nothing, and among equal times the file that came first in the input is kept.
    std::stable_sort(group.begin(), group.end(),
                     [](const FileEntry* a, const FileEntry* b) { return a->modified > b->modified; });
    for (size_t i = 1; i < group.size(); ++i) builds.push_back(group[i]);
  }

  using A = Answer;
  // `files` points at one of the lists above, so the rows are of use only within this call.
  struct Row {
    const char* id;
    const char* suffix;
    const char* detail;
    const std::vector<const FileEntry*>* files;
    std::vector<A> options;
    A suggested;
  };
  const Row rows[] = {
      {"installers",
       " installers you probably already used",
       "Disk images and setup files. Once an app is installed they are not needed.",
       &installers,
       {A::keep, A::archive, A::delete_},
       A::delete_},
      {"old_screenshots",
       " screenshots older than a month",
       "Usually taken to share once.",
       &screenshots,
       {A::keep, A::archive, A::delete_},
       A::archive},
      {"old_recordings",
       " screen recordings older than two weeks",
       "Screen recordings are big and rarely watched again.",
       &recordings,
       {A::keep, A::offload, A::delete_},
       A::offload},
      {"big_old_videos",
       " big videos you haven't touched in 6 months",
       "Good candidates for an external disk or NAS.",
       &videos,
       {A::keep, A::offload, A::delete_},
       A::offload},
      {"old_builds",
       " older app builds (newest of each kept)",
       "Previous versions of .apk / .aab / .ipa files.",
       &builds,
       {A::keep, A::archive, A::delete_},
       A::delete_},
      {"old_archives",
       " archives older than 3 months",
       "Often already unpacked somewhere else.",
       &archives,
       {A::keep, A::archive, A::delete_},
       A::archive},
  };
  std::vector<Question> questions;
  for (const Row& s : rows) {
    // The suffix starts with a space because the count goes right before it, as in "3 archives
    // older than 3 months". An empty list gives no question, so no title starts with 0.
    auto q =
        make_question(s.id, std::to_string(s.files->size()) + s.suffix, s.detail, *s.files, s.options, s.suggested);
    if (q) questions.push_back(std::move(*q));
  }
  // Questions of equal size stay in the order of the table above.
  std::stable_sort(questions.begin(), questions.end(),
                   [](const Question& a, const Question& b) { return a.bytes > b.bytes; });
  return questions;
}

}  // namespace sk
