/*
 * Scripts the job routes in the constructor: reservation, storage, cancel and complete get fixed
 * replies, while both OCR routes build theirs from the request through fake_ocr_reply_for().
 * config() then gives clients settings that lead to this server.
 */
#include "support/fake_job_api.hpp"

#include <nlohmann/json.hpp>

#include "support/fake_mistral_api.hpp"

namespace tessarine::testing {

// The upload address does not follow `job_id`: another id changes the reservation's "job_id", but
// the path stays /storage/job-42.pdf.
FakeJobApi::FakeJobApi(std::string job_id)
    : job_id_(std::move(job_id)), upload_url_(url("/storage/job-42.pdf?X-Signature=pr3s1gn3d")) {
  reply(kReserveRoute,
        {.status = 200,
         .body =
             nlohmann::json{
                 {"success", true},
                 {"data", {{"job_id", job_id_}, {"upload_url", upload_url_}, {"r2_key", kR2Key}}}}
                 .dump()});
  reply(kStorageRoute, {.status = 200, .body = "", .content_type = "text/plain"});
  const auto ocr = [](const httplib::Request& request) {
    return FakeReply{.status = 200, .body = fake_ocr_reply_for(request.body)};
  };
  on(kJobOcrRoute, ocr);
  on(kJobFallbackRoute, [](const httplib::Request& request) {
    // The managed re-read of a page always carries its images.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    // A body that is not valid JSON parses to a discarded value instead of throwing. It is no
    // object, so it passes unchanged, and the reply then has an empty "pages" list.
    if (body.is_object()) {
      body["include_image_base64"] = true;
    }
    return FakeReply{.status = 200, .body = fake_ocr_reply_for(body.dump())};
  });
  const FakeReply ack{.status = 200, .body = R"({"success":true,"data":null})"};
  reply(kJobCancelRoute, ack);
  reply(kJobCompleteRoute, ack);
}

infrastructure::config::AppConfig FakeJobApi::config(std::uint64_t http_request_timeout,
                                                     std::uint64_t file_upload_timeout) const {
  infrastructure::config::AppConfig config;
  config.auth.landing_root = base_url() + "/";
  config.timeouts.http_request_timeout = http_request_timeout;
  config.timeouts.file_upload_timeout = file_upload_timeout;
  config.debug.keep_temp_files = false;
  return config;
}

}  // namespace tessarine::testing
