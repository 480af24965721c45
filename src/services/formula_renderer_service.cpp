#include "services/formula_renderer_service.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <latch>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "infrastructure/json_strict.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/uuid.hpp"

namespace tessarine::services::formula_renderer_service {

using nlohmann::json;

struct FormulaRendererService::PendingRequests {
  std::mutex mutex;
  std::map<std::string, std::promise<FormulaRenderResult>> senders;

  void insert(const std::string& id, std::promise<FormulaRenderResult> sender) {
    const std::lock_guard lock(mutex);
    senders.insert_or_assign(id, std::move(sender));
  }
  std::optional<std::promise<FormulaRenderResult>> take(const std::string& id) {
    const std::lock_guard lock(mutex);
    const auto it = senders.find(id);
    if (it == senders.end()) {
      return std::nullopt;
    }
    auto sender = std::move(it->second);
    senders.erase(it);
    return sender;
  }
};

namespace {

constexpr std::string_view kLogTarget = "tessarine::services::formula_renderer_service";

// Serialises the check for the window and its creation, including the readiness wait.
std::mutex& window_creation_lock() {
  static std::mutex WINDOW_CREATION_LOCK;
  return WINDOW_CREATION_LOCK;
}

app::WindowOptions renderer_window(const std::string& page) {
  app::WindowOptions options;
  options.label = kRendererLabel;
  options.url = page;
  options.title = "Formula Renderer";
  options.width = 420;
  options.height = 260;
  options.resizable = false;
  options.minimizable = false;
  options.maximizable = false;
  options.closable = false;
  options.visible = true;  // animation frames do not run in a hidden view
  options.decorations = true;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.center = true;
  options.focus = false;  // the user keeps working in the main window
  return options;
}

// Horizontally centred, 60 pixels below the vertical centre, in the monitor's own frame.
void place_window(app::AppHandle& app) {
  if (!app.window_exists(kRendererLabel)) {
    return;
  }
  const auto monitor = app.current_monitor(kRendererLabel);
  const auto outer = app.outer_size(kRendererLabel);
  if (!monitor || !outer) {
    return;
  }
  const int x = std::max(monitor->width - outer->width, 0) / 2;
  const int y = std::max(monitor->height - outer->height + 120, 0) / 2;
  (void)app.move_window(kRendererLabel, x, y);
}

std::expected<std::optional<std::uint32_t>, std::string> optional_u32(const json& object,
                                                                      std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  auto value = infrastructure::as_u32(*it, key);
  if (!value) {
    return std::unexpected(value.error());
  }
  return *value;
}

void emit_progress(app::AppHandle& app, const json& payload) {
  (void)app.emit(kFormulaProgressEvent, payload);
}

std::string readable_duration(std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (seconds >= 1.0) {
    return fmt::format("{:.3}s", seconds);
  }
  return fmt::format("{:.3}ms", seconds * 1000.0);
}

}  // namespace

nlohmann::ordered_json FormulaRenderRequest::to_json() const {
  nlohmann::ordered_json object;
  object["request_id"] = request_id;
  object["latex"] = latex;
  object["is_block"] = is_block;
  return object;
}

std::optional<FormulaRenderResult> FormulaRenderResult::read(const json& payload) {
  json object;
  if (payload.is_string()) {
    auto parsed = infrastructure::parse_json_strict(payload.get_ref<const std::string&>());
    if (!parsed) {
      return std::nullopt;
    }
    object = std::move(*parsed);
  } else {
    object = payload;
  }
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto request_id = infrastructure::read_string(object, "request_id");
  auto success = infrastructure::read_bool(object, "success");
  auto base64 = infrastructure::read_optional_string(object, "base64");
  auto width = optional_u32(object, "width");
  auto height = optional_u32(object, "height");
  auto error = infrastructure::read_optional_string(object, "error");
  if (!request_id || !success || !base64 || !width || !height || !error) {
    return std::nullopt;
  }
  return FormulaRenderResult{std::move(*request_id), *success, std::move(*base64), *width, *height,
                             std::move(*error)};
}

json progress_payload(std::string_view state, std::size_t current, std::size_t total,
                      const std::optional<std::string>& error) {
  json payload = {{"current", current}, {"state", state}, {"total", total}};
  if (error) {
    payload["error"] = *error;
  }
  return payload;
}

FormulaRendererService::FormulaRendererService(std::shared_ptr<app::AppHandle> app,
                                               RendererOptions options)
    : app_(std::move(app)),
      options_(std::move(options)),
      pending_(std::make_shared<PendingRequests>()) {
  if (!options_.spawn) {
    options_.spawn = shared_pool_spawner();
  }
  result_listener_ = app_->listen(kFormulaRenderedEvent, [pending = pending_](const json& payload) {
    auto result = FormulaRenderResult::read(payload);
    if (!result) {
      return;
    }
    LOG_DEBUG(kLogTarget, "Received formula render result: \"{}\"", result->request_id);
    if (auto sender = pending->take(result->request_id)) {
      sender->set_value(std::move(*result));
    }
  });
}

FormulaRendererService::~FormulaRendererService() {
  app_->unlisten(result_listener_);
}

std::expected<void, std::string> FormulaRendererService::ensure_renderer_ready() {
  const std::lock_guard creation(window_creation_lock());
  if (app_->window_exists(kRendererLabel)) {
    LOG_DEBUG(kLogTarget, "Formula renderer window already exists (after lock check)");
    return {};
  }
  LOG_INFO(kLogTarget, "Creating hidden formula renderer window...");

  // The listener alone holds the sending end: if the shell drops the listener unfired, the
  // wait below learns it at once. It is registered before the window exists, so the page's
  // announcement cannot be missed.
  struct ReadySlot {
    std::mutex mutex;
    std::optional<std::promise<void>> sender;
  };
  auto slot = std::make_shared<ReadySlot>();
  slot->sender.emplace();
  std::future<void> ready = slot->sender->get_future();
  const std::uint64_t ready_listener =
      app_->once(kRendererReadyEvent, [slot = std::move(slot)](const json&) {
        LOG_INFO(kLogTarget, "Formula renderer ready signal received");
        std::optional<std::promise<void>> sender;
        {
          const std::lock_guard lock(slot->mutex);
          sender.swap(slot->sender);
        }
        if (sender) {
          sender->set_value();
        }
      });

  if (auto created = app_->create_window(renderer_window(options_.page)); !created) {
    app_->unlisten(ready_listener);
    return std::unexpected(fmt::format("Failed to create renderer window: {}", created.error()));
  }
  place_window(*app_);
  LOG_INFO(kLogTarget, "Hidden formula renderer window created");

  if (ready.wait_for(options_.ready_timeout) != std::future_status::ready) {
    app_->unlisten(ready_listener);
    return std::unexpected(std::string("Formula renderer initialization timeout"));
  }
  try {
    ready.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("Ready signal sender dropped"));
  }
  LOG_INFO(kLogTarget, "Formula renderer ready");
  return {};
}

