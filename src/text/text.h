#pragma once
// Text: the DOS text file layer every file goes through (CR dropped on reading, 1A ends the
// file, LF written as CR LF), the small text helpers the other folders share, and the date
// keys and limits (see dates.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quon {

// ---- DOS text, reading ----------------------------------------------------------------------

// Turns raw file bytes into text: a CR is dropped and the byte after it is taken as it is (so of
// two CRs only the first goes, and a 1A right after a CR is an ordinary byte); the first other 1A
// ends the file. Keeps its state across blocks; a fresh decoder starts at a line start.
class DosDecoder {
 public:
  // Decodes data[0, n) in place and returns the decoded length. After the end mark has been met,
  // ended() is true and nothing more is decoded.
  std::size_t decode(char* data, std::size_t n);
  bool ended() const { return ended_; }

 private:
  bool pending_cr_ = false;
  bool ended_ = false;
};

enum class ReadStatus { ok, failed };

// A text file opened for reading, read in large blocks through a DosDecoder.
class DosReader {
 public:
  DosReader() = default;
  ~DosReader();
  DosReader(const DosReader&) = delete;
  DosReader& operator=(const DosReader&) = delete;
  DosReader(DosReader&& other) noexcept;
  DosReader& operator=(DosReader&& other) noexcept;

  // Opens path for reading; false when it does not open or names a directory.
  bool open(const std::string& path);
  // Reads over an open descriptor, which the reader then owns.
  explicit DosReader(int fd) : fd_(fd) {}
  // Reads a text held in memory, through the same rules.
  static DosReader from_bytes(std::string_view raw);
  bool is_open() const { return fd_ >= 0 || in_memory_; }
  int fd() const { return fd_; }

  // Reads the next line, of any length, with its line end when it has one. False when no text
  // is left (end of file, the end mark, or a read error: see status()).
  bool read_line(std::string& line);
  ReadStatus status() const { return status_; }
  void close();

 private:
  bool fill();

  int fd_ = -1;
  DosDecoder decoder_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool in_memory_ = false;
  ReadStatus status_ = ReadStatus::ok;
};

// Reads a whole text through the DOS rules and splits it into lines with their line ends (for
// tests and small inputs given as a string).
std::vector<std::string> split_dos_lines(std::string_view raw);

// ---- DOS text, writing ----------------------------------------------------------------------

// A text file written with each LF sent as CR LF. Every failure is remembered; finish() reports
// whether everything written, flushed and closed made it.
class DosWriter {
 public:
  DosWriter() = default;
  ~DosWriter();
  DosWriter(const DosWriter&) = delete;
  DosWriter& operator=(const DosWriter&) = delete;

  // Creates (or truncates) path for writing; false when it cannot be created.
  bool create(const std::string& path, unsigned mode = 0666);
  // Writes over an open descriptor, which the writer then owns.
  void adopt(int fd) { fd_ = fd; }
  bool is_open() const { return fd_ >= 0; }

  void write(std::string_view text);
  // Flushes and closes; true when every byte reached the file.
  bool finish();
  // Closes without caring about the outcome (the file is being thrown away).
  void abandon();

 private:
  void flush();

  int fd_ = -1;
  std::string buf_;
  bool failed_ = false;
};

// The DOS form of a text: each LF becomes CR LF.
std::string to_dos_text(std::string_view text);

// ---- The console and failures --------------------------------------------------------------

// Where progress lines (out) and the banner, warnings and errors (err) go; texts are written as
// they are, with no line end added.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

// A failure that ends the run: its message, written as it is, and exit status 255.
struct Failure {
  std::string message;
};

// ---- Helpers --------------------------------------------------------------------------------

// Cuts text at the first ch (the text is unchanged when ch does not occur or is zero).
std::string& truncate_at(std::string& text, char ch);
std::string_view truncate_at(std::string_view text, char ch);
// The text without any ch.
std::string strip_char(std::string_view text, char ch);
// How many bytes of text equal ch.
std::size_t count_char(std::string_view text, char ch);
// Decimal digits of value, no sign, no leading zeros; empty for 0 and below. Base is not used.
std::string render_decimal(std::int64_t value, int base = 10);
// count bytes of source from start, kept inside the source.
std::string_view substring(std::string_view source, std::size_t start, std::size_t count);
// a-z become A-Z; every other byte stays.
std::string& upcase_in_place(std::string& text);
void upcase_in_place(char* text, std::size_t n);
inline char upcase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace quon
