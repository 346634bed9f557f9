/*
 * Wraps the in-process build so that tests get a plain image or a plain message, and turns a
 * listing's duplicate lines into the text compaction prints, so the two can be compared.
 */
#include "fixtures.h"

#include <sstream>
#include <stdexcept>

namespace kzl::test {

Bytes build_ok(const Bytes& module, const std::optional<Bytes>& library, const std::string& stamp) {
  auto r = build(module, library, stamp);
  if (const auto* e = std::get_if<Error>(&r)) throw std::runtime_error("build failed: " + e->message);
  return std::get<Bytes>(r);
}

std::string build_error(const Bytes& module, const std::optional<Bytes>& library,
                        const std::string& stamp) {
  auto r = build(module, library, stamp);
  if (const auto* e = std::get_if<Error>(&r)) return e->message;
  return "(no error)";
}

std::string listed_duplicates(const std::string& listing) {
  std::string out;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  duplicate ", 0) != 0) continue;
    const std::size_t open = line.find(": \"");
    // Skips the three characters before the name and drops the closing quote: for : "FILE" the
    // length is 8 - 4 = 4.
    out += "Duplicate main menu found -> " + line.substr(open + 3, line.size() - open - 4) + "\n";
  }
  return out;
}

}  // namespace kzl::test
