/*
 * Answers the files and OCR routes with canned JSON. The upload, signed-address and delete replies
 * are fixed when the constructor runs, whereas each OCR reply is computed from the body of its
 * request.
 */
#include "support/fake_mistral_api.hpp"

#include <nlohmann/json.hpp>

namespace tessarine::testing {

std::string fake_ocr_reply_for(const std::string& request_body) {
  // With exceptions off, a malformed body gives a discarded value; it fails the is_object() checks
  // below, and the reply is still valid JSON with no pages.
  const auto request = nlohmann::json::parse(request_body, nullptr, false);
  nlohmann::ordered_json pages = nlohmann::ordered_json::array();
  const bool with_images =
      request.is_object() && request.value("include_image_base64", false) == true;
  if (request.is_object() && request.contains("pages") && request["pages"].is_array()) {
    // Pages follow the request's order and repeat duplicates: [3, 0] gives "Page 3 text", then
    // "Page 0 text".
    for (const auto& index : request["pages"]) {
      nlohmann::ordered_json page;
      page["index"] = index;
      page["markdown"] = "Page " + index.dump() + " text";
      page["images"] = nlohmann::ordered_json::array();
      if (with_images) {
        page["images"].push_back({{"id", "img-0.jpeg"},
                                  {"top_left_x", 10},
                                  {"top_left_y", 10},
                                  {"bottom_right_x", 20},
                                  {"bottom_right_y", 20},
                                  {"image_base64", "data:image/jpeg;base64,AAAA"}});
      }
      // At 200 dpi, 1700 x 2200 pixels make a page of 8.5 x 11 inches.
      page["dimensions"] = {{"dpi", 200}, {"height", 2200}, {"width", 1700}};
      pages.push_back(std::move(page));
    }
  }
  return nlohmann::ordered_json{{"pages", pages}, {"model", "mistral-ocr-latest"}}.dump();
}

FakeMistralApi::FakeMistralApi(std::string file_id, std::string signed_url)
    : file_id_(std::move(file_id)), signed_url_(std::move(signed_url)) {
  reply(kUploadRoute,
        {.status = 200, .body = nlohmann::json{{"id", file_id_}, {"object", "file"}}.dump()});
  reply(kSignedUrlRoute, {.status = 200, .body = nlohmann::json{{"url", signed_url_}}.dump()});
  reply(kDeleteRoute,
        {.status = 200, .body = nlohmann::json{{"id", file_id_}, {"deleted", true}}.dump()});
  on(kOcrRoute, [](const httplib::Request& request) {
    return FakeReply{.status = 200, .body = fake_ocr_reply_for(request.body)};
  });
}

std::unique_ptr<ScopedEnv> FakeMistralApi::use_as_mistral() const {
  // The caller must keep the returned object for as long as clients should find this server.
  auto env = std::make_unique<ScopedEnv>();
  env->set("TESSARINE_MISTRAL_BASE_URL", base_url());
  return env;
}

}  // namespace tessarine::testing
