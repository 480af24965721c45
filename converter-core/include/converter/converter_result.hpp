// Result type of the EPUB builder's fallible operations.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "converter/converter_error.hpp"

namespace tessarine::converter {

template <class T>
using ConverterResult = std::expected<T, ConverterError>;

// The result names no value type, so a function returning any ConverterResult<T> can return it
// directly.
inline std::unexpected<ConverterError> builder_failure(std::string message) {
  return std::unexpected(ConverterError{ConverterError::Kind::Builder, std::move(message)});
}

// Differs from builder_failure only in the kind, which lets callers tell a failed file step apart.
inline std::unexpected<ConverterError> file_failure(std::string message) {
  return std::unexpected(ConverterError{ConverterError::Kind::FileOperation, std::move(message)});
}

}  // namespace tessarine::converter
