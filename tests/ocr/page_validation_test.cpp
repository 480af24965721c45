// The page check and the dto copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/dto.hpp"
#include "ocr/validation.hpp"

namespace tessarine::ocr {
namespace {
using dto::OcrImage;
using dto::OcrPage;
using dto::OcrPageDimensions;

// The fixed index 3 is the "Page 3" in the expected messages. Without a second argument the page
// has no images, which leaves only the dimensions to check.
OcrPage page_with(std::optional<OcrPageDimensions> dimensions, std::vector<OcrImage> images = {}) {
  OcrPage page;
  page.index = 3;
  page.dimensions = dimensions;
  page.images = std::move(images);
  return page;
}

// Takes left, top, right and bottom. The dto image holds its data in second place, before the
// corners, while MistralImage has it last.
OcrImage box(int x0, int y0, int x1, int y1) {
  return OcrImage{"img-1", std::nullopt, x0, y0, x1, y1};
}

// The order of the rules decides the message. Dimensions come before images: the first case also
// has a negative corner, but the missing dimensions are reported. Within an image the negative
// top-left comes first, then the page boundary, then the shape of the box.
TEST(ValidatePageMetadata, ReportsTheFirstBrokenRule) {
  struct Case {
    const char* what;
    OcrPage page;
    const char* error;  // nullptr: passes
  };
  const OcrPageDimensions page_size{1000, 800, std::nullopt};
  // Limits are inclusive: a side of 20000 passes and 20001 fails, and on the 1000x800 page a
  // corner at (1000, 800) passes while x = 1001 fails. The bottom-right corner (-5, 10) also makes
  // an inverted box, but the boundary rule catches it first. A box needs a positive width and
  // height, so x from 10 to 10 is refused.
  const std::vector<Case> cases = {
      {"no dimensions", page_with(std::nullopt, {box(-1, -1, 0, 0)}),
       "Page 3 is missing dimensions in Mistral OCR response"},
      {"zero width", page_with(OcrPageDimensions{0, 10, 72}),
       "Page 3 has invalid dimensions: 0x10"},
      {"zero height", page_with(OcrPageDimensions{10, 0, std::nullopt}),
       "Page 3 has invalid dimensions: 10x0"},
      {"20000 passes", page_with(OcrPageDimensions{20000, 20000, std::nullopt}), nullptr},
      {"20001 fails", page_with(OcrPageDimensions{20001, 5, std::nullopt}),
       "Page 3 dimensions exceed safe threshold: 20001x5"},
      {"no images", page_with(page_size), nullptr},
      {"negative top-left", page_with(page_size, {box(-4, 5, 10, 10)}),
       "Page 3 image img-1 top_left coordinate is negative: (-4, 5)"},
      {"corner on the edge", page_with(page_size, {box(0, 0, 1000, 800)}), nullptr},
      {"beyond the edge", page_with(page_size, {box(0, 0, 1001, 800)}),
       "Page 3 image img-1 bottom_right coordinate exceeds page boundary: (1001, 800) > "
       "(1000x800)"},
      {"negative bottom-right", page_with(page_size, {box(0, 0, -5, 10)}),
       "Page 3 image img-1 bottom_right coordinate exceeds page boundary: (-5, 10) > (1000x800)"},
      {"zero width box", page_with(page_size, {box(10, 10, 10, 20)}),
       "Page 3 image img-1 has invalid bounding box: top_left=(10, 10), bottom_right=(10, 20)"},
      {"upside-down box", page_with(page_size, {box(10, 30, 20, 20)}),
       "Page 3 image img-1 has invalid bounding box: top_left=(10, 30), bottom_right=(20, 20)"},
      {"second image decides",
       page_with(page_size, {box(0, 0, 5, 5), OcrImage{"img-2", "data", 0, 0, 900, 801}}),
       "Page 3 image img-2 bottom_right coordinate exceeds page boundary: (900, 801) > (1000x800)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = validation::validate_page_metadata(c.page);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << result.error().display();
    } else {
      ASSERT_FALSE(result);
      // The error type puts its own prefix before the text, so the table leaves it out.
      EXPECT_EQ(result.error().display(), std::string("Processing error: ") + c.error);
    }
  }
}

// The index 7 comes before 2 and image "b" before "a", so a copy that sorted its records would
// fail.
TEST(OcrDtoCopy, KeepsEveryPageImageAndFieldInOrder) {
  ocr::mistral_ocr::MistralOcrResponse response;
  response.pages.push_back({7, "second in file order", {}, std::nullopt});
  response.pages.push_back(
      {2,
       "text",
       {{"b", 1, 2, 3, 4, "data:image/png;base64,QQ=="}, {"a", -1, -2, 0, 0, std::nullopt}},
       OcrPageDimensions{100, 200, 300}});
  auto copy = dto::OcrResponse::from(response);
  ASSERT_EQ(copy.pages.size(), 2u);
  // The dto page has its index last, where MistralPage has it first; a copy that went by position
  // would mix up the fields.
  EXPECT_EQ(copy.pages[0], (OcrPage{"second in file order", {}, std::nullopt, 7}));
  EXPECT_EQ(copy.pages[1].index, 2u);
  EXPECT_EQ(copy.pages[1].dimensions, (OcrPageDimensions{100, 200, 300}));
  EXPECT_EQ(copy.pages[1].images,
            (std::vector<OcrImage>{{"b", "data:image/png;base64,QQ==", 1, 2, 3, 4},
                                   {"a", std::nullopt, -1, -2, 0, 0}}));
}

}  // namespace
}  // namespace tessarine::ocr
