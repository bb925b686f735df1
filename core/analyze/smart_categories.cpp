/*
 * Picks one category for a file by running its lower-cased name through a fixed series of tests,
 * where the first match wins. Tests on words in the name mostly come before those on the file's
 * kind, so a telling name outweighs its extension. Both entry points end in the same tests and
 * differ only in how they lower-case the name.
 */
#include "core/analyze/smart_categories.hpp"

#include "core/analyze/file_kinds.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"

namespace sk {
namespace {

// The smart category of a file whose whole name, lower-cased, is `name`.
const char* smart_category_of_name(std::string_view name, const SystemFacts& facts) {
  // The extension of the lower-cased name equals the lower-cased extension: lower-
  // casing never adds or removes a ".".
  const std::string_view ext = extension_of_name(name);
  const std::string_view kind = kind_for_extension(ext, facts);

  // Tested first, so "screenshot invoice.png" is a screenshot and not an invoice.
  if (starts_with_any(name, {"screenshot", "screen shot", "ekran resmi", "cleanshot"})) return "Screenshots";
  if (starts_with_any(name, {"screen recording", "ekran kayd\xC4\xB1"})) return "Screen Recordings";
  if (contains_any(name, {"invoice", "receipt", "estimate", "fatura", "makbuz", "est-", "inv-", "quote", "statement"}))
    return "Invoices & Receipts";
  if (contains_any(
          name, {"contract", "agreement", "s\xC3\xB6zle\xC5\x9Fme", "nda", "w-9", "w9", "tax", "passport", "license"}))
    return "Paperwork";
  // An epub is enough by itself, but a pdf also needs one of the words; otherwise it goes on to
  // the tests below.
  if (ext == "epub" || (ext == "pdf" && contains_any(name, {"book", "guide", "z-lib", "edition"}))) return "Books";
  // Must stay ahead of the image tests, or "logo.png" would end up under its kind.
  if (contains_any(name, {"logo", "icon", "mockup"}) || kind == "Design") return "Design & Branding";
  if (kind == "Images" && (starts_with_any(name, {"img_", "dsc", "photo-", "pxl_"}) || ext == "heic")) return "Photos";
  if (kind == "Images") return "Images";
  if (kind == "Videos") return "Videos";
  if (kind == "Documents") return "Documents";
  if (kind == "Music & Audio") return "Music & Audio";
  if (kind == "Archives") return "Archives";
  if (kind == "Installers" || kind == "App Builds") return "Apps & Installers";
  return "Everything Else";
}

}  // namespace

const char* smart_category(std::string_view path, const SystemFacts& facts) {
  return smart_category_of_name(lower_text(lossy_utf8(path_file_name(path))), facts);
}

const char* smart_category_of_path(std::string_view path, std::string& lower, const SystemFacts& facts) {
  const std::string_view name = path_file_name(path);
  // A non-ASCII name takes the general way and leaves `lower` untouched. The result is a string
  // literal either way, so it outlives the next use of `lower`.
  for (unsigned char c : name)
    if (c >= 0x80) return smart_category(path, facts);
  lower.assign(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return smart_category_of_name(lower, facts);
}

}  // namespace sk
