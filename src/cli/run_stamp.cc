/*
 * Builds the stamp with asc_date from either source; an invalid variable returns its error, never
 * the clock's time.
 */
#include "cli/run_stamp.h"

#include "building/stamp.h"

namespace kzl {

Result<std::string> stamp_of_run(Host& host) {
  if (auto epoch = host.environment("SOURCE_DATE_EPOCH")) {
    auto t = source_date_time(*epoch);
    if (const auto* e = std::get_if<Error>(&t)) return *e;
    return asc_date(std::get<std::tm>(t));
  }
  return asc_date(host.local_now());
}

}  // namespace kzl