FormulaRenderOutcome FormulaRendererService::render_one(const FormulaToRender& formula) {
  const FormulaRenderRequest request{infrastructure::new_uuid_v4(), formula.latex,
                                     formula.is_block};
  LOG_DEBUG(kLogTarget, "Rendering formula (request_id: {})", request.request_id.substr(0, 8));

  std::promise<FormulaRenderResult> sender;
  std::future<FormulaRenderResult> answer = sender.get_future();
  pending_->insert(request.request_id, std::move(sender));

  // The shell's payload type keeps keys sorted; the page reads them by name.
  if (auto emitted = app_->emit(kRenderFormulaEvent, json(request.to_json())); !emitted) {
    // Nothing will ever answer; the entry stays, as an answer could not be told from a late one.
    return std::unexpected(fmt::format("Failed to emit render-formula event: {}", emitted.error()));
  }
  if (answer.wait_for(options_.render_timeout) != std::future_status::ready) {
    (void)pending_->take(request.request_id);
    return std::unexpected(std::string("Formula rendering timeout (60s exceeded)"));
  }
  FormulaRenderResult result;
  try {
    result = answer.get();
  } catch (const std::future_error&) {
    (void)pending_->take(request.request_id);
    return std::unexpected(std::string("Result receiver dropped"));
  }
  if (!result.success) {
    return std::unexpected(result.error.value_or("Unknown error"));
  }
  if (!result.base64 || !result.width || !result.height) {
    return std::unexpected(std::string("Formula render result lacks its image or size"));
  }
  return RenderedFormula{std::move(*result.base64), *result.width, *result.height};
}

