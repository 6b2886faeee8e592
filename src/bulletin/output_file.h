#pragma once
// The bulletin file. A regular file (or one not there yet) is written to a new file beside it and
// renamed over it only once it is complete, keeping its permission bits (and its owner and group
// where the run may set them), so a failed run leaves the last good bulletin as it was. A chain
// of symbolic links is followed to its end: the file there, or the name where none is yet, is the
// bulletin, and the links stay. A link is followed only when it belongs to the run's user, to
// root or to the owner of its directory: a link that another user planted is refused, wherever
// it stands on the way. Where no file can be made beside it, or the file has more than one
// name (a rename would leave the others on the old bulletin), it is written in place: its old bytes
// are kept, and it is cut only once the new bytes are all ready, to be put back should the write
// fail. A device or a FIFO is written in place as it comes. The bulletin is never a file the run
// has open to read, nor "$$temp" of the current directory.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/open_inputs.h"
#include "bulletin/temporary_files.h"
#include "text/dos_text.h"

namespace quon {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // What create() makes: the file, or nothing (a dry run: the same links followed, refusals and
  // opens of the file there, which writes nothing; a directory must take a new file; writes
  // then go nowhere and commit() puts nothing in place).
  enum class Make { file, nothing };
  // False when the file cannot be created or opened for writing (error() says why), or when it
  // is one of inputs or "$$temp" (refusal() says which).
  bool create(const std::string& path, const std::vector<OpenInput>& inputs,
              Make make = Make::file);
  // Why a regular file is written in place; empty when it is not.
  const std::string& in_place_reason() const { return in_place_reason_; }
  // Text, each LF sent as CR LF.
  void write(std::string_view text);
  // Bytes sent as they are.
  void write_bytes(std::string_view bytes);
  // Closes the new file, complete, and puts it in place; false when any write, the close or the
  // rename failed (the new file is then removed, or the old bytes put back). In two steps, for
  // files put in place together: finish_new() closes a new file (a file written in place waits),
  // put_in_place() renames it over the old one, or writes the bytes in place.
  bool commit() { return finish_new() && put_in_place(); }
  bool finish_new();
  bool put_in_place();
  // Written in place: its new bytes go over the old ones at put_in_place().
  bool in_place() const { return kept_fd_ >= 0; }
  int error() const { return error_; }
  const std::string& refusal() const { return refusal_; }
  // Why the file did not open, where the system's error does not say it; empty otherwise.
  const std::string& reason() const { return reason_; }
  // A link on the way that was not followed (refusal() says whose it is); empty when none.
  const std::string& refused_link() const { return refused_path_; }

 private:
  bool refuse(const std::string& what);
  bool refuse_first_pass();
  bool open_in_place(int fd, bool existed, const char* reason);
  bool commit_in_place();
  void discard();

  std::string target_;     // the file the bulletin becomes
  std::string temp_path_;  // empty when written in place
  const std::vector<OpenInput>* inputs_ = nullptr;
  DosWriter writer_;
  int error_ = 0;
  std::string refusal_;
  std::string refused_path_;
  std::string reason_;
  std::string in_place_reason_;
  bool dry_ = false;               // made nothing: writes go nowhere
  bool created_in_place_ = false;  // a file that did not exist, made in place
  int kept_fd_ = -1;               // a file written in place over old bytes
  std::string old_;                // its old bytes
  std::string pending_;            // its new bytes, written at commit
};

}  // namespace quon
