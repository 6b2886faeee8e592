#pragma once
// The files a run reads, known by what is open: an output may replace none of them.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace quon {

// A file the run reads, known by what is open (its device and inode), whatever its name.
struct OpenInput {
  dev_t device = 0;
  ino_t inode = 0;
  std::string what;  // as a refusal names it: "the download log"
};
// A file the run reads but may have closed by then, by its identity.
void add_input(std::vector<OpenInput>& inputs, dev_t device, ino_t inode, std::string what);
// The identity of the file open at fd; false when fd tells none.
bool add_open_input(std::vector<OpenInput>& inputs, int fd, std::string what);
// The input that the file at path (not followed if a link) is; nullptr when none.
const OpenInput* input_at(const std::vector<OpenInput>& inputs, const std::string& path);
// The input that the file st describes is; nullptr when none.
const OpenInput* input_of(const std::vector<OpenInput>& inputs, const struct stat& st);

}  // namespace quon
