#pragma once

#include "platform/host.h"

namespace kzl {

class PosixHost : public Host {
 public:
  IoResult<std::string> working_directory() override;
  std::optional<std::string> environment(const std::string& name) override;
  std::tm local_now() override;
  void print(std::string_view text) override;
  void print_error(std::string_view text) override;
  IoResult<FileHandle> open_read(const std::string& path, bool update) override;
  IoResult<std::size_t> read(FileHandle f, std::uint8_t* buf, std::size_t n) override;
  void close(FileHandle f) override;
  std::optional<std::string> read_link(const std::string& path) override;
  std::optional<unsigned> file_mode(const std::string& path) override;
  bool may_write(const std::string& path) override;
  unsigned new_file_mode() override;
  IoResult<TempFile> create_temp(const std::string& dir, const std::string& stem) override;
  IoResult<std::size_t> write(FileHandle f, const std::uint8_t* buf, std::size_t n) override;
  std::optional<IoFailure> set_mode(FileHandle f, unsigned mode) override;
  std::optional<IoFailure> sync(FileHandle f) override;
  std::optional<IoFailure> close_written(FileHandle f) override;
  std::optional<IoFailure> rename(const std::string& from, const std::string& to) override;
  void remove(const std::string& path) override;
  void sync_directory(const std::string& dir) override;
};

}  // namespace kzl
