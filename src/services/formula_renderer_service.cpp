#include "services/formula_renderer_service.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "infrastructure/error.hpp"
#include "infrastructure/json_strict.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/text/uuid.hpp"

namespace tessarine::services::formula_renderer_service {

using nlohmann::json;

namespace {
constexpr std::string_view kLogTarget = "tessarine::services::formula_renderer_service";
}  // namespace

using Answer = std::expected<FormulaRenderResult, std::string>;

// What the service, its listeners and the runners of its batch share. Owned by all of them, so
// a runner or a listener that outlives the batch still points at live state.
struct FormulaRendererService::Link {
  enum class Readiness { Waiting, Ready, Dropped };

  Link(std::shared_ptr<app::AppHandle> handle, RendererOptions renderer_options)
      : app(std::move(handle)), options(std::move(renderer_options)) {}

  const std::shared_ptr<app::AppHandle> app;
  const RendererOptions options;

  std::mutex mutex;
  std::condition_variable_any changed;
  std::map<std::string, std::promise<Answer>> senders;
  std::optional<std::uint64_t> window;        // the renderer window the requests go to
  std::map<std::uint64_t, std::string> gone;  // windows whose page stopped, and why
  std::optional<std::string> stopped;         // why nothing can be answered any more
  std::uint64_t readiness_round = 0;          // one per window this service creates
  Readiness readiness = Readiness::Waiting;

