// The written form of MistralOcrResponse: every listed key in record order, null for no value.
#include "ocr/mistral_ocr.hpp"

#include "infrastructure/json_or_null.hpp"

namespace tessarine::ocr::mistral_ocr {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The object is an ordered_json, which keeps insertion order, so the order of these assignments is
// the key order of the output; moving a line changes the written text.
OrderedJson image_json(const MistralImage& image) {
  OrderedJson out = OrderedJson::object();
  out["id"] = image.id;
  out["top_left_x"] = image.top_left_x;
  out["top_left_y"] = image.top_left_y;
  out["bottom_right_x"] = image.bottom_right_x;
  out["bottom_right_y"] = image.bottom_right_y;
  out["image_base64"] = infrastructure::json_or_null(image.image_base64);
  return out;
}

OrderedJson page_json(const MistralPage& page) {
  OrderedJson out = OrderedJson::object();
  out["index"] = page.index;
  out["markdown"] = page.markdown;
  // Created as an array rather than default-constructed, so a page without images is written as []
  // and not as null.
  OrderedJson images = OrderedJson::array();
  for (const MistralImage& image : page.images) {
    images.push_back(image_json(image));
  }
  out["images"] = std::move(images);
  // The dimensions key is set in both branches, so a reader finds it on every page; only its value
  // changes to null.
  if (page.dimensions) {
    OrderedJson dimensions = OrderedJson::object();
    dimensions["width"] = page.dimensions->width;
    dimensions["height"] = page.dimensions->height;
    dimensions["dpi"] = infrastructure::json_or_null(page.dimensions->dpi);
    out["dimensions"] = std::move(dimensions);
  } else {
    out["dimensions"] = nullptr;
  }
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const MistralOcrResponse& response) {
  OrderedJson pages = OrderedJson::array();
  for (const MistralPage& page : response.pages) {
    pages.push_back(page_json(page));
  }
  OrderedJson out = OrderedJson::object();
  out["pages"] = std::move(pages);
  return out;
}

std::expected<std::string, std::string> write_mistral_ocr_response(
    const MistralOcrResponse& response) {
  // dump throws nlohmann's type_error when a string, such as a page's markdown, is not valid
  // UTF-8; the catch turns that into the error value.
  try {
    return to_json(response).dump(2);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> write_mistral_ocr_response(const MistralOcrResponse& response,
                                                            std::ostream& out) {
  // The whole text is built before the stream is touched, so a serialisation failure writes
  // nothing to it.
  auto text = write_mistral_ocr_response(response);
  if (!text) {
    return std::unexpected(text.error());
  }
  out.write(text->data(), static_cast<std::streamsize>(text->size()));
  // Also true when the stream had already failed before the call, since write then does nothing.
  // After a failure part of the text may have been written.
  if (!out) {
    return std::unexpected(std::string("write to the output stream failed"));
  }
  return {};
}

}  // namespace tessarine::ocr::mistral_ocr
