/*
 * Maps a folder kind to its JSON id; a value outside the enumeration gives "cache".
 */
#include "core/records.hpp"

namespace sk {

const char* dir_kind_id(DirKind kind) {
  switch (kind) {
    case DirKind::cache: return "cache";
    case DirKind::build_output: return "build_output";
    case DirKind::code_project: return "code_project";
    case DirKind::bundle: return "bundle";
  }
  return "cache";
}

}  // namespace sk
