// Admits one PDF conversion at a time and carries the running conversion's cancellation token
// and the id of the job the managed road reserved. Shared through std::shared_ptr for the life
// of the process; every operation is safe from any thread and holds the lock only briefly.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tessarine::infrastructure::concurrency {

inline constexpr std::string_view kConversionAlreadyRunning = "A PDF conversion is already running";
inline constexpr std::string_view kConversionStateUnavailable = "Conversion state is unavailable";

class ConcurrencyController;

// Held by the admitting command until it returns; its end makes the controller idle again
// (without cancelling the token). Move-only.
class ConversionGuard {
 public:
  ConversionGuard(ConversionGuard&& other) noexcept = default;
  ConversionGuard& operator=(ConversionGuard&& other) noexcept;
  ConversionGuard(const ConversionGuard&) = delete;
  ConversionGuard& operator=(const ConversionGuard&) = delete;
  ~ConversionGuard();

  // The conversion's cancellation token; the same token the controller's cancel() stops.
  const std::stop_source& token() const noexcept { return token_; }
  std::stop_token stop_token() const noexcept { return token_.get_token(); }

 private:
  friend class ConcurrencyController;
  ConversionGuard(std::shared_ptr<ConcurrencyController> controller, std::stop_source token)
      : controller_(std::move(controller)), token_(std::move(token)) {}
  void release() noexcept;

  std::shared_ptr<ConcurrencyController> controller_;
  std::stop_source token_;
};

class ConcurrencyController : public std::enable_shared_from_this<ConcurrencyController> {
 public:
  // A new, idle controller.
  static std::shared_ptr<ConcurrencyController> create();

  ConcurrencyController(const ConcurrencyController&) = delete;
  ConcurrencyController& operator=(const ConcurrencyController&) = delete;

  // Admits a conversion, or answers kConversionAlreadyRunning / kConversionStateUnavailable.
  std::expected<ConversionGuard, std::string> begin();
  // Cancels the active conversion's token (it stays active until its guard ends) and answers
  // its job id; nothing when idle; kConversionStateUnavailable when the state is broken.
  std::expected<std::optional<std::string>, std::string> cancel();
  // The active conversion's managed job id; nothing when idle, unset or broken.
  std::optional<std::string> job_id() const;
  // Records the managed job id of the active conversion; ignored when idle or broken.
  void set_job(std::string job_id);

 private:
  friend class ConversionGuard;
  friend struct ConcurrencyControllerTestAccess;

  struct ActiveConversion {
    std::optional<std::string> job_id;
    std::stop_source cancel_token;
  };

  // Holds the lock; when an exception unwinds through it the state is marked broken for
  // good, since the record may have been left half-updated.
  class StateLock {
   public:
    explicit StateLock(const ConcurrencyController& controller);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

   private:
    const ConcurrencyController& controller_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_on_entry_;
  };

  ConcurrencyController() = default;
  void end_conversion() noexcept;

  mutable std::mutex mutex_;
  mutable bool broken_ = false;            // guarded by mutex_
  std::optional<ActiveConversion> state_;  // guarded by mutex_
};

}  // namespace tessarine::infrastructure::concurrency
