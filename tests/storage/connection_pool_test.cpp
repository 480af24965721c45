// The connection pool under concurrent use: the connection limit, first-come first-served
// waiting, the acquire time-out, replacement of old, idle or broken connections.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/connection_pool.hpp"
#include "support/database_fixture.hpp"

namespace tessarine::storage {
namespace {

using namespace std::chrono_literals;
using testing::DatabaseFixture;
using testing::TempDir;

// Supplies the function the pool calls to open a connection and counts the calls, so a test can
// tell reuse from a new connection. That function captures this object's address, so the tests
// declare the counter before the pool, which makes it outlive the pool.
class CountingOpener {
 public:
  explicit CountingOpener(std::filesystem::path path) : path_(std::move(path)) {}
  ConnectionPool::Opener opener() {
    return [this] {
      // Counted before the open is tried, so a failed open would count as well. The counter is
      // atomic because several threads may open at once.
      ++opened;
      return Connection::open(path_, kBusyTimeoutMs);
    };
  }
  std::atomic<int> opened{0};

 private:
  std::filesystem::path path_;
};

// Spins until at least this many threads are queued in the pool. It has no time limit, so call it
// only when that many are sure to wait.
void wait_for_waiters(const ConnectionPool& pool, std::size_t count) {
  while (pool.waiting_count() < count) {
    std::this_thread::yield();
  }
}

TEST(ConnectionPool, ConcurrentOperationsAllSucceedWithinTheLimit) {
  DatabaseFixture f;
  constexpr int kThreads = 16;
  constexpr int kRowsEach = 2;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  // Takes the result of any operation, notes its error text under the lock and returns whether it
  // succeeded, which lets the caller skip the update when no id came back.
  auto check = [&](const auto& result) {
    if (!result) {
      std::lock_guard lock(failures_mutex);
      failures.push_back(result.error().display());
    }
    return result.has_value();
  };
  // Mostly reads, as the interface does; a few writes interleave with them.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRowsEach; ++i) {
        auto id = f.db().add_conversion_history("T" + std::to_string(t), "pdf", {}, {}, {},
                                                "processing", {});
        if (check(id)) {
          check(f.db().update_conversion_history(*id, "success", {}, {}, {}));
        }
        // Ten rounds of two reads follow the two writes, so each row costs 20 reads.
        for (int r = 0; r < 10; ++r) {
          check(f.db().get_conversion_history(5));
          check(f.db().get_conversion_statistics());
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // Comparing with an empty list, rather than asking whether it is empty, makes a failing test
  // print the error texts.
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(f.scalar_int("SELECT count(*) FROM conversion_history WHERE status = 'success'"),
            kThreads * kRowsEach);
  // The 16 threads have to share at most 10 connections, and none may still be queued once they
  // are joined.
  EXPECT_LE(f.db().pool().open_count(), 10u);
  EXPECT_EQ(f.db().pool().waiting_count(), 0u);
}

TEST(ConnectionPool, NeverHandsOutMoreThanTheLimit) {
  TempDir dir;
  CountingOpener counter(dir.path() / "pool.db");
  ConnectionPool pool(counter.opener(), PoolOptions{.max_connections = 3});
  std::atomic<int> in_use{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto lease = pool.acquire();
        ASSERT_TRUE(lease) << lease.error();
        const int now = ++in_use;
        int seen = most.load();
        // Raises the recorded maximum without a lock. A failed exchange loads the current value
        // into seen, so the loop goes on only while this thread's number is still larger: with now
        // 3 and seen 2, if another thread stores 3 first, seen becomes 3 and the loop ends.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        // Lowered while the lease is still held. After its release the next holder could be
        // counted together with this one, and the maximum could pass 3 without any fault in the
        // pool.
        --in_use;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_LE(most.load(), 3);
  // The 12 threads acquire 600 times in total, so this also proves that connections are reused.
  EXPECT_LE(counter.opened.load(), 3);
  EXPECT_EQ(pool.open_count(), pool.idle_count());
}

TEST(ConnectionPool, WaitersAreServedInOrderOfArrival) {
  TempDir dir;
  CountingOpener counter(dir.path() / "pool.db");
  ConnectionPool pool(counter.opener(), PoolOptions{.max_connections = 1});
  std::optional<ConnectionPool::Lease> held;
  // The optional lets the lease be given back at a chosen moment, by reset, once the whole queue
  // has formed.
  held.emplace(*pool.acquire());

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  constexpr int kWaiters = 5;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&, w] {
      auto lease = pool.acquire();
      ASSERT_TRUE(lease) << lease.error();
      // The lease is declared before this lock and so is released after it. The next waiter cannot
      // get the connection until this one's number is recorded.
      std::lock_guard lock(order_mutex);
      order.push_back(w);
    });
    // Starts the next thread only after this one is queued; otherwise the scheduler would decide
    // the order of arrival.
    wait_for_waiters(pool, static_cast<std::size_t>(w + 1));
  }
  held.reset();
  for (auto& thread : waiters)
    thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(counter.opened.load(), 1);
}

TEST(ConnectionPool, WaitingPastTheTimeoutFailsWithThePoolsText) {
  TempDir dir;
  CountingOpener counter(dir.path() / "pool.db");
  ConnectionPool pool(counter.opener(), PoolOptions{.max_connections = 1, .acquire_timeout = 20ms});
  {
    auto held = pool.acquire();
    ASSERT_TRUE(held);
    auto refused = pool.acquire();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kPoolTimeoutText);
    // A waiter that gave up must leave the queue, or a returned connection could be handed to
    // nobody.
    EXPECT_EQ(pool.waiting_count(), 0u);
  }
  EXPECT_TRUE(pool.acquire());
}

