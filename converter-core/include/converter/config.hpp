// Output settings of the EPUB builder, given by the caller.
#pragma once

#include <filesystem>

namespace tessarine::converter {

struct ConverterConfig {
  // Where the EPUB file is written; created with all missing parents when absent.
  std::filesystem::path output_dir;
};

}  // namespace tessarine::converter
