// The back end's side of the formula renderer window: opens the window (label
// "formula-renderer") when it is missing and waits for its page to announce itself, sends one
// `render-formula` event per formula, matches each `formula-rendered` answer to its request by
// id, reports `formula-progress` to every window and closes the window 2 seconds after a batch.
//
// Ownership and threads: one service per batch; it shares its pending-request map with the
// result listener it registers on the application, and removes that listener when dropped.
// All calls block (they wait for the page): call them from a worker, never from the main
// thread. A batch never fails as a whole: every failure is the outcome of its formula.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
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
  // announced itself. Errors: "Failed to create renderer window: {}", "Ready signal sender
  // dropped", "Formula renderer initialization timeout".
  std::expected<void, std::string> ensure_renderer_ready();

  // One outcome per formula, in input order, with at most `limit` requests outstanding.
  std::vector<FormulaRenderOutcome> render_formulas_with_limit(
      const std::vector<FormulaToRender>& formulas, std::size_t limit);

  struct PendingRequests;

 private:
  FormulaRenderOutcome render_one(const FormulaToRender& formula);

  std::shared_ptr<app::AppHandle> app_;
  RendererOptions options_;
  std::shared_ptr<PendingRequests> pending_;
  std::uint64_t result_listener_ = 0;
};

// Closes the renderer window after `delay`, if it still exists then; returns at once.
void schedule_close_window(const std::shared_ptr<app::AppHandle>& app,
                           std::chrono::milliseconds delay = std::chrono::seconds(2));

// What conversion step 2 takes: each batch gets a service of its own.
FormulaBatchRenderer formula_batch_renderer(std::shared_ptr<app::AppHandle> app,
                                            RendererOptions options = {});

}  // namespace tessarine::services::formula_renderer_service
