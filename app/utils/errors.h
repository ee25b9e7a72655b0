#pragma once

#include <stdexcept>
#include <string>

// Failures of App's futures besides the engine's PlatformException,
// MissingPluginException and CodecError.

// A value of the wrong JSON kind met by a record reader.
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text that is not well-formed JSON.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure that carries no message (a backend operation that failed on
// every base URL).
class PlainError : public std::exception {
 public:
  const char *what() const noexcept override { return ""; }
};

// The preference store was used before its handle arrived.
class NotReadyError : public std::runtime_error {
 public:
  NotReadyError() : std::runtime_error("the preference store is not ready yet") {}
};
