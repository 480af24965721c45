// The elastic task pool: a task either runs or is refused with nothing left queued.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <system_error>

#include "infrastructure/task_pool.hpp"

namespace tessarine::infrastructure {
namespace {

// While it lives, no new thread can be started: every thread would need a stack larger than
// any address space.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 62);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t saved_;
};

TEST(TaskPool, ATaskWhoseWorkerCannotStartIsRefusedAndNeverRuns) {
  TaskPool pool;
  std::atomic<bool> refused_ran{false};
  {
    const NoNewThreads no_threads;
    EXPECT_THROW(pool.spawn([&refused_ran] { refused_ran = true; }), std::system_error);
  }
  // The pool still works, and the refused task is not among what it runs.
  std::promise<void> ran;
  pool.spawn([&ran] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(refused_ran.load());
}

}  // namespace
}  // namespace tessarine::infrastructure
