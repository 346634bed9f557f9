#include "cli/commands.h"
#include "compact/compaction.h"
#include "platform/file_io.h"
#include "state/messages.h"

namespace kzl {

CommandResult run_compact(Host& host, const std::string& fn1) {
  // Opened for update: a library that may not be rewritten is refused
  // before anything is read.
  auto lib = read_file(host, fn1, /*update=*/true);
  if (failed_io(lib)) {
    const Error e = msg::cannot_open(fn1);
    return CommandResult{e.message, e.exit_code};
  }
  Compacted c = compact_image(std::get<Bytes>(lib), fn1);
  // The report of thousands of duplicates is moved along, never copied.
  if (const auto* e = std::get_if<Error>(&c.image)) {
    c.output += e->message;
    return CommandResult{std::move(c.output), e->exit_code};
  }
  if (auto e = replace_file(host, fn1, std::get<Bytes>(c.image))) {
    c.output += e->message;
    return CommandResult{std::move(c.output), e->exit_code};
  }
  return CommandResult{std::move(c.output), kExitWritten};
}

}  // namespace kzl
