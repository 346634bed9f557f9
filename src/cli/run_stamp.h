// The stamp text of this run, as building writes it.
#pragma once

#include <string>

#include "platform/host.h"
#include "state/error.h"

namespace kzl {

// From SOURCE_DATE_EPOCH when it is set (an error when it is not a valid
// time), else from the local clock.
[[nodiscard]] Result<std::string> stamp_of_run(Host& host);

}  // namespace kzl
