#include "cli/info_command.h"

#include <cstring>
#include <optional>

#include "info/check.h"
#include "info/listing.h"
#include "platform/codepage.h"
#include "platform/file_io.h"
#include "state/error.h"

#ifndef KZL_VERSION
#define KZL_VERSION "unknown"
#endif

namespace kzl {

namespace {

constexpr const char* kUsageLine = "usage: kzlinfo [--check] [--raw] [--codepage N] FILE...\n";

constexpr const char* kHelp =
    "usage: kzlinfo [--check] [--raw] [--codepage N] FILE...\n"
    "List what kzlmak library and module files hold, or check them.\n"
    "\n"
    "  --check        check each file without changing it; print \"FILE: ok\"\n"
    "                 or one line per problem, \"FILE: where: what\"\n"
    "  --raw          show names as the stored bytes, non-printable ones as \\xNN\n"
    "  --codepage N   convert names from DOS code page N (default 437)\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status: 0 every file listed or sound; 1 a file is not sound or\n"
    "cannot be read; 2 usage error.\n";

struct Options {
  bool check = false;
  bool raw = false;
  std::optional<std::string> codepage;
  std::vector<std::string> files;
};

InfoResult usage(const std::string& why) {
  return InfoResult{"", "kzlinfo: " + why + "\n" + kUsageLine, kExitUsage};
}

std::string shown(std::string_view name) {
  std::string s;
  append_escaped(s, name);
  return s;
}

// A code page number: decimal digits only, at most five.
std::optional<unsigned> codepage_number(const std::string& s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace

InfoResult run_kzlinfo(Host& host, const std::vector<std::string>& args) {
  Options o;
  bool options_end = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (options_end || a.size() < 2 || a[0] != '-') {
      o.files.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--help") {
      return InfoResult{kHelp, "", 0};
    } else if (a == "--version") {
      return InfoResult{std::string("kzlinfo (kzlmak) ") + KZL_VERSION + "\n", "", 0};
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--codepage") {
      if (k + 1 == args.size()) return usage("--codepage needs a code page number");
      o.codepage = args[++k];
    } else if (a.rfind("--codepage=", 0) == 0) {
      o.codepage = a.substr(std::strlen("--codepage="));
    } else {
      return usage("unknown option " + shown(a));
    }
  }
  if (o.files.empty()) return usage("no file given");
  if (o.raw && o.codepage) return usage("--raw and --codepage exclude each other");

  ShowText show = show_cp437;
  if (o.raw) show = show_raw;
  if (o.codepage) {
    const auto n = codepage_number(*o.codepage);
    if (!n) return usage("code page " + shown(*o.codepage) + " is not a number");
    if (*n != 437) {
      auto cp = codepage_text(*n);
      if (!cp) return usage("unknown code page " + std::to_string(*n));
      show = std::move(*cp);
    }
  }

  InfoResult r;
  for (std::size_t k = 0; k < o.files.size(); ++k) {
    const std::string& path = o.files[k];
    const std::string name = shown(path);
    if (!o.check && k > 0) r.out += "\n";
    auto data = read_file(host, path, false);
    if (const auto* f = std::get_if<IoFailure>(&data)) {
      r.out += name + ": cannot read: " + std::strerror(f->err) + "\n";
      r.status = kExitError;
      continue;
    }
    const Bytes& img = std::get<Bytes>(data);
    if (!o.check) {
      r.out += describe_file(img, path, show);
      if (kind_of(img) == FileKind::unknown) r.status = kExitError;
      continue;
    }
    const auto problems = check_file(img, path);
    if (problems.empty()) r.out += name + ": ok\n";
    for (const Problem& p : problems) {
      r.out += name + ": ";
      if (!p.where.empty()) r.out += p.where + ": ";
      r.out += p.what + "\n";
    }
    if (!problems.empty()) r.status = kExitError;
  }
  return r;
}

}  // namespace kzl
