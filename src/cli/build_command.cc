#include <cerrno>

#include "building/build_library.h"
#include "building/module_check.h"
#include "cli/commands.h"
#include "cli/run_stamp.h"
#include "platform/file_io.h"
#include "state/messages.h"

namespace kzl {

namespace {
CommandResult failure(const Error& e) { return CommandResult{e.message, e.exit_code, e.cause}; }
}  // namespace

CommandResult run_build(Host& host, const std::string& fn1, const std::string& fn2) {
  WorkingState st;
  st.fn1 = fn1;
  st.fn2 = fn2;

  // The module is only read.
  auto module = read_file(host, fn1, false);
  if (const auto* f = std::get_if<IoFailure>(&module)) return failure(msg::cannot_open(fn1, f->err));
  const Bytes& mod = std::get<Bytes>(module);
  if (auto e = check_module_file(mod, fn1)) return failure(*e);

  auto stamp = stamp_of_run(host);
  if (failed(stamp)) return failure(std::get<Error>(stamp));
  st.date_id = std::get<std::string>(stamp);

  // Only a library that does not exist is created; one that exists but
  // cannot be read is never replaced.
  std::optional<Bytes> library;
  auto lib = read_file(host, fn2, false);
  if (const auto* f = std::get_if<IoFailure>(&lib)) {
    if (f->err != ENOENT) return failure(msg::cannot_open(fn2, f->err));
  } else {
    library = std::move(std::get<Bytes>(lib));
  }

  auto image = merge(st, mod, library ? std::optional<ByteSpan>(*library) : std::nullopt);
  if (failed(image)) return failure(std::get<Error>(image));
  if (auto e = replace_file(host, fn2, std::get<Bytes>(image))) return failure(*e);
  return CommandResult{"", kExitWritten};
}

}  // namespace kzl
