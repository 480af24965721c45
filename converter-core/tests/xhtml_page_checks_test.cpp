// The page checks are the oracle of the chapter fuzz target and of the book tests: each kind of
// fault must be caught, and a clean page must pass.
#include "xhtml_page_checks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessarine::converter::epub_testing {
namespace {

std::string page_with_body(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>" +
         body + "</body></html>";
}

TEST(XhtmlPageChecksTest, NamesEachFaultAndPassesACleanPage) {
  struct Case {
    const char* body;
    const char* fault;  // beginning of the expected fault; empty: the page passes
  };
  const Case cases[] = {
      {"<p>text &amp; <a href=\"https://example.test/\">link</a><br/></p>", ""},
      {"<p title=\"javascript: is a word here\">x</p>", ""},
      {"<p>open", "not well-formed XML"},
      {"<p>a\x0c b</p>", "not well-formed XML"},
      {"<p>&nbsp;</p>", "not well-formed XML"},
      {"<svg:rect/>", "not well-formed XML"},
      {"<script>alert(1)</script>", "a script element"},
      {"<SCRIPT/>", "a script element"},
      {"<img src=\"x\" onerror=\"alert(1)\"/>", "an event attribute onerror on img"},
      {"<p OnClick=\"x\">x</p>", "an event attribute onclick on p"},
      {"<a href=\"javascript:alert(1)\">x</a>", "a javascript: URL in href of a"},
      {"<a href=\" JaVa&#9;Script:alert(1)\">x</a>", "a javascript: URL in href of a"},
      {"<img src=\"javascript:x\" alt=\"\"/>", "a javascript: URL in src of img"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto fault = xhtml_page_fault(page_with_body(c.body));
    if (std::string(c.fault).empty()) {
      EXPECT_FALSE(fault.has_value()) << *fault;
    } else {
      ASSERT_TRUE(fault.has_value());
      EXPECT_TRUE(fault->starts_with(c.fault)) << *fault;
    }
  }
}

}  // namespace
}  // namespace tessarine::converter::epub_testing
