#include "fixtures.h"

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

}  // namespace kzl::test
