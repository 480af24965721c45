/*
 * Adapts the preview store to the two callbacks the history join asks for: one reduces session
 * summaries to the three fields it uses, the other passes the checkpoint question straight
 * through.
 */
#include "main/preview_history_sources.hpp"

#include "pdf/preview/history_sessions.hpp"

namespace tessarine::app {

PreviewSessionSources preview_store_sessions() {
  return {
      []() -> infrastructure::Result<std::vector<PreviewSessionLink>> {
        auto summaries = pdf::preview::list_history_preview_sessions();
        if (!summaries) {
          // The store's error is handed on, so the caller can tell a failed read from an empty
          // list.
          return infrastructure::fail(std::move(summaries.error()));
        }
        std::vector<PreviewSessionLink> links;
        links.reserve(summaries->size());
        for (auto& summary : *summaries) {
          links.push_back({std::move(summary.session_id), std::move(summary.history_id),
                           std::move(summary.title)});
        }
        return links;
      },
      [](std::string_view history_id) {
        return pdf::preview::has_history_recovery_checkpoint(history_id);
      },
  };
}

}  // namespace tessarine::app
