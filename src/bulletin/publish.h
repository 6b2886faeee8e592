#pragma once
// The end of a bulletin's writing: the bulletin and its other forms put in place as one change.
// Every path is resolved once, when the change is planned. Every new file is complete, synced and
// closed before the first is put in place, so a failure before then keeps every old file byte
// for byte; then the files written in place get their bytes, then the new files take the place
// of the old ones (each old file kept beside its new one), then the directories are synced. A
// step that fails takes back every step done before it, and the stop signals wait until the
// change is done or taken back.

#include <memory>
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
  // The page's title: the bulletin's file name where none is given.
  std::string title;
  bool any() const { return !utf8.empty() || !text.empty() || !html.empty(); }
};

class OutputChange {
 public:
  // Resolves the bulletin's path and each form's. Ends the run (before anything is made) where
  // a form would replace the bulletin, another form, a file the run reads or "$$temp", or would
  // stand at a name the board reads (QUON.CFG, NAME.LST, FILE.LST in any case, there or not).
  OutputChange(const std::string& bulletin_path, const OtherForms& forms,
               const std::vector<OpenInput>& inputs);
  OutputChange(const OutputChange&) = delete;
  OutputChange& operator=(const OutputChange&) = delete;
  // Creates the bulletin (makes nothing where dry: the same refusals and checks), ending the run
  // where it cannot be. inputs must outlive the change.
  OutputFile& create_bulletin(const std::vector<OpenInput>& inputs, bool dry, Console& console);
  // Makes the forms from the bulletin's bytes and puts every file in place; a dry change makes
  // nothing, but each form is opened as the bulletin was. A failure ends the run with the
  // message of the file that failed, every old file back.
  void publish(std::string_view bytes, bool dry, Console& console);

 private:
  struct Output {
    Output(const char* what_it_is, const std::string* form, Destination&& destination)
        : what(what_it_is), form_path(form), where(std::move(destination)) {}
    const char* what;  // as a refusal names it
    const std::string* form_path;
    Destination where;
    OutputFile file;
  };
  void create(Output& output, bool dry, Console& console);
  void commit();

  const std::vector<OpenInput>* inputs_;
  const OtherForms& forms_;
  std::vector<std::unique_ptr<Output>> outputs_;  // the bulletin first
};

namespace detail {
[[noreturn]] void could_not_write(const std::string& path, int error);
}  // namespace detail

}  // namespace quon
