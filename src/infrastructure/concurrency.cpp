/*
 * Keeps the running conversion's record in state_: begin() fills it and hands out a guard, and the
 * guard's end clears it through end_conversion() so that the next begin() can succeed. Record and
 * guard hold copies of one stop source, which share their stop state, so cancel() reaches the
 * guard's token. Once broken_ is set, begin() and cancel() answer an error.
 */
#include "infrastructure/concurrency.hpp"

#include <exception>
#include <utility>

namespace tessarine::infrastructure::concurrency {

ConcurrencyController::StateLock::StateLock(const ConcurrencyController& controller)
    : controller_(controller),
      lock_(controller.mutex_),
      exceptions_on_entry_(std::uncaught_exceptions()) {}

ConcurrencyController::StateLock::~StateLock() {
  // A count of 0 on entry and 1 here means an exception is leaving this scope; 1 and 1 is a
  // destructor running during an older unwinding. The mutex is still held, since lock_ is
  // destroyed after this body.
  if (std::uncaught_exceptions() > exceptions_on_entry_) {
    controller_.broken_ = true;
  }
}

std::shared_ptr<ConcurrencyController> ConcurrencyController::create() {
  return std::shared_ptr<ConcurrencyController>(new ConcurrencyController());
}

std::expected<ConversionGuard, std::string> ConcurrencyController::begin() {
  std::stop_source token;
  {
    StateLock lock(*this);
    if (broken_) {
      return std::unexpected(std::string(kConversionStateUnavailable));
    }
    if (state_) {
      return std::unexpected(std::string(kConversionAlreadyRunning));
    }
    state_.emplace(ActiveConversion{std::nullopt, token});
  }
  return ConversionGuard(shared_from_this(), std::move(token));
}

std::expected<std::optional<std::string>, std::string> ConcurrencyController::cancel() {
  StateLock lock(*this);
  if (broken_) {
    return std::unexpected(std::string(kConversionStateUnavailable));
  }
  if (!state_) {
    return std::nullopt;
  }
  // Registered stop callbacks run here, on this thread and under the mutex, so a callback must not
  // call back into this controller.
  state_->cancel_token.request_stop();
  return state_->job_id;
}

std::optional<std::string> ConcurrencyController::job_id() const {
  StateLock lock(*this);
  if (broken_ || !state_) {
    return std::nullopt;
  }
  return state_->job_id;
}

void ConcurrencyController::set_job(std::string job_id) {
  StateLock lock(*this);
  if (broken_ || !state_) {
    return;
  }
  state_->job_id = std::move(job_id);
}

void ConcurrencyController::end_conversion() noexcept {
  std::lock_guard lock(mutex_);
  if (!broken_) {
    state_.reset();
  }
}

ConversionGuard& ConversionGuard::operator=(ConversionGuard&& other) noexcept {
  // Without this test, self-assignment would end the guard's own conversion.
  if (this != &other) {
    release();
    controller_ = std::move(other.controller_);
    token_ = std::move(other.token_);
  }
  return *this;
}

ConversionGuard::~ConversionGuard() {
  release();
}

void ConversionGuard::release() noexcept {
  // A moved-from guard has no controller and ends nothing.
  if (auto controller = std::exchange(controller_, nullptr)) {
    controller->end_conversion();
  }
}

}  // namespace tessarine::infrastructure::concurrency
