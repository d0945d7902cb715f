#pragma once
// The exception family of the runtime. Every message is ready UTF-8 text that the
// application's top-level handler shows as it is.

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

class EStreamError : public Exception { using Exception::Exception; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EConvertError : public Exception { using Exception::Exception; };
class EInOutError : public Exception { using Exception::Exception; };

// The silent exception: it ends an operation without a message. The application's
// top-level handler and every guard that shows exceptions let it pass unseen.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};
[[noreturn]] inline void Abort() { throw EAbort(); }
// True when e is the silent exception (nothing is to be shown for it).
inline bool IsSilentException(const std::exception& e) { return dynamic_cast<const EAbort*>(&e) != nullptr; }
