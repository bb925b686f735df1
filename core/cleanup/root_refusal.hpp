#pragma once
// The folders a clean-up may work in. Any folder the person can choose will
// do (a data disk, a USB stick, a folder in /srv, a network share the desktop
// mounted for the person), but not the top of the whole system, one of the
// system's own folders, or a folder of another user's: there a move or a
// set-aside item could break the system or take what is not the person's.
// Judged by the folder's real path, so a link neither lets a system folder in
// nor keeps the person's own folder out.
#include <optional>
#include <string>

#include "core/base/system_facts.hpp"

namespace sk {

// Why a clean-up may not work in `root`, in words that name it and end
// without a full stop ("“/usr/share” is one of the system's own folders,
// which a clean-up leaves alone"), or nothing when it may. The home folder
// and every folder in it are the person's; `home` empty: none is known. A
// root that cannot be looked at is not refused here: nothing in it can be
// found to move either.
std::optional<std::string> root_refusal(const std::string& root, const std::string& home,
                                        const SystemFacts& facts = this_system());

}  // namespace sk
