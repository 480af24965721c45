// Answers to native dialogs for end-to-end tests, which cannot drive GTK dialogs through
// WebDriver. Only the shell's automation mode asks for them: a test writes the answer of the
// next dialog as JSON into the file named by TESSARINE_AUTOMATION_DIALOG_ANSWER, and the
// dialog facility takes it (reading and removing the file) instead of showing a dialog.
//   open: {"paths": ["/a.pdf"]} (an empty list cancels) or {"error": "text"}
//   ask:  {"yes": true}
// In the same way the file named by TESSARINE_AUTOMATION_WINDOW_ANSWER holds the answer of the
// next window creation: {"error": "text"} makes it fail with that text, as a toolkit failure would.
// Main thread only.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace tessarine::shell {

inline constexpr const char* kDialogAnswerVariable = "TESSARINE_AUTOMATION_DIALOG_ANSWER";
inline constexpr const char* kWindowAnswerVariable = "TESSARINE_AUTOMATION_WINDOW_ANSWER";

// The waiting answer, or none (no variable, no file, or a file that is not a JSON object,
// which is removed so it cannot answer a later dialog by surprise).
std::optional<nlohmann::json> take_dialog_answer();
// The waiting answer of the next window creation, read the same way.
std::optional<nlohmann::json> take_window_answer();

}  // namespace tessarine::shell
