/*
 * Saves both variables, then points them into a new directory; the destructor puts the old values
 * back.
 */
#include "support/fresh_data_home.hpp"

#include <cstdlib>

namespace tessarine::testing {
namespace {

std::optional<std::string> current(const char* name) {
  // Copied into a string, because a later setenv may invalidate the pointer.
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
  // A variable that was set but empty comes back empty, not removed.
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

FreshDataHome::FreshDataHome()
    : old_home_(current("HOME")), old_data_home_(current("XDG_DATA_HOME")) {
  setenv("HOME", root_.path().c_str(), 1);
  setenv("XDG_DATA_HOME", data_dir().c_str(), 1);
}

FreshDataHome::~FreshDataHome() {
  restore("HOME", old_home_);
  restore("XDG_DATA_HOME", old_data_home_);
}

}  // namespace tessarine::testing
