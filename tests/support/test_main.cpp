// Every test process runs with XDG_DATA_HOME and HOME pointing at a fresh temporary
// directory, so no test reads or writes the developer's own files, and without the machine's
// proxy variables, so requests to fakes on 127.0.0.1 never leave through a real proxy.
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
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY", "TESSARINE_MISTRAL_BASE_URL"}) {
    unsetenv(name);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
