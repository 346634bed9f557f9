// An open iconv conversion, closed with its last owner.
#pragma once

#include <iconv.h>

namespace kzl {

struct IconvHandle {
  explicit IconvHandle(iconv_t c) : cd(c) {}
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  ~IconvHandle() { iconv_close(cd); }
  iconv_t cd;
};

}  // namespace kzl
