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
    "  kzlmak -h | --help        show this help\n"
    "  kzlmak -V | --version     show the version\n"
    "\n"
    "Relative paths are taken from the working directory; /c compacts as /C does.\n"
    "\n"
    "Exit status: 0 the library was written; 1 an error message was printed and\n"
    "nothing was written; 2 usage.\n"
    "\n"
    "When SOURCE_DATE_EPOCH is set (decimal seconds since 1970), the stamp written\n"
    "into the library's version text is that instant in UTC instead of the local\n"
    "time, so that the same inputs give the same library.\n"
    "\n"
    "Messages go to standard output as the DOS tool printed them; usage lines and\n"
    "the cause of every failure (the file and what is wrong) go to standard\n"
    "error. man kzlmak describes every message.\n";

std::string version() { return "kzlmak " KZL_VERSION "\n"; }

std::string usage_line(std::string_view why) {
  std::string s = "kzlmak: ";
  s += why;
  s += "; usage: kzlmak MODULE LIBRARY or kzlmak LIBRARY /C (kzlmak --help tells more)\n";
  return s;
}

std::string shown(std::string_view arg) {
  std::string s;
  for (const char c : arg) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      append_byte_escape(s, b);
    } else {
      s += c;
    }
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
  s += shown(cause.why);
  if (cause.err != 0) {
    if (!cause.why.empty()) s += ": ";
    s += reason_text(cause.err);
  }
  if (!cause.path.empty() && typed != cause.path) {
    s += " (given as ";
    s += shown(typed);
    s += ")";
  }
  s += "\n";
  return s;
}

}  // namespace kzl::kzlmak_text
