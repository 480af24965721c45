/*
 * Gets a page count by reading the whole file into memory and asking qpdf for the number stored at
 * the page tree's root, without counting pages. Read failures, parser exceptions and unusable
 * values all leave as one kind of processing error with a common prefix.
 */
#include "pdf/pdf_utils.hpp"

#include <exception>
#include <limits>
#include <string>

#include <fmt/format.h>
// Use qpdf's std::shared_ptr interface (no PointerHolder transition warnings).
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "infrastructure/atomic_file.hpp"

namespace tessarine::pdf::pdf_utils {
using infrastructure::AppError;
using infrastructure::fail;

namespace {

AppError parse_error(std::string_view reason) {
  return AppError::processing(fmt::format("读取 PDF 失败: {}", reason));
}

}  // namespace

infrastructure::Result<std::uint32_t> get_pdf_page_count(const std::filesystem::path& path) {
  auto bytes = infrastructure::read_file(path);
  if (!bytes) {
    return fail(parse_error(bytes.error().message()));
  }
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // The path only names the input in qpdf's messages. The parser reads from the buffer itself,
    // so bytes has to outlive pdf, as the declaration order ensures.
    pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size());
    QPDFObjectHandle count = pdf.getRoot().getKey("/Pages").getKey("/Count");
    // A missing key comes back from qpdf as a null object, which fails this test too.
    if (!count.isInteger()) {
      return fail(parse_error("the page tree root has no /Count"));
    }
    long long value = count.getIntValue();
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
      return fail(parse_error(fmt::format("invalid page count {}", value)));
    }
    return static_cast<std::uint32_t>(value);
  } catch (const std::exception& error) {
    return fail(parse_error(error.what()));
  }
}

}  // namespace tessarine::pdf::pdf_utils
