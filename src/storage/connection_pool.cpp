/*
 * Lends out database connections under one mutex. acquire queues a ticket, waits until that ticket
 * is at the front and an idle connection or a free slot exists, then returns a Lease whose
 * destructor calls give_back. The slot is claimed in open_ before the lock is dropped, so slow
 * testing and opening block nobody and cannot exceed the limit. Changes wake all waiters, since
 * only the front ticket may act.
 */
#include "storage/connection_pool.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tessarine::storage {

using Clock = std::chrono::steady_clock;

// The source is left with a null pool, so its destructor returns nothing and the connection goes
// back once.
ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), entry_(std::move(other.entry_)) {}

ConnectionPool::Lease::~Lease() {
  if (pool_ != nullptr) {
    pool_->give_back(std::move(entry_));
  }
}

ConnectionPool::ConnectionPool(Opener opener, PoolOptions options)
    : opener_(std::move(opener)), options_(options) {}

bool ConnectionPool::expired(const Entry& entry, Clock::time_point now) const {
  return now - entry.idle_since >= options_.idle_timeout ||
         now - entry.opened_at >= options_.max_lifetime;
}

void ConnectionPool::sweep_idle_locked(Clock::time_point now) {
  const auto before = idle_.size();
  std::erase_if(idle_, [&](const Entry& entry) { return expired(entry, now); });
  // With 5 open and 2 of 3 idle ones expired, open_ drops to 3 and two slots become free.
  open_ -= before - idle_.size();
}

std::expected<ConnectionPool::Lease, std::string> ConnectionPool::acquire() {
  const auto deadline = Clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);

  while (true) {
    const bool my_turn = queue_.front() == ticket;
    if (my_turn) {
      sweep_idle_locked(Clock::now());
    }
    if (my_turn && (!idle_.empty() || open_ < options_.max_connections)) {
      queue_.pop_front();
      // The next caller in line may be servable too (another idle connection or free slot).
      changed_.notify_all();
      std::optional<Entry> reused;
      if (!idle_.empty()) {
        // Taking the latest return lets the others age towards idle_timeout.
        reused.emplace(std::move(idle_.back()));
        idle_.pop_back();
      } else {
        ++open_;
      }
      lock.unlock();

      if (reused) {
        // A connection that fails its test is replaced by a fresh one in the same slot.
        if (reused->connection.execute_script("SELECT 1;")) {
          return Lease(this, std::move(*reused));
        }
        reused.reset();
      }
      auto opened = opener_();
      if (!opened) {
        std::lock_guard relock(mutex_);
        // Frees the slot claimed above, or inherited from the connection that failed its test.
        --open_;
        changed_.notify_all();
        return std::unexpected(opened.error());
      }
      const auto now = Clock::now();
      return Lease(this, Entry{std::move(*opened), now, now});
    }
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
        Clock::now() >= deadline) {
      // An abandoned ticket at the front would block every later caller.
      queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
      changed_.notify_all();
      return std::unexpected(std::string(kPoolTimeoutText));
    }
  }
}

void ConnectionPool::give_back(Entry entry) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  // Idle time starts now, so only the lifetime can have run out.
  if (now - entry.opened_at >= options_.max_lifetime) {
    --open_;  // the connection closes when `entry` goes
  } else {
    entry.idle_since = now;
    idle_.push_back(std::move(entry));
  }
  changed_.notify_all();
}

std::size_t ConnectionPool::open_count() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::size_t ConnectionPool::waiting_count() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace tessarine::storage
