#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace quon {
namespace {

Invocation usage_error(std::string lines) {
  Invocation invocation;
  invocation.action = Invocation::Action::usage_error;
  invocation.error = std::move(lines) + "Try 'quon --help' for more information.\n";
  return invocation;
}

Invocation unrecognized(std::string_view arg) {
  return usage_error("quon: unrecognized option '" + printable(arg) + "'\n");
}

}  // namespace

Invocation parse_arguments(const std::vector<std::string_view>& args) {
  Invocation invocation;
  bool help = false;
  bool version = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    // A plain word, and everything after "--", is a name for --check.
    if (arg == "--") {
      for (++k; k < args.size(); ++k) invocation.names.emplace_back(args[k]);
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      invocation.names.emplace_back(arg);
      continue;
    }
    if (arg.starts_with("--")) {
      const std::string_view name = arg.substr(2, arg.find('=') - 2);
      const bool has_value = arg.find('=') != std::string_view::npos;
      if (name == "directory") {
        if (has_value) {
          invocation.directory = std::string(arg.substr(arg.find('=') + 1));
        } else if (k + 1 < args.size()) {
          invocation.directory = std::string(args[++k]);
        } else {
          return usage_error("quon: option '--directory' requires an argument\n");
        }
        if (invocation.directory.empty())
          return usage_error("quon: option '--directory' requires a directory\n");
        continue;
      }
      if (has_value) return unrecognized(arg);
      if (name == "help") {
        help = true;
      } else if (name == "version") {
        version = true;
      } else if (name == "quiet") {
        invocation.quiet = true;
      } else if (name == "strict") {
        invocation.strict = true;
      } else if (name == "check" || name == "dry-run") {
        invocation.check = true;
      } else {
        return unrecognized(arg);
      }
      continue;
    }
    // Short options, alone or together (-qh); -C takes the rest of its word or the next word.
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const char c = arg[i];
      if (c == 'h') {
        help = true;
      } else if (c == 'V') {
        version = true;
      } else if (c == 'q') {
        invocation.quiet = true;
      } else if (c == 'n') {
        invocation.check = true;
      } else if (c == 'C') {
        if (i + 1 < arg.size()) {
          invocation.directory = std::string(arg.substr(i + 1));
        } else if (k + 1 < args.size()) {
          invocation.directory = std::string(args[++k]);
        } else {
          return usage_error("quon: option requires an argument -- 'C'\n");
        }
        if (invocation.directory.empty())
          return usage_error("quon: option '-C' requires a directory\n");
        break;
      } else {
        return unrecognized(arg);
      }
    }
  }
  // Without --check a plain word means nothing (a scheduler may pass a node number).
  if (!invocation.check) invocation.names.clear();
  if (help)
    invocation.action = Invocation::Action::help;
  else if (version)
    invocation.action = Invocation::Action::version;
  return invocation;
}

}  // namespace quon
