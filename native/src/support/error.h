#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::support {

// An error with its chain of causes. Only the outermost message is ever written
// (log, answer, activity entry, notification); the causes are kept for debugging.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

  // Wraps this error: `outer` becomes the message, the old message the first cause.
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;

  // The whole chain, outermost first, joined by ": " (debug output only).
  std::string chain() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Wraps the error of a failed result in a context message.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
  if (!result)
    return std::unexpected<Error>(std::move(result.error()).context(std::move(outer)));
  return result;
}

}  // namespace quillmar::support
