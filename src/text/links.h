#pragma once
// The links on the way to a file the run reads or writes, followed as the system follows them,
// but only where their owner may be trusted: a link that another user planted is refused.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace quon::detail {

// Follows path as the system would, one name at a time, to where it ends: a file that is not a
// link, or a name where nothing is yet. Every link met on the way, in a directory of the path or
// at its end, is followed only when it belongs to this run's user, to root, or to the owner of
// the directory it stands in (the rule of fs.protected_symlinks, held in every directory). False
// with error set for a loop or a link that cannot be read; false with refused set (why) and
// refused_link (the link) for a link not followed. any_link, where given, tells whether a link
// was met on the way.
bool follow_links(const std::string& path, std::string& end, int& error, std::string& refused,
                  std::string& refused_link, bool* any_link = nullptr);

// Whether the system, by path, reaches another file than end (where path's links led) names: a
// link of /proc names no path. reached: that file.
bool reached_elsewhere(const std::string& path, const std::string& end, struct stat& reached);

// "user NAME", or "user UID" where no account names it.
std::string owner_name(uid_t uid);

}  // namespace quon::detail
