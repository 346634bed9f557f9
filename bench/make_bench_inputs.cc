// Writes the benchmark inputs into the directory given as argument, for the
// scripts beside this file: NAME.com for a module, NAME.kzl for a library,
// and inputs.txt with one line per input: name, operation.
#include <cstdio>
#include <exception>
#include <string>

#include "bench_inputs.h"

namespace {

bool write(const std::string& path, const kzl::Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: make_bench_inputs DIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  try {
    std::string list;
    for (const auto& in : kzl::bench::all_inputs()) {
      const std::string stem = dir + "/" + in.name;
      if ((in.module && !write(stem + ".com", *in.module)) ||
          (in.library && !write(stem + ".kzl", *in.library))) {
        std::perror(stem.c_str());
        return 1;
      }
      list += in.name + " " + in.operation + "\n";
    }
    if (!write(dir + "/inputs.txt", kzl::Bytes(list.begin(), list.end()))) {
      std::perror(dir.c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "make_bench_inputs: %s\n", e.what());
    return 1;
  }
  return 0;
}
