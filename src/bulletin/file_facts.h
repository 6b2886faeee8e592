#pragma once
// What the bulletin's writer asks of paths and files: their directory and last name, whether two
// are one file, "$$temp" of the current directory, a file's bytes read or written whole.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace quon::detail {

mode_t current_umask();
// The directory part of path, with its slash ("" for a name in the current directory).
std::string directory_of(const std::string& path);
std::string base_of(const std::string& path);
bool same_file(const struct stat& a, const struct stat& b);
// The whole of a file, from its start.
bool read_all(int fd, std::string& bytes);
// bytes over the file from its start; false (errno set) when a write failed.
bool write_all_at(int fd, const std::string& bytes);
// path names "$$temp" of the current directory, which the run writes and removes.
bool is_first_pass_file(const std::string& path);

}  // namespace quon::detail
