/*
 * Words the lines kzlmak prints beyond the DOS messages; each function returns its text and leaves
 * the printing to its caller. Arguments and paths pass through one escaping function on their way
 * into a line, so a control byte in a name cannot break it. The failure line is put together from
 * a cause's path, words and system error number, and the wording of the last two is a function of
 * its own so that the several-module line can carry it too.
 */
#include "cli/kzlmak_texts.h"

#include <cstring>

#include "platform/host.h"
#include "state/text_escapes.h"

#ifndef KZL_VERSION
#define KZL_VERSION "unknown"
#endif

namespace kzl::kzlmak_text {

const std::string_view kHelp =
    "Usage:\n"
    "  kzlmak MODULE LIBRARY     add MODULE to LIBRARY, creating LIBRARY if it does not exist\n"
    "  kzlmak LIBRARY /C         compact LIBRARY\n"
    "  kzlmak --build [--compact] LIBRARY MODULE...  make LIBRARY anew from the modules\n"
    "  kzlmak --add [--compact] LIBRARY MODULE...    add the modules to LIBRARY\n"
    "  kzlmak -h | --help        show this help\n"
    "  kzlmak -V | --version     show the version\n"
    "\n"
    "Relative paths are taken from the working directory; /c compacts as /C does.\n"
    "A second argument that starts with / and holds no other / is an option, as\n"
    "in DOS: kzlmak -- MODULE /LIBRARY adds to /LIBRARY. --build and --add do in\n"
    "one run, written once, what the runs of one module each would do one after\n"
    "the other (then LIBRARY /C with --compact), and stop at the first failure\n"
    "with LIBRARY as it was.\n"
    "\n"
    "Exit status: 0 the library was written; 1 an error message was printed and\n"
    "nothing was written; 2 usage.\n"
    "\n"
    "When SOURCE_DATE_EPOCH is set (decimal seconds since 1970), the stamp written\n"
    "into the library's version text is that instant in UTC instead of the local\n"
    "time, so that the same inputs give the same library.\n"
    "\n"
    "Messages go to standard output as the DOS tool printed them; usage lines,\n"
    "the cause of every failure (the file and what is wrong) and warnings (a\n"
    "module added again) go to standard error. man kzlmak describes every\n"
    "message.\n";

// The pieces are joined as adjacent literals, so KZL_VERSION has to be defined as a quoted string.
std::string version() { return "kzlmak " KZL_VERSION "\n"; }

// `why` is copied as it stands: a typed argument quoted in it must have been through shown()
// first.
std::string usage_line(std::string_view why) {
  std::string s = "kzlmak: ";
  s += why;
  s += "; usage: kzlmak MODULE LIBRARY, kzlmak LIBRARY /C or kzlmak --build|--add [--compact] "
       "LIBRARY MODULE... (kzlmak --help tells more)\n";
  return s;
}

std::string shown(std::string_view arg) {
  std::string s;
  for (const char c : arg) {
    // Without the cast, a signed char from 0x80 up would be negative, count as below 0x20 and be
    // escaped; this way non-ASCII names pass unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      append_byte_escape(s, b);
    } else {
      s += c;
    }
  }
  return s;
}

std::string added_again_line(std::string_view module, std::string_view library,
                             std::size_t number, std::string_view stamp) {
  std::string s = "kzlmak: warning: " + shown(module) + " is packed in " + shown(library) +
                  " already, as its module " + std::to_string(number);
  if (!stamp.empty()) s += " (stamp " + shown(stamp) + ")";
  s += "; it is added again (kzlmak --build " + shown(library) +
       " MODULE... makes a library anew from its modules)\n";
  return s;
}

// `k` is printed as given, so the caller counts from 1.
std::string module_in_list_line(std::size_t k, std::size_t n, std::string_view path,
                                std::string_view why, std::string_view library) {
  return "kzlmak: module " + std::to_string(k) + " of " + std::to_string(n) + ", " + shown(path) +
         ": " + std::string(why) + "; " + shown(library) + " is not written\n";
}

std::string cause_reason(const Cause& cause) {
  std::string s = shown(cause.why);
  // An `err` of 0 means the system gave no reason; with `why` empty as well the result is empty.
  if (cause.err != 0) {
    if (!cause.why.empty()) s += ": ";
    s += reason_text(cause.err);
  }
  return s;
}

std::string cause_line(const Cause& cause, std::string_view typed) {
  std::string s = "kzlmak: ";
  if (!cause.path.empty()) {
    s += shown(cause.path);
    s += ": ";
  } else if (cause.why.empty()) {
    s += "working directory: ";
  }
  s += cause_reason(cause);
  // Compared before escaping: path /w/a typed as a ends in "(given as a)", typed as /w/a it gets
  // no suffix.
  if (!cause.path.empty() && typed != cause.path) {
    s += " (given as ";
    s += shown(typed);
    s += ")";
  }
  s += "\n";
  return s;
}

}  // namespace kzl::kzlmak_text
