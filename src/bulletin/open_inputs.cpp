/*
 * Records inputs as device and inode pairs, which a linear search later compares with the stat of
 * a possible output.
 */
#include "bulletin/open_inputs.h"

#include <sys/stat.h>

namespace quon {

const OpenInput* input_of(const std::vector<OpenInput>& inputs, const struct stat& st) {
  for (const OpenInput& input : inputs) {
    // Inode numbers are unique only within one device, so both must match. The pointer goes stale
    // once inputs grows.
    if (input.device == st.st_dev && input.inode == st.st_ino) return &input;
  }
  return nullptr;
}

void add_input(std::vector<OpenInput>& inputs, dev_t device, ino_t inode, std::string what) {
  inputs.push_back({device, inode, std::move(what)});
}

bool add_open_input(std::vector<OpenInput>& inputs, int fd, std::string what) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  inputs.push_back({st.st_dev, st.st_ino, std::move(what)});
  return true;
}

const OpenInput* input_at(const std::vector<OpenInput>& inputs, const std::string& path) {
  struct stat st {};
  // Any lstat failure, not only a missing file, also gives nullptr.
  return lstat(path.c_str(), &st) == 0 ? input_of(inputs, st) : nullptr;
}

}  // namespace quon
