/*
 * Reads one-shot answers from files named by environment variables: a take finds the file, reads
 * it whole, deletes it and only then parses it.
 */
#include "automation_answers.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "infrastructure/logging.hpp"

namespace tessarine::shell {

namespace {

std::optional<nlohmann::json> take_answer(const char* variable_name) {
  const char* variable = std::getenv(variable_name);
  if (variable == nullptr || *variable == '\0')
    return std::nullopt;
  const std::filesystem::path file(variable);
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // A failed removal is not an error: the text already read is still used.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // With exceptions off, bad JSON gives a discarded value, which takes the same path as a valid
  // array or an empty file.
  auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object()) {
    LOG_WARN("tessarine::shell", "Ignored an automation answer that is not a JSON object");
    return std::nullopt;
  }
  return answer;
}

}  // namespace

std::optional<nlohmann::json> take_dialog_answer() {
  return take_answer(kDialogAnswerVariable);
}

std::optional<nlohmann::json> take_window_answer() {
  return take_answer(kWindowAnswerVariable);
}

}  // namespace tessarine::shell
