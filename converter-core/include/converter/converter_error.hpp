// The EPUB builder's error type. It has no display text of its own: callers turn it into an
// AppError (infrastructure/error.hpp), keeping what it carries.
#pragma once

#include <string>

#include "infrastructure/error.hpp"

namespace tessarine::converter {

struct ConverterError {
  // The order is part of the type's identity.
  enum class Kind {
    Io,             // an I/O error's text
    Builder,        // a failed builder step, e.g. "Failed to add chapter 3: ..."
    FileOperation,  // a failed file step, e.g. "Failed to write EPUB file: ..."
    Base64,         // a Base64 decoding error's text
    Json,           // a JSON error's text
    Parse,          // a parse failure text
    Network,        // a network failure text
    Zip,            // a packaging failure text
  };

  Kind kind;
  std::string message;
};

// Total over the builder's eight variants; a zip failure becomes "Zip error: {}".
infrastructure::AppError to_app_error(const ConverterError& error);

}  // namespace tessarine::converter
