/*
 * Translates a converter failure into the application's error type, carrying the message over and
 * choosing the category from the error's kind.
 */
#include "converter/converter_error.hpp"

#include <fmt/format.h>

namespace tessarine::converter {

infrastructure::AppError to_app_error(const ConverterError& error) {
  using infrastructure::AppError;
  using Kind = ConverterError::Kind;
  switch (error.kind) {
    case Kind::Io:
      return AppError::io(error.message);
    case Kind::Builder:
      return AppError::processing(error.message);
    case Kind::FileOperation:
      return AppError::file_operation(error.message);
    case Kind::Base64:
      return AppError::base64(error.message);
    case Kind::Json:
      return AppError::json(error.message);
    case Kind::Parse:
      return AppError::parse(error.message);
    case Kind::Network:
      return AppError::network(error.message);
    // Zip failures share the file-operation category, and the prefix keeps them apart: "no space"
    // becomes "Zip error: no space".
    case Kind::Zip:
      return AppError::file_operation(fmt::format("Zip error: {}", error.message));
  }
  // Reached only when kind holds a value that none of the cases names.
  return AppError::internal(error.message);
}

}  // namespace tessarine::converter
