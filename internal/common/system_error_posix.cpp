// POSIX texts and kinds of system errors; nothing portable here.
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/common/system_error_posix.h"

namespace quorvel {

Error ErrorFromErrno(std::string_view op, std::string_view path, int code) {
  std::string message;
  message.reserve(op.size() + path.size() + 40);
  message.append(op).append(" ").append(path).append(": ").append(std::strerror(code));
  return Error{std::move(message), static_cast<std::uint32_t>(code)};
}

bool IsNotFound(const Error& error) { return error.systemCode == ENOENT; }

}  // namespace quorvel
