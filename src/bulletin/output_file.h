#pragma once
// The bulletin file. A regular file (or one not there yet) is written to a new file beside it and
// renamed over it only once it is complete, keeping its permission bits (and its owner and group
// where the run may set them), so a failed run leaves the last good bulletin as it was. A
// symbolic link to a regular file is followed: its target is the bulletin, and the link stays.
// Where no file can be made beside it, the bulletin is written in place, its old bytes kept to be
// put back should the write fail. A device or a FIFO is written in place.

#include <string>

#include "text/dos_text.h"

namespace quon {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False when the file cannot be created or opened for writing (error() says why).
  bool create(const std::string& path);
  // True when a regular file is written in place because no file could be made beside it.
  bool written_in_place() const { return in_place_; }
  void write(std::string_view text) { writer_.write(text); }
  // Closes the file and puts it in place; false when any write, the close or the rename failed
  // (the new file is then removed, or the old bytes put back).
  bool commit();
  int error() const { return error_; }

 private:
  bool open_in_place(int fd, bool existed);
  void discard();

  std::string target_;     // the file the bulletin becomes
  std::string temp_path_;  // empty when written in place
  DosWriter writer_;
  int error_ = 0;
  bool in_place_ = false;
  bool created_in_place_ = false;  // a file that did not exist, made in place
  bool keep_old_ = false;          // old_ holds the bytes to put back on failure
  std::string old_;
};

}  // namespace quon
