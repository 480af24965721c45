/*
 * Drives one conversion from a checked page range to the pipeline's result, stopping at the first
 * step that fails. The request narrows to two values that the later steps share: `upload_file`,
 * the PDF that is sent, and `road`, which says where it was sent. The order matters: the working
 * directory exists and is held before files go into it, and the reading is on disk before the
 * pipeline takes it over. Cleanup on the early returns rests on local objects, so their lifetimes
 * are part of the logic.
 */
#include "pdf/steps/conversion_step1.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "infrastructure/logging.hpp"
#include "infrastructure/text/uuid.hpp"
#include "infrastructure/utils.hpp"
#include "ocr/mistral_ocr_debug.hpp"
#include "pdf/prepare_upload.hpp"
#include "pdf/preview/abandoned_preparation.hpp"
#include "pdf/preview/checkpoint.hpp"
#include "pdf/preview/store_files.hpp"
#include "services/cloudflare_r2.hpp"
#include "services/mistral_files.hpp"
#include "services/pdf_bridge.hpp"

namespace tessarine::pdf {
namespace {

using infrastructure::AppError;
using infrastructure::fail;
using infrastructure::Result;
using ocr::mistral_ocr::MistralOcrResponse;

constexpr std::string_view kLogTarget = "tessarine::pdf::pdf";

// `failure_text` is a format string with one {} for the system's message. It is only known at run
// time, so the compiler does not check it, and a malformed one would make fmt throw. A directory
// that already exists counts as success.
Result<void> create_directory_tree(const std::filesystem::path& path,
                                   std::string_view failure_text) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return fail(AppError::file_operation(fmt::format(fmt::runtime(failure_text), error.message())));
  }
  return {};
}

}  // namespace

