#pragma once
// The files a run writes, the bulletin and its other forms, each from a destination resolved
// once. A chain of symbolic links is followed to its end: the file there, or the name where none
// is yet, is the file written, and the links stay. A link is followed only when it belongs to the
// run's user, to root or to the owner of its directory: a link that another user planted is
// refused, wherever it stands on the way. The directory at the end is opened then and held: every
// later step (the new file, the rename, the sync) is made in it, whatever its path names by then.
//
// A regular file (or one not there yet) is written to a new file made exclusively beside it,
// synced, and put in place with the run's other files by OutputChange (publish.h), keeping its
// permission bits (and its owner and group where the run may set them), so a failed run leaves
// the last good file as it was. Where no file can be made beside it, or it has more than one name
// in a directory that no other user can write (a rename would leave the others on the old
// bytes), it is written in place: its old bytes are kept, and put back should any step of the
// change fail. In a directory that other users can write, a file with more than one name is
// replaced by rename all the same (a name there may be a neighbour's hard link to a file of
// the run's user), with a warning. A device or a FIFO is written in place as it comes. An output
// is never a file the run has open to read, nor "$$temp" of the current directory.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/open_inputs.h"
#include "bulletin/temporary_files.h"
#include "text/dos_text.h"

namespace quon {

// Where a path's bytes go, worked out once: the end of its links, the directory there (held
// open) and the last name in it, and what stands at that name.
class Destination {
 public:
  Destination() = default;
  explicit Destination(const std::string& path);
  ~Destination();
  Destination(Destination&& other) noexcept;
  Destination& operator=(Destination&& other) noexcept;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  const std::string& path() const { return path_; }
  // False where the path leads nowhere a file may be written: error(), refusal() say why.
  bool resolved() const { return error_ == 0 && refusal_.empty(); }
  int error() const { return error_; }
  const std::string& refusal() const { return refusal_; }
  // A link on the way that was not followed (refusal() says whose it is); empty when none.
  const std::string& refused_link() const { return refused_link_; }
  // Two paths of one destination write one file.
  bool same_as(const Destination& other) const;
  // Whether the file is in the directory the run works in, and its last name there.
  bool in_current_directory() const;
  const std::string& name() const { return name_; }
  // What stands at the name, where something does.
  const struct stat* seen() const { return exists_ ? &seen_ : nullptr; }

 private:
  friend class OutputFile;
  std::string path_;
  std::string target_;     // the path at the end of the links
  std::string directory_;  // its directory: "" or ending in "/"
  std::string name_;       // its last name
  int error_ = 0;
  std::string refusal_;
  std::string refused_link_;
  int directory_fd_ = -1;
  struct stat directory_seen_ {};
  bool exists_ = false;
  struct stat seen_ {};     // what stands at the name, where exists_
  bool by_system_ = false;  // reached by a link that names no path (one of /proc)
};

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // What create() makes: the file, or nothing (a dry run: the same links followed, refusals and
  // opens; whether a file can be made is tried, and whether a FIFO has a reader; writes then go
  // nowhere and nothing is put in place).
  enum class Make { file, nothing };
  // False when the file cannot be created or opened for writing (error(), reason() say why), or
  // when it is one of inputs or "$$temp" (refusal() says which). where must outlive the file.
  bool create(const Destination& where, const std::vector<OpenInput>& inputs,
              Make make = Make::file);
  // Why a regular file is written in place; empty when it is not.
  const std::string& in_place_reason() const { return in_place_reason_; }
  // What a warning says of the file's other names where it is replaced in spite of them; empty
  // when none.
  const std::string& other_names_warning() const { return other_names_warning_; }
  // Text, each LF sent as CR LF.
  void write(std::string_view text);
  // Bytes sent as they are.
  void write_bytes(std::string_view bytes);

  // The steps of a change (publish.h), each false where it failed (error(), refusal() say why):
  // a new file complete, synced and closed, a stream flushed and closed;
  bool finish_new();
  // a file written in place given its new bytes, synced (its old bytes kept to be put back);
  bool write_in_place();
  // a new file put at the name, the file there kept beside it until settle();
  bool rename_into_place();
  // a step done taken back: the old bytes, or the old file, back at the name;
  void undo();
  // the change done: the old file kept beside removed, nothing more to put back.
  void settle();
  // Where the file is written in place, and where a rename puts it.
  bool in_place() const { return kept_fd_ >= 0; }
  bool renamed() const { return renamed_; }
  // The directory the file stands in, held open; -1 for a dry file or a stream.
  int directory_fd() const;

  int error() const { return error_; }
  const std::string& refusal() const { return refusal_; }
  // Why the file did not open, where the system's error does not say it; empty otherwise.
  const std::string& reason() const { return reason_; }
  const std::string& refused_link() const { return refused_link_; }

 private:
  bool fail_with(int error);
  bool refuse(const std::string& what);
  bool create_stream(const struct stat& st);
  bool create_regular(const struct stat& st);
  bool try_directory();
  bool open_in_place(int fd, bool existed, const char* reason);
  bool make_in_place();
  void discard();

  const Destination* where_ = nullptr;
  const std::vector<OpenInput>* inputs_ = nullptr;
  DosWriter writer_;
  int error_ = 0;
  std::string refusal_;
  std::string refused_link_;
  std::string reason_;
  std::string in_place_reason_;
  std::string other_names_warning_;
  bool dry_ = false;               // made nothing: writes go nowhere
  bool stream_ = false;            // a device or a FIFO, written as it comes
  std::string temp_name_;          // the new file beside it, in its directory; empty when none
  std::string temp_path_;          // the same as a path, as the run's temporary files note it
  bool renamed_ = false;           // the new file stands at the name
  bool exchanged_ = false;         // and the old one at temp_name_
  bool created_in_place_ = false;  // a file that did not exist, made in place
  int held_fd_ = -1;               // the file a new one replaces, held until it is replaced
  int kept_fd_ = -1;               // a file written in place
  int restore_slot_ = -1;          // its old bytes armed to be put back
  std::string old_;                // its old bytes
  std::string pending_;            // its new bytes, written by write_in_place()
};

}  // namespace quon