  // Registers a request; the reason instead when nothing can answer it any more.
  std::optional<std::string> insert(const std::string& id, std::promise<Answer> sender) {
    const std::lock_guard lock(mutex);
    if (stopped) {
      return stopped;
    }
    senders.insert_or_assign(id, std::move(sender));
    return std::nullopt;
  }
  std::optional<std::promise<Answer>> take(const std::string& id) {
    const std::lock_guard lock(mutex);
    const auto it = senders.find(id);
    if (it == senders.end()) {
      return std::nullopt;
    }
    auto sender = std::move(it->second);
    senders.erase(it);
    return sender;
  }
  // Answers every open request with `reason`, and every later one too.
  void stop(const std::string& reason) {
    std::map<std::string, std::promise<Answer>> open;
    {
      const std::lock_guard lock(mutex);
      if (!stopped) {
        stopped = reason;
      }
      open.swap(senders);
    }
    changed.notify_all();
    for (auto& [id, sender] : open) {
      sender.set_value(std::unexpected(reason));
    }
  }
  // From here on the requests go to window `id`.
  void use_window(std::uint64_t id) {
    std::optional<std::string> reason;
    {
      const std::lock_guard lock(mutex);
      window = id;
      if (const auto it = gone.find(id); it != gone.end()) {
        reason = it->second;
      }
    }
    if (reason) {
      stop(*reason);
    }
  }
  void window_gone(const app::WindowGone& notice) {
    if (notice.label != kRendererLabel) {
      return;
    }
    const std::string reason =
        notice.end == app::WindowEnd::Closed ? kRendererClosed : kRendererStopped;
    bool ours = false;
    {
      const std::lock_guard lock(mutex);
      gone.emplace(notice.id, reason);
      ours = window == notice.id;
    }
    if (ours) {
      LOG_WARN(kLogTarget, "{}; failing its open requests", reason);
      stop(reason);
    }
  }
  void set_readiness(std::uint64_t round, Readiness state) {
    {
      const std::lock_guard lock(mutex);
      if (round != readiness_round || readiness != Readiness::Waiting) {
        return;
      }
      readiness = state;
    }
    changed.notify_all();
  }
};

namespace {

// Serialises the check for the window and its creation, including the readiness wait; a
// cancelled conversion stops waiting for it. It also counts the batches begun, so that a
// delayed close can tell that a later batch took the window over.
struct WindowCreationLock {
  std::mutex mutex;
  std::condition_variable_any released;
  bool held = false;
  std::atomic<std::uint64_t> batches_begun{0};
};

WindowCreationLock& window_creation_lock() {
  static WindowCreationLock WINDOW_CREATION_LOCK;
  return WINDOW_CREATION_LOCK;
}

class CreationLockHold {
 public:
  // Nothing when `cancel` fires before the lock is free.
  static std::optional<CreationLockHold> acquire(std::stop_token cancel) {
    auto& lock = window_creation_lock();
    std::unique_lock guard(lock.mutex);
    if (!lock.released.wait(guard, cancel, [&] { return !lock.held; })) {
      return std::nullopt;
    }
    lock.held = true;
    return CreationLockHold();
  }
  CreationLockHold(CreationLockHold&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
  CreationLockHold& operator=(CreationLockHold&&) = delete;
  ~CreationLockHold() {
    if (!owns_) {
      return;
    }
    auto& lock = window_creation_lock();
    {
      const std::lock_guard guard(lock.mutex);
      lock.held = false;
    }
    lock.released.notify_all();
  }

 private:
  CreationLockHold() = default;
  bool owns_ = true;
};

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
                                               RendererOptions options) {
  if (!options.spawn) {
    options.spawn = shared_pool_spawner();
  }
  link_ = std::make_shared<Link>(std::move(app), std::move(options));
  // The listeners hold the link, not the service, and are removed with the service.
  result_listener_ = link_->app->listen(kFormulaRenderedEvent, [link = link_](const json& payload) {
    auto result = FormulaRenderResult::read(payload);
    if (!result) {
      return;
    }
    LOG_DEBUG(kLogTarget, "Received formula render result: \"{}\"", result->request_id);
    if (auto sender = link->take(result->request_id)) {
      sender->set_value(std::move(*result));
    }
  });
  window_listener_ = link_->app->listen_window_gone([link = link_](const app::WindowGone& gone) {
    link->window_gone(gone);
    // A page that has ended answers nothing: its window goes, so the next batch makes a new one.
    if (gone.label == kRendererLabel && gone.end == app::WindowEnd::WebProcessEnded) {
      const auto shown = link->app->window_instance(kRendererLabel);
      if (shown && shown->id == gone.id && link->app->destroy_window(kRendererLabel)) {
        LOG_INFO(kLogTarget, "Formula renderer window closed after its page stopped");
      }
    }
  });
}

FormulaRendererService::~FormulaRendererService() {
  link_->app->unlisten(result_listener_);
  link_->app->unlisten(window_listener_);
}

std::expected<void, std::string> FormulaRendererService::ensure_renderer_ready(
    std::stop_token cancel) {
  Link& link = *link_;
  app::AppHandle& app = *link.app;
  const auto stopped = [&link]() -> std::optional<std::string> {
    const std::lock_guard lock(link.mutex);
    return link.stopped;
  };
  const auto hold = CreationLockHold::acquire(cancel);
  if (!hold) {
    return std::unexpected(infrastructure::conversion_canceled().detail());
  }
  if (auto reason = stopped()) {
    return std::unexpected(*reason);
  }
  if (const auto shown = app.window_instance(kRendererLabel)) {
    if (shown->page_running) {
      LOG_DEBUG(kLogTarget, "Formula renderer window already exists (after lock check)");
      link.use_window(shown->id);
      if (auto reason = stopped()) {
        return std::unexpected(*reason);
      }
      return {};
    }
    LOG_WARN(kLogTarget, "Formula renderer page has stopped; replacing its window");
    (void)app.destroy_window(kRendererLabel);
  }
  LOG_INFO(kLogTarget, "Creating hidden formula renderer window...");

  // The listener is registered before the window exists, so the page's announcement cannot be
  // missed. It alone holds the notice: a shell that lets go of the listener unfired drops the
  // notice, and the wait below learns it at once.
  std::uint64_t round = 0;
  {
    const std::lock_guard lock(link.mutex);
    round = ++link.readiness_round;
    link.readiness = Link::Readiness::Waiting;
  }
  struct ReadyNotice {
    std::shared_ptr<Link> link;
    std::uint64_t round;
    bool fired = false;
    ~ReadyNotice() {
      if (!fired) {
        link->set_readiness(round, Link::Readiness::Dropped);
      }
    }
  };
  auto notice = std::make_shared<ReadyNotice>(link_, round);
  const std::uint64_t ready_listener =
      app.once(kRendererReadyEvent, [notice = std::move(notice)](const json&) {
        LOG_INFO(kLogTarget, "Formula renderer ready signal received");
        notice->fired = true;
        notice->link->set_readiness(notice->round, Link::Readiness::Ready);
      });

  if (auto created = app.create_window(renderer_window(link.options.page)); !created) {
    app.unlisten(ready_listener);
    return std::unexpected(fmt::format("Failed to create renderer window: {}", created.error()));
  }
  if (const auto shown = app.window_instance(kRendererLabel)) {
    link.use_window(shown->id);
  } else {
    link.stop(kRendererClosed);
  }
  place_window(app);
  LOG_INFO(kLogTarget, "Hidden formula renderer window created");

  Link::Readiness readiness = Link::Readiness::Waiting;
  std::optional<std::string> reason;
  {
    std::unique_lock lock(link.mutex);
    link.changed.wait_for(lock, link.options.ready_timeout, [&] {
      return link.readiness != Link::Readiness::Waiting || link.stopped.has_value();
    });
    readiness = link.readiness;
    reason = link.stopped;
  }
  if (readiness == Link::Readiness::Ready) {
    LOG_INFO(kLogTarget, "Formula renderer ready");
    return {};
  }
  if (readiness == Link::Readiness::Dropped) {
    return std::unexpected(std::string("Ready signal sender dropped"));
  }
  app.unlisten(ready_listener);
  if (reason) {
    return std::unexpected(*reason);
  }
  // The window stays: a later batch uses it as it is.
  return std::unexpected(std::string("Formula renderer initialization timeout"));
}

namespace {

FormulaRenderOutcome render_one(FormulaRendererService::Link& link,
                                const FormulaToRender& formula) {
  const FormulaRenderRequest request{infrastructure::new_uuid_v4(), formula.latex,
                                     formula.is_block};
  LOG_DEBUG(kLogTarget, "Rendering formula (request_id: {})", request.request_id.substr(0, 8));

  std::promise<Answer> sender;
  std::future<Answer> answer = sender.get_future();
  if (auto reason = link.insert(request.request_id, std::move(sender))) {
    return std::unexpected(std::move(*reason));
  }

  // The shell's payload type keeps keys sorted; the page reads them by name.
  if (auto emitted = link.app->emit(kRenderFormulaEvent, json(request.to_json())); !emitted) {
    // Nothing will ever answer; the entry stays, as an answer could not be told from a late one.
    return std::unexpected(fmt::format("Failed to emit render-formula event: {}", emitted.error()));
  }
  if (answer.wait_for(link.options.render_timeout) != std::future_status::ready) {
    (void)link.take(request.request_id);
    return std::unexpected(std::string("Formula rendering timeout (60s exceeded)"));
  }
  Answer result;
  try {
    result = answer.get();
  } catch (const std::future_error&) {
    (void)link.take(request.request_id);
    return std::unexpected(std::string("Result receiver dropped"));
  }
  if (!result) {
    return std::unexpected(std::move(result.error()));
  }
  if (!result->success) {
    return std::unexpected(result->error.value_or("Unknown error"));
  }
  if (!result->base64 || !result->width || !result->height) {
    return std::unexpected(std::string("Formula render result lacks its image or size"));
  }
  return RenderedFormula{std::move(*result->base64), *result->width, *result->height};
}

// One batch's formulas and outcomes, owned by the call and by every runner it started.
struct BatchRun {
  BatchRun(std::shared_ptr<FormulaRendererService::Link> renderer,
           std::vector<FormulaToRender> to_render)
      : link(std::move(renderer)), formulas(std::move(to_render)), outcomes(formulas.size()) {}

