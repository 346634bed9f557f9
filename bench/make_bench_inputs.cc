// Writes the benchmark inputs into the directory given as argument, for the
// scripts beside this file: NAME.com for a module, NAME.kzl for a library,
// and inputs.txt with one line per input: name, operation. With --modules N,
// the N modules of the module list instead, as m1.com, m2.com, ...
#include <cstdio>
#include <cstdlib>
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
  if (argc == 4 && std::string(argv[1]) == "--modules") {
    const std::string dir = argv[2];
    const auto list = kzl::bench::module_list(std::atoi(argv[3]));
    for (std::size_t k = 0; k < list.size(); ++k) {
      char name[32];
      (void)std::snprintf(name, sizeof name, "/m%zu.com", k + 1);
      if (!write(dir + name, list[k])) {
        std::perror((dir + name).c_str());
        return 1;
      }
    }
    return 0;
  }
  if (argc != 2) {
    (void)std::fputs("usage: make_bench_inputs DIR | --modules DIR N\n", stderr);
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
