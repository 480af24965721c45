/*
 * The tests drive a controller that lets one conversion run at a time. A successful begin hands
 * out a guard, cancel requests a stop on that guard's token, and set_job and job_id handle an id
 * tied to the active conversion. The guard's lifetime links them: while it lives another begin
 * gets an error value, and its end makes the controller idle again and clears the id. An accessor
 * struct throws under the controller's own lock to reach a broken state, which begin and cancel
 * report with a different error. The threaded tests check that a cancel wakes a waiter and that
 * racing begins admit one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "infrastructure/concurrency.hpp"

namespace tessarine::infrastructure::concurrency {

// Reaches the controller's lock so a test can let an exception escape while it is held.
struct ConcurrencyControllerTestAccess {
  // The lock is a local, so its destructor runs during unwinding, while the exception is still in
  // flight. After that, begin and cancel are expected to report the state as unavailable.
  static void throw_while_locked(ConcurrencyController& controller) {
    ConcurrencyController::StateLock lock(controller);
    throw std::runtime_error("failure while holding the lock");
  }
};

namespace {

// EXPECT_THROW also catches the exception, so the calling test goes on with the controller in its
// broken state.
void break_state(ConcurrencyController& controller) {
  EXPECT_THROW(ConcurrencyControllerTestAccess::throw_while_locked(controller), std::runtime_error);
}

TEST(ConcurrencyControllerTest, AdmitsOneConversionUntilItsGuardEnds) {
  auto controller = ConcurrencyController::create();
  // Declared outside the block because a stop token shares ownership of its stop state. The old
  // state thus outlives its guard, and the final comparison is with a state that still exists.
  std::stop_token first_token;
  {
    auto first = controller->begin();
    ASSERT_TRUE(first.has_value());
    first_token = first->stop_token();
    EXPECT_FALSE(first_token.stop_requested());

    auto second = controller->begin();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "A PDF conversion is already running");
    EXPECT_FALSE(first_token.stop_requested()) << "a refused begin must not touch the active one";
  }
  auto again = controller->begin();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->stop_token().stop_requested());
  EXPECT_NE(again->token().get_token(), first_token) << "each conversion gets a fresh token";
}

TEST(ConcurrencyControllerTest, CancelWhileIdleChangesNothing) {
  auto controller = ConcurrencyController::create();
  // The result has two layers: the outer one says whether the state was usable, the inner one
  // holds the job id if one was recorded. Here the call succeeds with an empty inner value.
  auto cancelled = controller->cancel();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->has_value());
  // A cancel made while idle must not be remembered, or this new conversion would start with its
  // token already stopped.
  auto guard = controller->begin();
  ASSERT_TRUE(guard.has_value());
  EXPECT_FALSE(guard->stop_token().stop_requested());
}

TEST(ConcurrencyControllerTest, CancelStopsTheTokenButKeepsTheConversionActive) {
  auto controller = ConcurrencyController::create();
  auto guard = controller->begin();
  ASSERT_TRUE(guard.has_value());
  auto cancelled = controller->cancel();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->has_value()) << "the direct road records no job";
  EXPECT_TRUE(guard->stop_token().stop_requested());
  // A cancel only asks for a stop. The place is freed by the guard's end, so a new conversion is
  // still refused here.
  EXPECT_EQ(controller->begin().error(), "A PDF conversion is already running");
}

TEST(ConcurrencyControllerTest, JobIdFollowsTheStateTable) {
  auto controller = ConcurrencyController::create();
  // This id must be dropped, not kept for later: job_id is still empty once a conversion has
  // begun.
  controller->set_job("ignored while idle");
  std::stop_token token;
  {
    auto guard = controller->begin();
    ASSERT_TRUE(guard.has_value());
    token = guard->stop_token();
    EXPECT_EQ(controller->job_id(), std::nullopt);
    controller->set_job("J1");
    // The last id wins: after J1 and then J2, both job_id and cancel give J2, and cancel reports
    // the id without clearing it.
    controller->set_job("J2");
    EXPECT_EQ(controller->job_id(), "J2");
    auto cancelled = controller->cancel();
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(*cancelled, "J2");
    EXPECT_EQ(controller->job_id(), "J2");
  }
  EXPECT_EQ(controller->job_id(), std::nullopt);
  EXPECT_TRUE(token.stop_requested()) << "a cancelled token stays cancelled";

  auto guard = controller->begin();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(controller->job_id(), std::nullopt);
}

TEST(ConcurrencyControllerTest, TheGuardsEndDoesNotCancel) {
  auto controller = ConcurrencyController::create();
  // The token outlives the guard, so a stop requested by the guard's destructor would still show
  // after the block.
  std::stop_token token;
  {
    auto guard = controller->begin();
    ASSERT_TRUE(guard.has_value());
    token = guard->stop_token();
  }
  EXPECT_FALSE(token.stop_requested());
}

TEST(ConcurrencyControllerTest, ACancelBeforeTheWaitEndsTheWaitAtOnce) {
  auto controller = ConcurrencyController::create();
  auto guard = controller->begin();
  ASSERT_TRUE(guard.has_value());
  ASSERT_TRUE(controller->cancel().has_value());

  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is false each time, so only the stop request can end this wait. As it was made
  // beforehand, wait returns without blocking and gives the predicate's value, false.
  bool ready = wake.wait(lock, guard->stop_token(), [] { return false; });
  EXPECT_FALSE(ready);
}

TEST(ConcurrencyControllerTest, CancelFromAnotherThreadWakesTheWaiter) {
  auto controller = ConcurrencyController::create();
  auto guard = controller->begin();
  ASSERT_TRUE(guard.has_value());
  // The cancel may come before or during the wait, and both orders must end it. Being declared
  // after the controller and the guard, the thread is joined before either is destroyed.
  std::jthread canceller([&] { (void)controller->cancel(); });

  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait(lock, guard->stop_token(), [] { return false; });
  EXPECT_TRUE(guard->stop_token().stop_requested());
}

TEST(ConcurrencyControllerTest, MovingAGuardKeepsExactlyOneConversionActive) {
  auto controller = ConcurrencyController::create();
  // An optional outside the block lets the guard outlive the scope in which begin returned it.
  std::optional<ConversionGuard> moved;
  {
    auto first = controller->begin();
    ASSERT_TRUE(first.has_value());
    moved.emplace(std::move(*first));
  }  // the moved-from guard ends nothing
  EXPECT_EQ(controller->begin().error(), "A PDF conversion is already running");

  auto other = ConcurrencyController::create();
  auto other_guard = other->begin();
  ASSERT_TRUE(other_guard.has_value());
  *moved = std::move(*other_guard);  // assigning over a live guard ends its conversion
  // The guard from this begin is a temporary that ends with the statement. The other controller
  // stays busy, because its guard now lives in moved.
  EXPECT_TRUE(controller->begin().has_value());
  EXPECT_EQ(other->begin().error(), "A PDF conversion is already running");
}

TEST(ConcurrencyControllerTest, TheGuardKeepsTheControllerAlive) {
  auto controller = ConcurrencyController::create();
  std::weak_ptr<ConcurrencyController> weak = controller;
  {
    auto guard = controller->begin();
    ASSERT_TRUE(guard.has_value());
    // This drops the test's own reference, so until the block ends the guard is what keeps the
    // controller alive.
    controller.reset();
    EXPECT_FALSE(weak.expired());
  }
  EXPECT_TRUE(weak.expired());
}

TEST(ConcurrencyControllerTest, ABrokenStateRefusesForGood) {
  auto controller = ConcurrencyController::create();
  std::optional<ConversionGuard> guard;
  {
    auto admitted = controller->begin();
    ASSERT_TRUE(admitted.has_value());
    guard.emplace(std::move(*admitted));
  }
  controller->set_job("J1");
  break_state(*controller);

  EXPECT_EQ(controller->begin().error(), "Conversion state is unavailable");
  EXPECT_EQ(controller->cancel().error(), "Conversion state is unavailable");
  // The refused cancel leaves the token untouched, even though a conversion was active when the
  // state broke.
  EXPECT_FALSE(guard->stop_token().stop_requested());
  EXPECT_EQ(controller->job_id(), std::nullopt);
  controller->set_job("J2");  // does nothing, never fails
  guard.reset();              // leaves the broken state as it is
  EXPECT_EQ(controller->begin().error(), "Conversion state is unavailable");
  EXPECT_EQ(controller->job_id(), std::nullopt);
}

TEST(ConcurrencyControllerTest, ABrokenIdleStateRefusesToo) {
  auto controller = ConcurrencyController::create();
  // Here the state breaks with no conversion active, so the refusal does not depend on a live
  // guard.
  break_state(*controller);
  EXPECT_EQ(controller->begin().error(), "Conversion state is unavailable");
  EXPECT_EQ(controller->cancel().error(), "Conversion state is unavailable");
}

TEST(ConcurrencyControllerTest, ExactlyOneOfManyConcurrentBeginsWins) {
  constexpr int kThreads = 32;
  auto controller = ConcurrencyController::create();
  for (int round = 0; round < 20; ++round) {
    std::latch start(kThreads);
    std::atomic<int> admitted = 0;
    std::atomic<int> refused = 0;
    // The guards outlive the threads: if the winner's guard ended inside its thread, a late begin
    // could be admitted as well. Each thread writes only the element at its own index, so the
    // vector needs no lock.
    std::vector<std::optional<ConversionGuard>> guards(kThreads);
    {
      // Leaving this block joins the threads, so the counters and guards are final when read: 1
      // admitted and 31 refused out of 32. A begin failing with another error would count in
      // neither.
      std::vector<std::jthread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          auto result = controller->begin();
          if (result) {
            ++admitted;
            guards[i].emplace(std::move(*result));
          } else if (result.error() == "A PDF conversion is already running") {
            ++refused;
          }
        });
      }
    }
    ASSERT_EQ(admitted.load(), 1) << "round " << round;
    ASSERT_EQ(refused.load(), kThreads - 1);
    guards.clear();  // the winner's guard ends: the next round starts idle
  }
}

}  // namespace
}  // namespace tessarine::infrastructure::concurrency
