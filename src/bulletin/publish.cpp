/*
 * Plans a bulletin and up to three other forms of it, then puts them in place together. The
 * constructor resolves the paths and ends the run on a form that clashes; create_bulletin() opens
 * the first output and hands it to the caller to fill; publish() opens the forms, fills them from
 * the bytes it is given and ends in commit(). The calls must come in that order, since publish()
 * neither creates the bulletin nor writes its bytes. A dry change goes through the same opens and
 * stops before anything is written.
 */
#include "bulletin/publish.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "bulletin/file_facts.h"
#include "bulletin/forms.h"
#include "text/text.h"

namespace quon {
namespace {

// The names a board reads from its directory in any letter case: a form there would be read as
// one of them by the next run.
constexpr const char* kBoardNames[] = {"QUON.CFG", "NAME.LST", "FILE.LST"};

// Every signal that would end the run waits while it is held, to be taken once it is let go: a
// change is done or taken back whole. Those of a fault in the run itself are never held.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
      sigdelset(&all, fault);
    // The mask found here is put back at the end, not an empty one, so a signal the caller had
    // already blocked stays blocked.
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// The most telling cause is taken first: a refused link is named itself in place of the output's
// path, and the system's error speaks only when neither a refusal nor a reason is there.
[[noreturn]] void could_not_open(const OutputFile& file, const std::string& path) {
  if (!file.refused_link().empty())
    fail_because(file.refused_link(), file.refusal(), "Could not find %s, exiting...",
                 path.c_str());
  if (!file.refusal().empty())
    fail_because(path, file.refusal(), "Could not write %s, exiting...", path.c_str());
  if (!file.reason().empty())
    fail_because(path, file.reason(), "Could not find %s, exiting...", path.c_str());
  fail_on(path, file.error(), "Could not find %s, exiting...", path.c_str());
}

[[noreturn]] void could_not_finish(const OutputFile& file, const std::string& path) {
  if (!file.refusal().empty())
    fail_because(path, file.refusal(), "Could not write %s, exiting...", path.c_str());
  if (!file.reason().empty())
    fail_because(path, file.reason(), "Could not write %s, exiting...", path.c_str());
  detail::could_not_write(path, file.error());
}

// The form is known by the address of its path, not by its text, so form must point into this same
// forms; any other pointer would come out as the web page. The UTF-8 form needs no screen; the
// other two share one, drawn by whichever comes first.
std::string form_bytes(const std::string* form, const OtherForms& forms, std::string_view bulletin,
                       const std::string& bulletin_path, std::unique_ptr<Screen>& screen) {
  if (form == &forms.utf8) return utf8_form(bulletin);
  if (!screen) screen = std::make_unique<Screen>(Screen::draw(bulletin));
  if (form == &forms.text) return text_form(*screen);
  return html_form(*screen, forms.title.empty() ? printable(detail::base_of(bulletin_path))
                                                : std::string_view(forms.title));
}

// The name compared is the one at the end of the links, so a link "out.txt" to "name.lst" here is
// caught. The same name in another directory is allowed.
bool is_board_name(const Destination& where) {
  if (!where.in_current_directory()) return false;
  std::string name = where.name();
  upcase_in_place(name);
  for (const char* board : kBoardNames) {
    if (name == board) return true;
  }
  return false;
}

}  // namespace

namespace detail {
void could_not_write(const std::string& path, int error) {
  fail_on(path, error, "Could not write %s, exiting...", path.c_str());
}
}  // namespace detail

// forms is kept by reference and its members' addresses go into the outputs, so it must outlive
// the change.
OutputChange::OutputChange(const std::string& bulletin_path, const OtherForms& forms,
                           const std::vector<OpenInput>& inputs)
    : inputs_(&inputs), forms_(forms) {
  outputs_.push_back(std::make_unique<Output>("the bulletin", nullptr, Destination(bulletin_path)));
  for (const auto& [what, path] :
       {std::pair{"the UTF-8 form", &forms.utf8}, std::pair{"the text form", &forms.text},
        std::pair{"the web page", &forms.html}}) {
    if (path->empty()) continue;
    // path and what are captured by initializers because C++17 lets no lambda capture a structured
    // binding by name.
    const auto refuse = [&, path = path, what = what](const std::string& other) {
      fail_because(*path, std::string(what) + " would replace " + other,
                   "Could not write %s, exiting...", path->c_str());
    };
    if (detail::is_first_pass_file(*path)) refuse("\"$$temp\"");
    Destination where(*path);
    if (const struct stat* seen = where.seen()) {
      if (const OpenInput* input = input_of(inputs, *seen)) refuse(input->what);
    }
    if (is_board_name(where)) refuse(quoted(where.name()) + ", which the next run reads");
    // Each form is compared with the bulletin and the forms accepted before it, so with all three
    // asked for, six comparisons cover every pair.
    for (const std::unique_ptr<Output>& taken : outputs_) {
      if (where.same_as(taken->where)) refuse(taken->what);
    }
    // Each Output has its own allocation: the file keeps a pointer to its Destination, which must
    // not move when the vector grows.
    outputs_.push_back(std::make_unique<Output>(what, path, std::move(where)));
  }
}

void OutputChange::create(Output& output, bool dry, Console& console) {
  OutputFile& file = output.file;
  const std::string& path = output.where.path();
  if (!file.create(output.where, *inputs_,
                   dry ? OutputFile::Make::nothing : OutputFile::Make::file))
    could_not_open(file, path);
  if (!file.other_names_warning().empty())
    console.warn(std::string(kWarningHead) + quoted(path) + " " + file.other_names_warning() +
                 "\n");
  if (!file.in_place_reason().empty())
    console.note("quon: " + printable(path) + ": written in place (" + file.in_place_reason() +
                 ")\n");
}

OutputFile& OutputChange::create_bulletin(const std::vector<OpenInput>& inputs, bool dry,
                                          Console& console) {
  // The forms, created later in publish(), are checked against this list too, not the
  // constructor's.
  inputs_ = &inputs;
  create(*outputs_.front(), dry, console);
  return outputs_.front()->file;
}

void OutputChange::publish(std::string_view bytes, bool dry, Console& console) {
  const std::string& bulletin_path = outputs_.front()->where.path();
  std::unique_ptr<Screen> screen;
  // Every form is opened before the first is filled, so one that cannot be opened ends the run
  // before any form is drawn.
  for (std::size_t k = 1; k < outputs_.size(); ++k) create(*outputs_[k], dry, console);
  for (std::size_t k = 1; k < outputs_.size() && !dry; ++k) {
    Output& output = *outputs_[k];
    output.file.write_bytes(form_bytes(output.form_path, forms_, bytes, bulletin_path, screen));
  }
  if (!dry) commit();
}

// Every new file complete and synced, then the files written in place, then the renames, then
// the directories synced; a step that fails takes back those done.
void OutputChange::commit() {
  for (const std::unique_ptr<Output>& output : outputs_) {
    if (!output->file.finish_new()) could_not_finish(output->file, output->where.path());
  }
  // Nothing is allocated from here until every file is in place but on the way to a failure.
  std::vector<Output*> done;
  // A push_back that had to grow could throw after a file was already changed, with nothing to
  // take it back.
  done.reserve(outputs_.size());
  std::vector<std::pair<dev_t, ino_t>> synced;  // the directories synced
  synced.reserve(outputs_.size());
  const SignalsHeld held;
  const auto take_back = [&done] {
    // Last step first.
    for (auto at = done.rbegin(); at != done.rend(); ++at) (*at)->file.undo();
  };
  const auto fail_taking_back = [&take_back](const Output& failed) {
    take_back();
    could_not_finish(failed.file, failed.where.path());
  };
  // Two passes, whatever the order of the outputs: with a bulletin to be renamed and a text form
  // written in place, the text form gets its bytes first.
  for (const bool in_place : {true, false}) {
    for (const std::unique_ptr<Output>& output : outputs_) {
      OutputFile& file = output->file;
      if (file.in_place() != in_place) continue;
      if (!(in_place ? file.write_in_place() : file.rename_into_place())) fail_taking_back(*output);
      done.push_back(output.get());
    }
  }
  // The renames on the disk before the run says all went well: each directory synced once.
  for (const std::unique_ptr<Output>& output : outputs_) {
    const int directory = output->file.directory_fd();
    struct stat st {};
    // renamed() is asked first, as a stream has no directory and gives -1.
    if (!output->file.renamed() || fstat(directory, &st) != 0) continue;
    // Compared by device and inode, since each output holds its own descriptor: four files renamed
    // in one directory cost one fsync.
    if (std::find(synced.begin(), synced.end(), std::pair{st.st_dev, st.st_ino}) != synced.end())
      continue;
    synced.emplace_back(st.st_dev, st.st_ino);
    // EBADF and EINVAL are taken to mean that this directory cannot be synced, and do not undo the
    // change.
    if (fsync(directory) != 0 && errno != EBADF && errno != EINVAL) {
      // Saved before take_back(), whose own system calls may overwrite errno.
      const int error = errno;
      take_back();
      detail::could_not_write(output->where.path(), error);
    }
  }
  // Only now may the old files go: until the last directory is synced, undo() still needs them.
  for (const std::unique_ptr<Output>& output : outputs_) output->file.settle();
}

}  // namespace quon