// Locals are destroyed in reverse order: the direct upload's guard first, then the folder hold,
// then `prepared`. Without a preview, `upload_file` names the file that `prepared` keeps, so
// `prepared` has to live until the pipeline has returned.
Result<ExtractFormulasResponse> extract_pdf_formulas_step1(const Step1Request& request,
                                                           const Step1Context& context,
                                                           std::stop_token cancel) {
  const auto& config = context.config;
  LOG_INFO(kLogTarget, "Step 1: Extracting markdown and formulas from PDF");
  LOG_INFO(kLogTarget, "  PDF: {}", request.pdf_path.string());
  LOG_INFO(kLogTarget, "  Title: {}", request.title);
  LOG_INFO(kLogTarget, "  Pages: {}-{}", request.start_page, request.end_page);

  const PdfTimeline timeline;
  timeline.mark("Received PDF extraction request");
  // Both page fields default to 0, so a request whose range was never filled in ends here.
  // Together with the next check this guarantees 1 <= start <= end, which the page arithmetic
  // further down relies on.
  if (request.start_page == 0 || request.end_page == 0) {
    return fail(AppError::bad_request("Page numbers must start at 1."));
  }
  if (request.start_page > request.end_page) {
    return fail(
        AppError::bad_request(fmt::format("Start page ({}) cannot be greater than end page ({}).",
                                          request.start_page, request.end_page)));
  }
  timeline.mark("Validated PDF pages and request payload");

  {
    // With an error code, a missing file or an unreadable folder is reported as a normal failure
    // instead of an exception. status() follows symbolic links, so a link to a regular file is
    // accepted.
    std::error_code error;
    // Only a regular file: a FIFO or a device would hold the conversion until written to.
    const auto status = std::filesystem::status(request.pdf_path, error);
    if (error || !std::filesystem::is_regular_file(status)) {
      return fail(AppError::file_operation(
          fmt::format("PDF file not found: {}", request.pdf_path.string())));
    }
  }

  // Kept until step 1 ends: its temporary copy serves the upload and the page image rebuild.
  auto prepared = prepare_pdf_upload(request.pdf_path, request.start_page, request.end_page);
  if (!prepared) {
    return fail(std::move(prepared.error()));
  }

  // Anything short of the whole document is a sample. For a 10-page source, 1-10 gives false,
  // while 2-10 and 1-9 give true.
  const bool is_sample = request.start_page != 1 || request.end_page != prepared->source_page_count;
  // A preview reuses its history id, so its folder can be found again from the history row; a
  // direct conversion gets a fresh id and with it a folder of its own.
  const std::string conversion_id =
      request.preview ? request.preview->history_id : infrastructure::new_uuid_v4();

  // Creating the working directory would create this root as well; the separate call gives a
  // failure at the root its own message.
  const std::filesystem::path session_root = preview::preview_sessions_dir();
  if (auto created =
          create_directory_tree(session_root, "Failed to create preview sessions directory: {}");
      !created) {
    return fail(std::move(created.error()));
  }
  const std::filesystem::path working_dir = session_root / conversion_id;
  if (auto created =
          create_directory_tree(working_dir, "Failed to create conversion temp directory: {}");
      !created) {
    return fail(std::move(created.error()));
  }
  // Until a preview's raw checkpoint is written, and for the whole of a direct conversion, only
  // this hold tells the working directory from one that nothing can use any more.
  std::optional<preview::FolderHold> hold;
  // Exactly one side owns the hold. Handed to the caller, it can outlast this function and `hold`
  // stays empty; otherwise it ends when step 1 returns.
  if (request.take_working_folder) {
    request.take_working_folder(preview::FolderHold(working_dir));
  } else {
    hold.emplace(working_dir);
  }
  if (auto space = infrastructure::verify_free_disk_space(working_dir); !space) {
    return fail(std::move(space.error()));
  }

  std::filesystem::path upload_file = prepared->upload_path;
  if (request.preview) {
    // A preview keeps its own copy of the PDF in the session folder, since the prepared file is
    // only kept until step 1 ends. An existing copy is overwritten, so a second run with the same
    // history id does not fail here.
    const std::filesystem::path retained = working_dir / kSelectedPagesFileName;
    std::error_code error;
    std::filesystem::copy_file(prepared->upload_path, retained,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
      return fail(AppError::file_operation(
          fmt::format("Failed to retain selected PDF: {}", error.message())));
    }
    // The copy has just used up space in this folder, so the earlier check no longer holds.
    if (auto space = infrastructure::verify_free_disk_space(working_dir); !space) {
      return fail(std::move(space.error()));
    }
    // From here on the upload and the pipeline both use the copy that stays with the session.
    upload_file = retained;
  }

  // Inclusive at both ends: pages 5 to 9 give 9 - 5 + 1 = 5. As start is at least 1 and at most
  // end, this neither wraps below zero nor overflows.
  const std::uint32_t page_count = request.end_page - request.start_page + 1;

  // A cancel during the local preparation ends the conversion before anything is sent.
  if (cancel.stop_requested()) {
    return fail(infrastructure::conversion_canceled());
  }
  emit_stage(context.emit, "uploading");

  // Once the upload succeeded, `road` holds the uploaded file's address or the job. The direct
  // upload's guard deletes the uploaded file in the background if step 1 ends early.
  ocr::OcrRoad road;
  std::optional<services::mistral_files::MistralUpload> direct_upload;
  if (const ocr::DirectRoad* chosen = request.road.direct()) {
    LOG_INFO(kLogTarget, "Uploading PDF directly to Mistral...");
    auto uploaded = services::mistral_files::upload_pdf_to_mistral(
        upload_file, chosen->key.value(), cancel, context.background, config);
    if (!uploaded) {
      return fail(std::move(uploaded.error()));
    }
    road = ocr::OcrRoad::with_key(chosen->key.value(), uploaded->signed_url);
    // Moved out only after the signed address was copied into `road`. From this point each early
    // return destroys the guard.
    direct_upload.emplace(std::move(*uploaded));
    timeline.mark("Uploaded PDF directly to Mistral");
  } else {
    LOG_INFO(kLogTarget, "Uploading PDF to Tessarine R2 for Managed processing...");
    if (!context.controller) {
      return fail(AppError::internal("Managed upload needs the conversion controller"));
    }
    auto uploaded = services::cloudflare_r2::upload_to_r2(upload_file, page_count,
                                                          *context.controller, cancel, config);
    if (!uploaded) {
      return fail(std::move(uploaded.error()));
    }
    road = ocr::OcrRoad::with_job(std::move(uploaded->job_id));
    timeline.mark("Uploaded Managed PDF to R2");
  }
  // Taken after the last assignment to `road`, so that they describe the finished upload and not
  // the default road. The code below treats a null `direct` as meaning that `managed` is set.
  const ocr::DirectRoad* direct = road.direct();
  const ocr::ManagedRoad* managed = road.managed();

  if (cancel.stop_requested()) {
    if (managed) {
      // The server releases the job; its answer changes nothing here.
      (void)services::cloudflare_r2::cancel_conversion_job(managed->job_id, config);
    }
    return fail(AppError::processing("Conversion canceled"));
  }

  // Page indexes for the OCR request count from 0 within the selection, not within the source
  // document: pages 5 to 9 are asked for as 0, 1, 2, 3, 4.
  std::vector<std::uint32_t> pages(page_count);
  for (std::uint32_t i = 0; i < page_count; ++i) {
    pages[i] = i;
  }

  emit_stage(context.emit, "reading");

  // Starts as a failure only because a result must hold something; both branches below replace it.
  Result<MistralOcrResponse> reading = fail(AppError::internal("OCR was not requested"));
  if (direct) {
    LOG_INFO(kLogTarget, "Requesting Mistral OCR directly...");
    reading = services::pdf_bridge::perform_pdf_ocr_via_mistral(
        direct->file_url, pages, direct->key.value(), false, cancel, config);
  } else {
    LOG_INFO(kLogTarget, "Requesting Managed synchronous Mistral OCR (job {})...", managed->job_id);
    reading = services::pdf_bridge::perform_managed_ocr(managed->job_id, pages, cancel, config);
  }
  if (!reading) {
    return fail(std::move(reading.error()));
  }

  // The Markdown is left empty because nothing has been derived from the reading yet. The job id
  // is set on the managed road only.
  PendingConversion pending{
      .is_sample = is_sample,
      .conversion_id = conversion_id,
      .temp_path = working_dir,
      .markdown_content = {},
      .ebook_title = request.title,
      .ebook_author = request.author,
      .source_pdf_path = request.pdf_path.string(),
      .start_page = request.start_page,
      .end_page = request.end_page,
      .credit_job_id = managed ? std::optional(managed->job_id) : std::nullopt,
  };

  // The reading is stored before anything else can fail, so a preview can be finished later
  // without asking for OCR again.
  if (request.preview) {
    if (auto stored = preview::persist_raw_ocr_checkpoint(
            pending, *reading, request.preview->history_id, request.preview->render_formulas);
        !stored) {
      return fail(std::move(stored.error()));
    }
  } else if (auto stored = preview::write_json_atomic(working_dir / kOcrResponseFileName,
                                                      ocr::mistral_ocr::to_json(*reading));
             !stored) {
    return fail(std::move(stored.error()));
  }

  // Purely diagnostic: a failed save is logged and the conversion goes on. It has to run before
  // the reading is moved into the pipeline.
  if (config.debug.keep_temp_files) {
    if (auto saved = ocr::mistral_ocr::save_mistral_json_response(*reading, request.title);
        !saved) {
      LOG_WARN(kLogTarget, "Failed to persist diagnostic OCR JSON: {}", saved.error().display());
    }
  }

  // Calling an empty std::function would throw, so a context without a pipeline is turned into an
  // error.
  if (!context.process_saved_ocr) {
    return fail(AppError::internal("The post-OCR pipeline is not available"));
  }
  // `pending` and `reading` are moved away and must not be used after this call. `upload_file` and
  // `road` are passed as copies.
  auto result =
      context.process_saved_ocr(std::move(pending), std::move(*reading), upload_file, cancel, road);

  // Runs whether the pipeline succeeded or failed, and only after it returned, because the
  // pipeline is given the uploaded file's address through `road`.
  if (direct_upload) {
    direct_upload->guard.cleanup();
    direct_upload.reset();  // starts one background deletion if the cleanup was not confirmed
  }
  return result;
}

}  // namespace tessarine::pdf
