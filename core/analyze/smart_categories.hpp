#pragma once
// Smart categories: what a loose file is, from its whole name and its kind
// ("Screenshots", "Invoices & Receipts"…), for the "Smart" organize style.
#include <string>
#include <string_view>

#include "core/base/system_facts.hpp"

namespace sk {

// The smart category of a file, from its whole name and its kind.
const char* smart_category(std::string_view path, const SystemFacts& facts = this_system());

// smart_category, lower-casing an ASCII name into `lower`, a text kept from
// file to file: the "Smart" style asks it of every loose file.
const char* smart_category_of_path(std::string_view path, std::string& lower, const SystemFacts& facts = this_system());

}  // namespace sk
