// For the end-to-end suite: checks a book with epubcheck and the same allow-list as the C++
// tests, or prints one entry of it.
//   tessarine_check_epub BOOK          the messages outside the allow-list; status 1 if any,
//                                      2 if epubcheck could not run
//   tessarine_check_epub BOOK ENTRY    the entry's bytes; status 1 if it is missing
//   tessarine_check_epub BOOK --chapter-faults
//                                      each chapter that is not well-formed XML or holds what
//                                      runs or loads from outside, with the fault; status 1 if any
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "epub_test_support.hpp"

using namespace tessarine::converter::epub_testing;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: tessarine_check_epub BOOK [ENTRY]\n";
    return 64;
  }
  const std::filesystem::path book = argv[1];
  if (argc == 3 && std::string_view(argv[2]) == "--chapter-faults") {
    int status = 0;
    for (const auto& entry : read_zip_entries(book)) {
      if (entry.name.find("chapter_") == std::string::npos) {
        continue;
      }
      for (const auto& fault : {xml_error(entry.data), active_content(entry.data)}) {
        if (fault) {
          std::cout << entry.name << ": " << *fault << "\n";
          status = 1;
        }
      }
    }
    return status;
  }
  if (argc == 3) {
    const auto entry = read_zip_entry(book, argv[2]);
    if (!entry) {
      return 1;
    }
    std::cout << *entry;
    return 0;
  }
  const EpubcheckReport report = run_epubcheck({book});
  if (!report.ran) {
    std::cerr << "epubcheck could not run\n" << report.output;
    return 2;
  }
  int status = 0;
  for (const auto& message : report.messages) {
    if (!is_allowed_content_message(message)) {
      std::cout << message.severity << " " << message.code << " " << message.location << ": "
                << message.text << "\n";
      status = 1;
    }
  }
  return status;
}
