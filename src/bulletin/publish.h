#pragma once
// The end of a bulletin's writing: the bulletin and its other forms put in place as one change.
// Every file is complete and closed before the first is put in place, so a failure before then
// keeps every old file byte for byte; then the files written in place get their bytes, and the
// new files are renamed over the old ones.

#include <string>
#include <string_view>
#include <vector>

#include "bulletin/open_inputs.h"
#include "bulletin/output_file.h"
#include "vocabulary/vocabulary.h"

namespace quon {

// The bulletin's other forms a run writes beside it: their paths, "" for a form not asked for.
struct OtherForms {
  std::string utf8;
  std::string text;
  std::string html;
  bool any() const { return !utf8.empty() || !text.empty() || !html.empty(); }
};

// Ends the run (before anything is made) where a form would replace the bulletin, another
// form, a file the run reads or "$$temp".
void refuse_shared_names(const std::string& bulletin_path, const OtherForms& forms,
                         const std::vector<OpenInput>& inputs);

// Makes the forms from the bulletin's bytes and puts them in place with the bulletin; a dry
// bulletin makes nothing, but each form is opened as the bulletin was (the same refusals and
// checks). A failure ends the run with the message of the file that failed.
void publish(OutputFile& bulletin, const std::string& bulletin_path, std::string_view bytes,
             const OtherForms& forms, const std::vector<OpenInput>& inputs, bool dry,
             Console& console);

namespace detail {
// Ends the run as a file that its create() refused asks: a link not followed, a file the run
// reads, a reason of the run's own, or the system's error.
[[noreturn]] void could_not_open(const OutputFile& file, const std::string& path);
[[noreturn]] void could_not_write(const std::string& path, int error);
// Ends the run as a file whose finish_new() or put_in_place() failed asks.
[[noreturn]] void could_not_finish(const OutputFile& file, const std::string& path);
// Creates file at path (makes nothing where dry), ending the run where it cannot be, with a note
// where it is to be written in place.
void open_output(OutputFile& file, const std::string& path, const std::vector<OpenInput>& inputs,
                 bool dry, Console& console);
}  // namespace detail

}  // namespace quon
