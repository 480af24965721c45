// A small pool of SQLite connections to one file: at most `max_connections` open, callers that
// find none free wait in order of arrival up to `acquire_timeout`, idle connections are closed
// after `idle_timeout`, connections are replaced after `max_lifetime`, and a connection is
// tested before it is handed out again (a failed test replaces it).
// Thread-safe: acquire from any thread; a Lease gives its connection back when it goes.
// The pool must outlive every Lease. Failures are message texts: the opener's (the database's)
// or the pool's own time-out text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>

#include "storage/sqlite.hpp"

namespace tessarine::storage {

struct PoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{10 * 60'000};
  std::chrono::milliseconds max_lifetime{30 * 60'000};
};

inline constexpr const char* kPoolTimeoutText =
    "pool timed out while waiting for an open connection";

class ConnectionPool {
 public:
  using Opener = std::function<SqlValue<Connection>()>;

  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return entry_.connection; }
    Connection* operator->() { return &entry_.connection; }

   private:
    friend class ConnectionPool;
    struct Entry {
      Connection connection;
      std::chrono::steady_clock::time_point opened_at;
      std::chrono::steady_clock::time_point idle_since;
    };
    Lease(ConnectionPool* pool, Entry entry) : pool_(pool), entry_(std::move(entry)) {}
    ConnectionPool* pool_;
    Entry entry_;
  };

  ConnectionPool(Opener opener, PoolOptions options);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Waits (in order of arrival) for a free connection or a free slot to open one.
  std::expected<Lease, std::string> acquire();

  // For diagnostics and tests.
  std::size_t open_count() const;
  std::size_t idle_count() const;
  std::size_t waiting_count() const;

 private:
  using Entry = Lease::Entry;
  void give_back(Entry entry);
  // Closes idle connections past their idle time or lifetime; caller holds the mutex.
  void sweep_idle_locked(std::chrono::steady_clock::time_point now);
  bool expired(const Entry& entry, std::chrono::steady_clock::time_point now) const;

  Opener opener_;
  PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> idle_;           // most recently returned at the back
  std::deque<std::uint64_t> queue_;  // tickets of waiting callers, oldest first
  std::uint64_t next_ticket_ = 0;
  std::size_t open_ = 0;  // idle + leased + being opened
};

}  // namespace tessarine::storage