TEST(ConnectionPool, TimeoutReachesTheOperationsPrefix) {
  DatabaseFixture f(PoolOptions{.max_connections = 1, .acquire_timeout = 20ms});
  auto held = f.db().pool().acquire();
  ASSERT_TRUE(held);
  // The operation needs a connection from the same pool, whose single one is held above, so the
  // pool's text comes back behind the operation's own prefix.
  auto refused = f.db().get_conversion_statistics();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            std::string("Internal Error: Database query failed: ") + kPoolTimeoutText);
}

TEST(ConnectionPool, ReusesIdleConnectionsAndReplacesExpiredOnes) {
  TempDir dir;
  struct Case {
    const char* name;
    PoolOptions options;
    // 1 means the first connection served all three rounds, 3 that each round had to open its own.
    int opened_after_three;
  };
  // With a limit of 0ms a returned connection has already expired at the next acquire, so the
  // replacement shows without any sleeping.
  for (const Case& c : {Case{"defaults", PoolOptions{}, 1},
                        Case{"no lifetime", PoolOptions{.max_lifetime = 0ms}, 3},
                        Case{"no idle time", PoolOptions{.idle_timeout = 0ms}, 3}}) {
    CountingOpener counter(dir.path() / "pool.db");
    ConnectionPool pool(counter.opener(), c.options);
    for (int i = 0; i < 3; ++i) {
      auto lease = pool.acquire();
      ASSERT_TRUE(lease) << lease.error();
      ASSERT_TRUE((*lease)->execute_script("SELECT 1;"));
    }
    EXPECT_EQ(counter.opened.load(), c.opened_after_three) << c.name;
    // An expired connection has to be closed and not left open beside its replacement.
    EXPECT_LE(pool.open_count(), 1u) << c.name;
  }
}

TEST(ConnectionPool, BrokenConnectionIsReplacedBeforeItIsHandedOut) {
  TempDir dir;
  CountingOpener counter(dir.path() / "pool.db");
  ConnectionPool pool(counter.opener(), PoolOptions{.max_connections = 1});
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease);
    // Every later statement on this connection is interrupted.
    sqlite3_progress_handler((*lease)->raw(), 1, [](void*) { return 1; }, nullptr);
  }
  auto lease = pool.acquire();
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_TRUE((*lease)->execute_script("SELECT 1;"));
  // The second open is the replacement. The limit is 1, so the broken connection must have given
  // up its slot first.
  EXPECT_EQ(counter.opened.load(), 2);
  EXPECT_EQ(pool.open_count(), 1u);
}

TEST(ConnectionPool, FailedOpenGivesItsSlotBack) {
  TempDir dir;
  std::atomic<int> attempts{0};
  ConnectionPool pool(
      [&]() -> SqlValue<Connection> {
        // The old value is compared, so just the first attempt fails.
        if (attempts++ == 0) {
          return std::unexpected(std::string("unable to open database file"));
        }
        return Connection::open(dir.path() / "pool.db", kBusyTimeoutMs);
      },
      PoolOptions{.max_connections = 1, .acquire_timeout = 1s});
  auto first = pool.acquire();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "unable to open database file");
  // If the failed open had kept the only slot, this call would wait out its second and fail with
  // the time-out text.
  auto second = pool.acquire();
  EXPECT_TRUE(second) << second.error();
}

}  // namespace
}  // namespace tessarine::storage
