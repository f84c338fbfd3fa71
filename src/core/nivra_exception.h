// The library's own exception: a message of at most 256 characters and a code (100 for an invalid
// parameter, 101 for a value outside its range). Constructors and validations throw it by value;
// the code that builds the object catches it, so it never crosses an export.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

namespace qpcam {

class TNivraException : public std::exception {
 public:
  static constexpr size_t kMessageSize = 257;

  TNivraException(const char *message, uint32_t code) : code_(code) {
    const size_t length = message ? std::min(std::strlen(message), kMessageSize - 1) : 0;
    if (length) std::memcpy(message_, message, length);
    message_[length] = '\0';
  }

  const char *what() const noexcept override { return message_; }
  uint32_t code() const { return code_; }

 private:
  char message_[kMessageSize] = {};
  uint32_t code_ = 0;
};

}  // namespace qpcam
