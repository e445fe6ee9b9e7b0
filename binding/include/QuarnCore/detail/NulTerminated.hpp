// SPDX-License-Identifier: MIT
#pragma once

// Keys and texts as the core reads them: NUL-terminated, alive for one call. Internal to the
// library's headers.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace quarn::detail {

/// A copy of a text with a NUL after it, into a buffer on the stack when it is short (up to 63
/// bytes). The core reads the copy up to its first NUL, so a text holding one is cut there
/// without the copy looking for it: the length the caller gave is all it measures.
class NulTerminated {
public:
  // The inline buffer is written before it is read: no need to clear 64 bytes per call.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  explicit NulTerminated(std::string_view text) {
    std::size_t const length = text.size();
    char* buffer = inline_;
    if (length >= sizeof inline_) {
      heap_.reset(new char[length + 1]);
      buffer = heap_.get();
    }
    if (length != 0) {
      std::memcpy(buffer, text.data(), length);
    }
    buffer[length] = '\0';
    text_ = buffer;
  }
  NulTerminated(const NulTerminated&) = delete;
  NulTerminated& operator=(const NulTerminated&) = delete;

  const char* c_str() const noexcept { return text_; }

private:
  const char* text_;
  std::unique_ptr<char[]> heap_;
  char inline_[64];
};

}  // namespace quarn::detail
