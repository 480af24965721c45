// The history list's view of the preview store: session summaries and recovery checkpoints.
#pragma once

#include "main/pdf_history.hpp"

namespace tessarine::app {

// Reads the preview sessions root on every call; nothing is cached.
PreviewSessionSources preview_store_sessions();

}  // namespace tessarine::app
