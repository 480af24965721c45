// Every test process runs with XDG_DATA_HOME and HOME pointing at a fresh temporary
// directory, so no test reads or writes the developer's own files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

int main(int argc, char** argv) {
  static tessarine::testing::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / ".local" / "share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  unsetenv("XDG_DOWNLOAD_DIR");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
