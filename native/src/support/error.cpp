/*
 * context moves the current message to the front of the causes and makes `outer` the message. For
 * example, Error("disk full").context("save failed").chain() gives "save failed: disk full".
 */
#include "support/error.h"

namespace quillmar::support {

Error Error::context(std::string outer) const& {
  // The const& overload wraps a copy, so the original error is left unchanged.
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

Error Error::context(std::string outer) && {
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(outer);
  return std::move(*this);
}

std::string Error::chain() const {
  std::string out = message_;
  for (const auto& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

}  // namespace quillmar::support
