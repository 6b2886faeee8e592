#include "text/links.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quon::detail {
namespace {

// The links followed before the name counts as a loop, as the system counts them.
constexpr int kMostLinks = 40;

// The text of the link at path; false (error set) when it cannot be read.
bool read_link(const std::string& path, std::size_t size, std::string& text, int& error) {
  text.assign(size + 1, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), text.data(), text.size());
    if (n < 0) {
      error = errno;
      return false;
    }
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return true;
    }
    text.resize(text.size() * 2);
  }
}

// The names of path between its slashes, in order.
std::vector<std::string> names_of(const std::string& path) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) names.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return names;
}

// Whether the link at path may be followed: it belongs to this run's user, to root, or to the
// owner of the directory it stands in, as the system's own rule for links in a directory that
// others may write asks; here the rule holds in every directory, whatever the system's setting,
// since a directory its group may write is open to the same trick. Else why says whose it is.
bool may_follow(const std::string& directory, const struct stat& link, std::string& why) {
  if (link.st_uid == geteuid() || link.st_uid == 0) return true;
  struct stat dir {};
  if (stat(directory.empty() ? "." : directory.c_str(), &dir) == 0 && dir.st_uid == link.st_uid)
    return true;
  why = "a link of " + owner_name(link.st_uid) +
        ", who is neither this run's user nor the owner of its directory: not followed";
  return false;
}

}  // namespace

bool reached_elsewhere(const std::string& path, const std::string& end, struct stat& reached) {
  struct stat there {};
  return stat(path.c_str(), &reached) == 0 &&
         (lstat(end.c_str(), &there) != 0 || there.st_dev != reached.st_dev ||
          there.st_ino != reached.st_ino);
}

std::string owner_name(uid_t uid) {
  std::string text = "user " + std::to_string(uid);
  if (const passwd* pw = getpwuid(uid)) text = "user " + std::string(pw->pw_name);
  return text;
}

bool follow_links(const std::string& path, std::string& end, int& error, std::string& refused,
                  std::string& refused_link, bool* any_link) {
  std::string done = !path.empty() && path[0] == '/' ? "/" : "";
  std::vector<std::string> todo = names_of(path);
  std::reverse(todo.begin(), todo.end());  // the next name at the back
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    const std::string at = done + name;
    struct stat st {};
    if (name == "." || name == ".." || lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // Not a link (or nothing there): the rest of the path is taken as it stands.
      done = at;
      if (!todo.empty()) done += '/';
      continue;
    }
    if (++links > kMostLinks) {
      error = ELOOP;
      return false;
    }
    if (!may_follow(done, st, refused)) {
      refused_link = at;
      return false;
    }
    std::string text;
    if (!read_link(at, static_cast<std::size_t>(st.st_size), text, error)) return false;
    if (!text.empty() && text[0] == '/') done = "/";
    std::vector<std::string> more = names_of(text);
    todo.insert(todo.end(), more.rbegin(), more.rend());
  }
  end = done.empty() ? std::string(".") : done;
  if (any_link != nullptr) *any_link = links > 0;
  return true;
}

}  // namespace quon::detail
