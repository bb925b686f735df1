#pragma once
// Folders another local user may have put where a clean-up expects the
// person's own: a folder such a user can write in lets them rename what it
// holds and put a folder of theirs in its place, and an item of the person's
// renamed into that folder would be theirs to delete.
#include <sys/stat.h>

namespace sk {

// Whether the open folder `folder`, at or below the folder whose status is
// `root`, may have been put in its place by another user: it, or a folder
// between it and `root`, `root` included, belongs to neither the person nor
// the system and stands in a folder another user can write in. A folder of the person's or the system's
// is never such a folder, wherever it stands; nor is another user's folder
// in a folder only the person or the system can write in, which stands where
// it stood. Walks up by "..", so each level is the one the open folder is in
// now; what cannot be read counts as put there.
bool placed_by_another_user(int folder, const struct stat& root);

}  // namespace sk
