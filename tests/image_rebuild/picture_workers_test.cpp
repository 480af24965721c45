#include "image_rebuild/picture_workers.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

namespace {

// How many more threads may start before starting one fails with EAGAIN, as when the system
// runs out of threads; negative: no limit.
std::atomic<int> thread_starts_left{-1};

}  // namespace

// Stands in for the C library's pthread_create in this test program, so that a thread start
// can be made to fail.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  int left = thread_starts_left.load();
  while (left > 0 && !thread_starts_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) {
    return EAGAIN;
  }
  return real(thread, attributes, start, argument);
}

namespace tessarine::image_rebuild {
namespace {

TEST(PictureWorkersTest, RunsWorkAndGivesTheBitmapBack) {
  PictureWorkers workers(2, 1);
  pdf::RenderedBitmap& bitmap = workers.acquire();
  bitmap.bgra.assign(8, 0);
  auto done = workers.submit<std::size_t>(
      bitmap,
      [](const pdf::RenderedBitmap& rendered, PictureBuffers&) { return rendered.bgra.size(); });
  EXPECT_EQ(done.get(), 8u);
  // The only bitmap is free again, whitened for the next render.
  pdf::RenderedBitmap& again = workers.acquire();
  EXPECT_EQ(&again, &bitmap);
  EXPECT_EQ(again.white_bytes, 8u);
}

// A worker thread that cannot be started must reach the caller as an error; the threads
// already started must stop rather than keep the failed constructor waiting for ever.
TEST(PictureWorkersTest, AThreadThatCannotStartFailsTheConstruction) {
  EXPECT_EXIT(
      {
        alarm(30);  // a hang ends the child with SIGALRM instead of stalling the suite
        thread_starts_left = 1;
        try {
          PictureWorkers workers(3, 1);
        } catch (const std::system_error&) {
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessarine::image_rebuild
