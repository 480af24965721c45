// Output settings of the EPUB builder, given by the caller.
#pragma once

#include <filesystem>
#include <vector>

namespace tessarine::converter {

// What becomes of a file that already has the name the book is written under.
struct ExistingFiles {
  // False: it is replaced. True: it keeps its name unless it is one of `own`, and the book takes
  // the first free name "<name> (2).epub", "<name> (3).epub", … instead.
  bool keep = false;
  // The book's own earlier EPUB files. One of them that lies in the output directory under the
  // output name or one of its numbered names is replaced in place: the book keeps its name.
  std::vector<std::filesystem::path> own = {};
};

struct ConverterConfig {
  // Where the EPUB file is written; created with all missing parents when absent.
  std::filesystem::path output_dir;
  ExistingFiles existing = {};
};

}  // namespace tessarine::converter
