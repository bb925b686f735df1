/*
 * Maps a file's extension to a display kind by looking it up in a hash table built once per
 * system. A path is cut to its file name, then to the text after the last dot, lower-cased, and
 * looked up by exact match. One route does this through repaired, copied text; the other uses a
 * small stack buffer and falls back to the first when plain ASCII handling won't do.
 */
#include "core/analyze/file_kinds.hpp"

#include <unordered_map>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"

namespace sk {
namespace {

using KindTable = std::unordered_map<std::string_view, const char*>;

// Each extension belongs to exactly one kind; every other one is "Other".
KindTable make_kind_table(const SystemFacts& facts) {
  // The table keys are views into these lists, not copies, so each list's text must outlive the
  // static tables.
  const std::pair<const char*, std::string_view> rows[] = {
      {"Images", "jpg png gif bmp tif svg raw cr2 nef dng jpeg heic heif webp avif tiff"},
      {"Videos", "mp4 mov m4v avi mkv wmv mpg 3gp webm mpeg"},
      {"Music & Audio", "mp3 wav m4a aac ogg aif mid flac aiff"},
      {"Documents", "md pdf doc xls ppt key odt ods csv rtf txt docx xlsx pptx epub pages numbers"},
      {"Design", "ai xd psd fig eps fbx obj indd blend sketch afphoto afdesign"},
      {"Archives", "7z gz xz zip rar tar tgz bz2"},
      {"Installers", facts.installer_extensions},
      {"App Builds", "apk aab ipa"},
      {"Fonts", "ttf otf woff woff2"},
      {"Web Pages", "htm html webarchive"},
      {"Data", "db xml sql yml json yaml plist sqlite"},
  };
  KindTable t;
  for (const auto& [kind, list] : rows) {
    size_t i = 0;
    while (i < list.size()) {
      size_t j = list.find(' ', i);
      if (j == std::string_view::npos) j = list.size();
      // emplace keeps the first kind if an extension is listed twice. For "7z gz", i=0 and j=2
      // store "7z", then i=3 starts "gz".
      t.emplace(list.substr(i, j - i), kind);
      i = j + 1;
    }
  }
  return t;
}

// Both systems' tables, each made once; the facts are one of the two sets.
const KindTable& kind_table(const SystemFacts& facts) {
  static const KindTable mac = make_kind_table(kMacFacts);
  static const KindTable linux_table = make_kind_table(kLinuxFacts);
  // Chosen by address, not content: a copy of kMacFacts would get the Linux table.
  return &facts == &kMacFacts ? mac : linux_table;
}

}  // namespace

const char* kind_for_extension(std::string_view ext, const SystemFacts& facts) {
  const KindTable& table = kind_table(facts);
  const auto it = table.find(ext);
  return it == table.end() ? "Other" : it->second;
}

std::string_view extension_of_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz"; ".bashrc" and "name." both give empty text.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string lower_extension(std::string_view path) {
  // Kept in a local because extension_of_name returns a view into it.
  const std::string name = lossy_utf8(path_file_name(path));
  return lower_text(extension_of_name(name));
}

std::string kind_of_file(std::string_view path, const SystemFacts& facts) {
  return kind_for_extension(lower_extension(path), facts);
}

const char* kind_of_path(std::string_view path, const SystemFacts& facts) {
  const std::string_view name = path_file_name(path);
  const std::string_view ext = extension_of_name(name);
  char lower[16];
  // Exactly 16 bytes still fit; the buffer needs no terminator, since the lookup takes a length.
  if (ext.size() > sizeof lower) return kind_for_extension(lower_extension(path), facts);
  for (size_t i = 0; i < ext.size(); ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    if (c >= 0x80) return kind_for_extension(lower_extension(path), facts);
    lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return kind_for_extension(std::string_view(lower, ext.size()), facts);
}

}  // namespace sk
