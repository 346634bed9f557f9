// A small writer of JSON documents: two-space indentation, strings that
// stay UTF-8 whatever bytes they are given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kzl {

// Appends `s` as a JSON string. `s` should be UTF-8; a byte that starts no
// valid sequence is written as the text \xNN, so the document stays UTF-8.
void append_json_string(std::string& out, std::string_view s);

// A JSON writer with two-space indentation; the caller names keys inside
// objects and leaves them out inside arrays.
class Json {
 public:
  void open(char bracket, std::string_view key = {}) {
    start(key);
    out += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out += bracket;
  }
  void number(std::string_view key, std::size_t v) {
    start(key);
    out += std::to_string(v);
  }
  void string(std::string_view key, std::string_view v) {
    start(key);
    append_json_string(out, v);
  }
  void boolean(std::string_view key, bool v) {
    start(key);
    out += v ? "true" : "false";
  }
  void null(std::string_view key) {
    start(key);
    out += "null";
  }

  std::string out;

 private:
  void newline() {
    out += '\n';
    out.append(2 * first_.size(), ' ');
  }
  void start(std::string_view key) {
    if (!first_.empty()) {
      if (!first_.back()) out += ',';
      first_.back() = false;
      newline();
    }
    if (!key.empty()) {
      append_json_string(out, key);
      out += ": ";
    }
  }
  std::vector<bool> first_;
};

}  // namespace kzl
