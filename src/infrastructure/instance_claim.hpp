// One running program per data directory. The program that holds the claim owns the directory:
// an exclusive flock on `instance.lock` inside it, held through an open file description for the
// life of the process, so the kernel lets it go however the process ends (a killed program never
// blocks the next start). Beside it the holder listens on the Unix socket `instance.sock` for the
// one request a later launch makes: bring your window forward.
//
// The socket is reached through the opened directory (/proc/self/fd/N/instance.sock), so a data
// directory longer than a socket address can hold works as well. Only the holder (re)creates the
// socket, so one that a killed holder left behind is replaced by the next holder. Both ends check
// that the peer runs as the same user before they act; the request carries nothing but itself
// and is read with a bound and a time-out (kRequestTimeout), so a peer that connects and stays
// silent holds the holder up for no longer than that.
//
// A launch that finds the claim held touches no file: it only opens the directory and the
// existing lock file and connects to the socket.
//
// Every descriptor is close-on-exec: a restart that replaces the process image lets the claim go,
// and the new image takes it again. Blocking system calls; one claim serves one thread at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "infrastructure/contained_files.hpp"
#include "infrastructure/error.hpp"

namespace tessarine::infrastructure {

inline constexpr std::string_view kInstanceLockName = "instance.lock";
inline constexpr std::string_view kHandOverSocketName = "instance.sock";
// The one request a later launch sends, and the holder's answer once it has carried it out.
inline constexpr std::string_view kHandOverRequest = "tessarine: bring the window forward\n";
inline constexpr std::string_view kHandOverAnswer = "ok\n";
// How long the holder waits for the request of a peer that has connected.
inline constexpr std::chrono::milliseconds kRequestTimeout{500};

enum class HandOverServed {
  NothingWaiting,  // no connection was waiting
  Refused,         // a peer of another user, or no valid request within the time-out
  BroughtForward,  // the request was carried out and answered
  Failed,          // the listening socket no longer accepts (hand_over_error() says why)
};

// The holder answered: it brings its window forward, and this launch has nothing more to do.
struct HandedOver {};
// Another process holds the claim and did not answer within the patience given.
struct NoAnswer {};

class InstanceClaim {
 public:
  InstanceClaim(InstanceClaim&&) noexcept = default;
  InstanceClaim& operator=(InstanceClaim&&) noexcept = default;
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;
  ~InstanceClaim() = default;  // closing the lock file lets the claim go

  // The non-blocking listening socket to watch for readability; -1 when the hand-over could not
  // be set up, which hand_over_error() then explains. The claim holds either way.
  int hand_over_socket() const { return socket_.get(); }
  const std::string& hand_over_error() const { return hand_over_error_; }

  // Serves one waiting connection: when the peer is of this user and sends the request within
  // kRequestTimeout, runs `bring_forward` and answers it. Never waits for a connection.
  HandOverServed serve_hand_over(const std::function<void()>& bring_forward);

 private:
  friend Result<std::variant<InstanceClaim, HandedOver, NoAnswer>> claim_or_hand_over(
      const std::filesystem::path& directory, std::chrono::milliseconds patience);
  InstanceClaim(UniqueFd directory, UniqueFd lock);
  void listen_for_hand_over();

  UniqueFd directory_;
  UniqueFd lock_;
  UniqueFd socket_;
  std::string hand_over_error_;
};

using ClaimOutcome = std::variant<InstanceClaim, HandedOver, NoAnswer>;

// Takes the claim on `directory` (creating the directory and its lock file when missing), or,
// while another process holds it, asks that one to bring its window forward. Both are tried again
// until `patience` has passed, so a holder that is still starting, or just ending, is waited for.
// Fails (Io) only when the directory or the lock file cannot be opened or locked for another
// reason than a holder.
Result<ClaimOutcome> claim_or_hand_over(const std::filesystem::path& directory,
                                        std::chrono::milliseconds patience);

}  // namespace tessarine::infrastructure
