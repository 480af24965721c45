/*
 * Runs setup_hook against a fake shell handle three times, in an order that matters: no directory
 * leaves nothing stored, the first directory named is kept, and a later one does not replace it.
 */
#include "main/setup_hook.hpp"

#include <gtest/gtest.h>

#include "pdf/pdfium_runtime.hpp"
#include "support/fake_app_handle.hpp"

namespace tessarine::app {
namespace {

// One test: the stored directory is process-wide and set once.
TEST(SetupHook, StoresTheFirstResourceDirectoryTheShellNames) {
  using pdf::bundled_resource_dir;
  testing::FakeAppHandle app;

  setup_hook(app);
  EXPECT_FALSE(bundled_resource_dir().has_value());

  app.set_resource_dir("/opt/tessarine");
  setup_hook(app);
  EXPECT_EQ(bundled_resource_dir(), std::filesystem::path("/opt/tessarine"));

  app.set_resource_dir("/elsewhere");
  setup_hook(app);
  EXPECT_EQ(bundled_resource_dir(), std::filesystem::path("/opt/tessarine"));
}

}  // namespace
}  // namespace tessarine::app