  // Takes the formulas in list order until none is left.
  void work() {
    const std::size_t total = formulas.size();
    for (std::size_t i = next++; i < total; i = next++) {
      FormulaRenderOutcome outcome;
      try {
        outcome = render_one(*link, formulas[i]);
      } catch (const std::exception& error) {
        outcome = std::unexpected(fmt::format("Task join error: {}", error.what()));
      } catch (...) {
        outcome = std::unexpected(std::string("Task join error: unknown failure"));
      }
      // Counting and announcing happen together, so the window never sees the count go back.
      const std::lock_guard lock(mutex);
      outcomes[i] = std::move(outcome);
      emit_progress(*link->app, progress_payload("update", ++finished, total));
    }
  }
  void runner_ended() {
    {
      const std::lock_guard lock(mutex);
      ++runners_ended;
    }
    ended.notify_all();
  }
  void wait_for_runners(std::size_t started) {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return runners_ended == started; });
  }

  const std::shared_ptr<FormulaRendererService::Link> link;
  const std::vector<FormulaToRender> formulas;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::optional<FormulaRenderOutcome>> outcomes;
  std::size_t finished = 0;
  std::size_t runners_ended = 0;
};

}  // namespace

std::vector<FormulaRenderOutcome> FormulaRendererService::render_formulas_with_limit(
    const std::vector<FormulaToRender>& formulas, std::size_t limit, std::stop_token cancel) {
  const std::size_t total = formulas.size();
  LOG_INFO(kLogTarget, "Rendering {} formulas with concurrency limit of {}", total, limit);
  // A close scheduled by an earlier batch no longer applies: this batch may use the window.
  ++window_creation_lock().batches_begun;
  // Cancelling answers every open request and every later one at once.
  const std::stop_callback on_cancel(
      cancel, [link = link_] { link->stop(infrastructure::conversion_canceled().detail()); });

  if (auto ready = ensure_renderer_ready(cancel); !ready) {
    LOG_ERROR(kLogTarget, "Failed to ensure renderer ready: {}", ready.error());
    emit_progress(*link_->app, progress_payload("failed", 0, total, ready.error()));
    return std::vector<FormulaRenderOutcome>(total, std::unexpected(ready.error()));
  }

  const auto started = std::chrono::steady_clock::now();
  emit_progress(*link_->app, progress_payload("start", 0, total));

  // The limit is the number of runners, each with at most one request outstanding; runners
  // take the formulas in list order, and outcomes land at their formula's position. A runner
  // that cannot be started leaves its share to the others; when none can, this thread renders.
  auto run = std::make_shared<BatchRun>(link_, formulas);
  const std::size_t runners = std::min(total, std::max<std::size_t>(limit, 1));
  std::size_t running = 0;
  for (; running < runners; ++running) {
    try {
      link_->options.spawn([run] {
        run->work();
        run->runner_ended();
      });
    } catch (const std::exception& error) {
      LOG_WARN(kLogTarget, "Could not start a formula runner: {}", error.what());
      break;
    }
  }
  if (running == 0) {
    run->work();
  }
  run->wait_for_runners(running);

  std::vector<FormulaRenderOutcome> results;
  results.reserve(total);
  std::size_t succeeded = 0;
  {
    const std::lock_guard lock(run->mutex);
    for (auto& outcome : run->outcomes) {
      results.push_back(outcome
                            ? std::move(*outcome)
                            : std::unexpected(std::string("Task join error: task did not run")));
      succeeded += results.back().has_value() ? 1 : 0;
    }
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  LOG_INFO(kLogTarget, "Batch rendering completed: {} succeeded, {} failed", succeeded,
           total - succeeded);
  LOG_INFO(kLogTarget, "Batch render duration: {} (avg {:.3f}s/formula, max {} concurrent)",
           readable_duration(elapsed), total == 0 ? 0.0 : seconds / static_cast<double>(total),
           limit);
  emit_progress(*link_->app, progress_payload("done", total, total));
  schedule_close_window(link_->app, link_->options.close_delay);
  return results;
}

void schedule_close_window(const std::shared_ptr<app::AppHandle>& app,
                           std::chrono::milliseconds delay) {
  const std::uint64_t batches = window_creation_lock().batches_begun.load();
  const auto shown = app->window_instance(kRendererLabel);
  if (!shown) {
    return;
  }
  app->run_after(delay, [app, batches, id = shown->id] {
    if (window_creation_lock().batches_begun.load() != batches) {
      return;  // a later batch is using the window and closes it when it ends
    }
    const auto now = app->window_instance(kRendererLabel);
    if (!now || now->id != id) {
      return;
    }
    // The window is not closable by the user, so it is destroyed rather than asked to close.
    (void)app->destroy_window(kRendererLabel);
    LOG_INFO(kLogTarget, "Formula renderer window closed after render completion");
  });
}

FormulaBatchRenderer formula_batch_renderer(std::shared_ptr<app::AppHandle> app,
                                            RendererOptions options) {
  return
      [app = std::move(app), options = std::move(options)](
          const std::vector<FormulaToRender>& formulas, std::size_t limit, std::stop_token cancel) {
        FormulaRendererService service(app, options);
        return service.render_formulas_with_limit(formulas, limit, cancel);
      };
}

}  // namespace tessarine::services::formula_renderer_service
