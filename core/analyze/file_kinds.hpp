#pragma once
// File kinds: the one table that names what kind of file an extension is
// ("Images", "Installers"…), which the organize styles, the questions and the
// AI sort's groups share.
#include <string>
#include <string_view>

#include "core/base/system_facts.hpp"

namespace sk {

// The kind folder name of an extension that is already lower-cased and has no
// dot; exact match, so "JPG" gives "Other". Unknown and empty texts give "Other".
const char* kind_for_extension(std::string_view ext, const SystemFacts& facts = this_system());

// The extension of a name that is already text: after the last ".", unless that
// "." is the name's first character.
std::string_view extension_of_name(std::string_view name);

// The lower-cased extension of a path's file name: the text after the last "."
// of the name, empty when there is none or the last "." is the name's first
// character (".bashrc"). Invalid UTF-8 is replaced by U+FFFD first.
std::string lower_extension(std::string_view path);

// The kind of a file, from its path.
std::string kind_of_file(std::string_view path, const SystemFacts& facts = this_system());

// kind_of_file without copying the name where its extension is ASCII, which
// lower-cases byte by byte: the rule styles ask it of every loose file.
const char* kind_of_path(std::string_view path, const SystemFacts& facts = this_system());

}  // namespace sk
