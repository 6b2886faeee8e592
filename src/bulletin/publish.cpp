/*
 * Checks that the extra forms of a bulletin have destinations of their own, then makes them from
 * the bulletin's bytes and puts them in place together with it. refuse_shared_names compares
 * destinations rather than spellings of paths; publish opens and fills each form, finishes all
 * files, and only then replaces anything. The detail helpers turn the state of a failed OutputFile
 * into the message that ends the run.
 */
#include "bulletin/publish.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "bulletin/file_facts.h"
#include "bulletin/forms.h"
#include "bulletin/links.h"

namespace quon {
namespace {

// Where a path's bytes would go: the file there (its links followed), else its directory and
// name; two paths of one destination would write one file.
struct Destination {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string place;  // where nothing is yet: the directory's real path and the name
  // Files that exist are compared by device and inode, so two hard links to one file are equal;
  // names not yet there are compared by place. An existing file never equals a missing one.
  bool operator==(const Destination& o) const {
    return exists == o.exists &&
           (exists ? device == o.device && inode == o.inode : place == o.place);
  }
};

Destination destination_of(const std::string& path) {
  std::string end = path;
  int error = 0;
  std::string refused;
  std::string link;
  // Where the links cannot be followed, the path is judged as it was given.
  if (!detail::follow_links(path, end, error, refused, link)) end = path;
  Destination d;
  struct stat st {};
  if (stat(end.c_str(), &st) == 0) {
    d.exists = true;
    d.device = st.st_dev;
    d.inode = st.st_ino;
    return d;
  }
  const std::string directory = detail::directory_of(end);
  char real[PATH_MAX];
  // The directory is resolved because the file itself does not exist yet: "out.txt" and
  // "./out.txt" then give the same place. If that fails, the path's own spelling has to serve.
  d.place = realpath(directory.empty() ? "." : directory.c_str(), real) != nullptr
                ? std::string(real) + "/" + detail::base_of(end)
                : end;
  return d;
}

struct Form {
  const char* what;  // as a refusal names it
  const std::string* path;
};

std::vector<Form> forms_asked(const OtherForms& forms) {
  std::vector<Form> asked;
  // Each Form points into the caller's OtherForms, which must outlive the list.
  for (const Form f : {Form{"the UTF-8 form", &forms.utf8}, Form{"the text form", &forms.text},
                       Form{"the web page", &forms.html}}) {
    if (!f.path->empty()) asked.push_back(f);
  }
  return asked;
}

std::string form_bytes(const Form& form, const OtherForms& forms, std::string_view bulletin,
                       const std::string& bulletin_path, std::unique_ptr<Screen>& screen) {
  // The form is recognised by the address of its path, not by its text, so forms must be the very
  // object that forms_asked was given.
  if (form.path == &forms.utf8) return utf8_form(bulletin);
  // Drawn when the first form needs it and kept by the caller, so the text form and the web page
  // share one drawing; the UTF-8 form needs none.
  if (!screen) screen = std::make_unique<Screen>(Screen::draw(bulletin));
  if (form.path == &forms.text) return text_form(*screen);
  return html_form(*screen, printable(bulletin_path));
}

}  // namespace

namespace detail {

void could_not_open(const OutputFile& file, const std::string& path) {
  // The most particular cause comes first: a link, then a refusal, then a reason, and the system's
  // error only when all three are empty. Each call ends the run, so the first that applies is the
  // one reported.
  if (!file.refused_link().empty())
    fail_because(file.refused_link(), file.refusal(), "Could not find %s, exiting...",
                 path.c_str());
  if (!file.refusal().empty())
    fail_because(path, file.refusal(), "Could not write %s, exiting...", path.c_str());
  if (!file.reason().empty())
    fail_because(path, file.reason(), "Could not find %s, exiting...", path.c_str());
  fail_on(path, file.error(), "Could not find %s, exiting...", path.c_str());
}

void could_not_write(const std::string& path, int error) {
  fail_on(path, error, "Could not write %s, exiting...", path.c_str());
}

void could_not_finish(const OutputFile& file, const std::string& path) {
  if (!file.refusal().empty())
    fail_because(path, file.refusal(), "Could not write %s, exiting...", path.c_str());
  could_not_write(path, file.error());
}

void open_output(OutputFile& file, const std::string& path, const std::vector<OpenInput>& inputs,
                 bool dry, Console& console) {
  if (!file.create(path, inputs, dry ? OutputFile::Make::nothing : OutputFile::Make::file))
    could_not_open(file, path);
  if (!file.in_place_reason().empty())
    console.note("quon: " + printable(path) + ": written in place (" + file.in_place_reason() +
                 ")\n");
}

}  // namespace detail

void refuse_shared_names(const std::string& bulletin_path, const OtherForms& forms,
                         const std::vector<OpenInput>& inputs) {
  const std::vector<Form> asked = forms_asked(forms);
  // The bulletin is entered first, so every form is checked against it as well as against the
  // forms before it.
  std::vector<std::pair<std::string, Destination>> taken = {
      {"the bulletin", destination_of(bulletin_path)}};
  for (const Form& form : asked) {
    const std::string& path = *form.path;
    const auto refuse = [&](const std::string& what) {
      fail_because(path, std::string(form.what) + " would replace " + what,
                   "Could not write %s, exiting...", path.c_str());
    };
    if (detail::is_first_pass_file(path)) refuse("\"$$temp\"");
    if (const OpenInput* input = input_at(inputs, path)) refuse(input->what);
    const Destination here = destination_of(path);
    for (const auto& [what, there] : taken) {
      if (here == there) refuse(what);
    }
    // The look-up by path above is followed by one by file identity, which also finds an input
    // reached under another name.
    if (here.exists) {
      struct stat st {};
      if (stat(path.c_str(), &st) == 0) {
        if (const OpenInput* input = input_of(inputs, st)) refuse(input->what);
      }
    }
    taken.emplace_back(form.what, here);
  }
}

void publish(OutputFile& bulletin, const std::string& bulletin_path, std::string_view bytes,
             const OtherForms& forms, const std::vector<OpenInput>& inputs, bool dry,
             Console& console) {
  const std::vector<Form> asked = forms_asked(forms);
  // Held by pointer so that the addresses kept in "all" stay valid while this vector grows.
  std::vector<std::unique_ptr<OutputFile>> files;
  std::vector<std::pair<OutputFile*, const std::string*>> all = {{&bulletin, &bulletin_path}};
  std::unique_ptr<Screen> screen;
  for (const Form& form : asked) {
    files.push_back(std::make_unique<OutputFile>());
    detail::open_output(*files.back(), *form.path, inputs, dry, console);
    if (!dry) files.back()->write_bytes(form_bytes(form, forms, bytes, bulletin_path, screen));
    all.emplace_back(files.back().get(), form.path);
  }
  // Every file complete and closed, then the files written in place, then the renames.
  for (const auto& [file, path] : all) {
    if (!file->finish_new()) detail::could_not_finish(*file, *path);
  }
  // The order within each group is kept: bulletin, text form and web page, with only the text form
  // in place, become text form, bulletin, web page.
  std::stable_partition(all.begin(), all.end(), [](const auto& f) { return f.first->in_place(); });
  for (const auto& [file, path] : all) {
    if (!file->put_in_place()) detail::could_not_finish(*file, *path);
  }
}

}  // namespace quon