std::vector<FormulaRenderOutcome> FormulaRendererService::render_formulas_with_limit(
    const std::vector<FormulaToRender>& formulas, std::size_t limit) {
  const std::size_t total = formulas.size();
  LOG_INFO(kLogTarget, "Rendering {} formulas with concurrency limit of {}", total, limit);

  if (auto ready = ensure_renderer_ready(); !ready) {
    LOG_ERROR(kLogTarget, "Failed to ensure renderer ready: {}", ready.error());
    emit_progress(*app_, progress_payload("failed", 0, total, ready.error()));
    return std::vector<FormulaRenderOutcome>(total, std::unexpected(ready.error()));
  }

  // Counting and announcing happen together, so the window never sees the count go back.
  std::mutex progress_mutex;
  std::size_t finished = 0;
  const auto started = std::chrono::steady_clock::now();
  emit_progress(*app_, progress_payload("start", 0, total));

  // The limit is the number of runners, each with at most one request outstanding; runners
  // take the formulas in list order, and outcomes land at their formula's position.
  std::vector<std::optional<FormulaRenderOutcome>> outcomes(total);
  std::atomic<std::size_t> next{0};
  const std::size_t runners = std::min(total, std::max<std::size_t>(limit, 1));
  std::latch done(static_cast<std::ptrdiff_t>(runners));
  for (std::size_t r = 0; r < runners; ++r) {
    options_.spawn([&] {
      for (std::size_t i = next++; i < total; i = next++) {
        try {
          outcomes[i] = render_one(formulas[i]);
        } catch (const std::exception& error) {
          outcomes[i] = std::unexpected(fmt::format("Task join error: {}", error.what()));
        } catch (...) {
          outcomes[i] = std::unexpected(std::string("Task join error: unknown failure"));
        }
        const std::lock_guard lock(progress_mutex);
        emit_progress(*app_, progress_payload("update", ++finished, total));
      }
      done.count_down();
    });
  }
  done.wait();

  std::vector<FormulaRenderOutcome> results;
  results.reserve(total);
  std::size_t succeeded = 0;
  for (auto& outcome : outcomes) {
    results.push_back(outcome ? std::move(*outcome)
                              : std::unexpected(std::string("Task join error: task did not run")));
    succeeded += results.back().has_value() ? 1 : 0;
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  LOG_INFO(kLogTarget, "Batch rendering completed: {} succeeded, {} failed", succeeded,
           total - succeeded);
  LOG_INFO(kLogTarget, "Batch render duration: {} (avg {:.3f}s/formula, max {} concurrent)",
           readable_duration(elapsed), total == 0 ? 0.0 : seconds / static_cast<double>(total),
           limit);
  emit_progress(*app_, progress_payload("done", total, total));
  schedule_close_window(app_, options_.close_delay);
  return results;
}

void schedule_close_window(const std::shared_ptr<app::AppHandle>& app,
                           std::chrono::milliseconds delay) {
  app->run_after(delay, [app] {
    if (!app->window_exists(kRendererLabel)) {
      return;
    }
    // The window is not closable by the user, so it is destroyed rather than asked to close.
    (void)app->destroy_window(kRendererLabel);
    LOG_INFO(kLogTarget, "Formula renderer window closed after render completion");
  });
}

FormulaBatchRenderer formula_batch_renderer(std::shared_ptr<app::AppHandle> app,
                                            RendererOptions options) {
  return [app = std::move(app), options = std::move(options)](
             const std::vector<FormulaToRender>& formulas, std::size_t limit) {
    FormulaRendererService service(app, options);
    return service.render_formulas_with_limit(formulas, limit);
  };
}

}  // namespace tessarine::services::formula_renderer_service
