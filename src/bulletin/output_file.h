#pragma once
// The bulletin file: a regular file (or one not there yet) is written to a new file beside it
// and renamed over it only once it is complete, so a failed run leaves the last good bulletin as
// it was; a path of any other kind (a device, a FIFO, a symbolic link) is written in place.

#include <string>

#include "text/dos_text.h"

namespace quon {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False when the file cannot be created (error() says why).
  bool create(const std::string& path);
  void write(std::string_view text) { writer_.write(text); }
  // Closes the file and puts it in place; false when any write, the close or the rename failed
  // (the new file is then removed).
  bool commit();
  int error() const { return error_; }

 private:
  void discard();

  std::string path_;
  std::string temp_path_;  // empty when written in place
  DosWriter writer_;
  int error_ = 0;
};

}  // namespace quon
