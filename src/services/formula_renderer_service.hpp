// The back end's side of the formula renderer window: opens the window (label
// "formula-renderer") when it is missing and waits for its page to announce itself, sends one
// `render-formula` event per formula, matches each `formula-rendered` answer to its request by
// id, reports `formula-progress` to every window and closes the window 2 seconds after a batch.
//
// Ownership and threads: one service per batch; it shares its pending requests with the
// listeners it registers on the application (results, and the end of its window or of the
// window's page) and with the runners of its batch, and removes the listeners when dropped.
// When its window goes or the conversion is cancelled, every request still open and every
// later one fails at once. All calls block (they wait for the page): call them from a worker,
// never from the main thread. A batch never fails as a whole: every failure is the outcome of
// its formula.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "services/formula_render_batch.hpp"
#include "services/request_support.hpp"

namespace tessarine::services::formula_renderer_service {

inline constexpr const char* kRendererLabel = "formula-renderer";
inline constexpr const char* kRendererPage = "formula-renderer.html";
inline constexpr const char* kRenderFormulaEvent = "render-formula";
inline constexpr const char* kFormulaRenderedEvent = "formula-rendered";
inline constexpr const char* kRendererReadyEvent = "formula-renderer-ready";
inline constexpr const char* kFormulaProgressEvent = "formula-progress";
// The outcome of every open and later request once the window's page has ended, or the window
// has been closed under the batch.
inline constexpr const char* kRendererStopped = "Formula renderer stopped";
inline constexpr const char* kRendererClosed = "Formula renderer window closed";

// The payload of `render-formula`.
struct FormulaRenderRequest {
  std::string request_id;  // a fresh UUID v4
  std::string latex;       // without its dollar delimiters
  bool is_block = false;

  nlohmann::ordered_json to_json() const;
};

// The payload of `formula-rendered`.
struct FormulaRenderResult {
  std::string request_id;
  bool success = false;
  std::optional<std::string> base64;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> error;

  // An object, or its JSON text. Nothing when a required key is missing, a value has the
  // wrong type or a key is repeated.
  static std::optional<FormulaRenderResult> read(const nlohmann::json& payload);
};

// The payload of `formula-progress` (keys in alphabetical order).
nlohmann::json progress_payload(std::string_view state, std::size_t current, std::size_t total,
                                const std::optional<std::string>& error = std::nullopt);

struct RendererOptions {
  // The embedded page the window shows.
  std::string page = kRendererPage;
  std::chrono::milliseconds ready_timeout{10'000};
  std::chrono::milliseconds render_timeout{60'000};
  std::chrono::milliseconds close_delay{2'000};
  // Where the per-formula runners run; the shared task pool when empty.
  BackgroundSpawner spawn;
};

class FormulaRendererService {
 public:
  explicit FormulaRendererService(std::shared_ptr<app::AppHandle> app,
                                  RendererOptions options = {});
  ~FormulaRendererService();
  FormulaRendererService(const FormulaRendererService&) = delete;
  FormulaRendererService& operator=(const FormulaRendererService&) = delete;

  // Makes sure the renderer window exists and, when this call created it, that its page has
  // announced itself. A window whose page has ended is replaced. Errors: "Failed to create
  // renderer window: {}", "Ready signal sender dropped", "Formula renderer initialization
  // timeout", kRendererStopped, kRendererClosed, "Conversion canceled".
  std::expected<void, std::string> ensure_renderer_ready(std::stop_token cancel = {});

  // One outcome per formula, in input order, with at most `limit` requests outstanding.
  std::vector<FormulaRenderOutcome> render_formulas_with_limit(
      const std::vector<FormulaToRender>& formulas, std::size_t limit, std::stop_token cancel = {});

  struct Link;

 private:
  std::shared_ptr<Link> link_;
  std::uint64_t result_listener_ = 0;
  std::uint64_t window_listener_ = 0;
};

// Closes the renderer window after `delay`, if the window shown now is still there then and
// no batch has begun in the meantime (a batch begun within the delay keeps the window);
// returns at once.
void schedule_close_window(const std::shared_ptr<app::AppHandle>& app,
                           std::chrono::milliseconds delay = std::chrono::seconds(2));

// What conversion step 2 takes: each batch gets a service of its own.
FormulaBatchRenderer formula_batch_renderer(std::shared_ptr<app::AppHandle> app,
                                            RendererOptions options = {});

}  // namespace tessarine::services::formula_renderer_service
