#include <new>

#include "cli/commands.h"
#include "platform/native_host.h"
#include "state/messages.h"

int main(int argc, char** argv) {
  // Before anything is opened. Should not even /dev/null be had, nothing is
  // touched: where the report would go could be a file.
  if (!kzl::standard_streams_open()) return kzl::kExitError;
  kzl::NativeHost host;
  host.guard_signals();
  try {
    const std::vector<std::string> args = kzl::program_arguments(argc, argv);
    std::vector<const char*> arg_texts;
    arg_texts.reserve(args.size());
    for (const std::string& a : args) arg_texts.push_back(a.c_str());
    return kzl::run_kzlmak(host, static_cast<int>(arg_texts.size()), arg_texts.data());
  } catch (const std::bad_alloc&) {
    // Where no command has caught it yet: before any file was touched.
    const kzl::Error e = kzl::msg::no_memory(kzl::msg::MemoryTag::creation);
    host.print(e.message);
    return e.exit_code;
  }
}
