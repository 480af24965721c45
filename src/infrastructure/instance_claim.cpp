/*
 * Lets one process per directory hold a claim, and lets later launches ask that holder to come
 * forward instead. claim_or_hand_over tries a kernel lock on a file in the directory; the winner
 * gets an InstanceClaim listening on a Unix socket beside it, while a loser connects there, sends
 * a fixed request and waits for a fixed answer. The holder must call serve_hand_over repeatedly,
 * as each call handles at most one waiting launch. Lock and socket are separate on purpose: the
 * lock alone decides ownership, so a failure to listen does not cost the claim.
 */
#include "infrastructure/instance_claim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace tessarine::infrastructure {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Pause between rounds, giving a holder that has the lock but is not listening yet time to open
// its socket.
constexpr std::chrono::milliseconds kRetryPause{50};
constexpr int kBacklog = 8;

std::string errno_text() {
  return std::strerror(errno);
}

// The socket's address through the opened directory: a few dozen bytes, whatever the length of
// the directory's own path.
sockaddr_un socket_address(int directory) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // With the directory open as descriptor 5 the path starts "/proc/self/fd/5/". It is resolved
  // within the calling process, so the descriptor must stay open through bind or connect, and the
  // socket name must fit in sun_path with its ending NUL.
  const std::string path = fmt::format("/proc/self/fd/{}/{}", directory, kHandOverSocketName);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The kernel supplies these credentials, so the peer cannot choose them; a failed lookup counts as
// another user.
bool peer_is_this_user(int socket) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == ::geteuid();
}

bool send_text(int socket, std::string_view text) {
  // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would by default
  // end the process. A partial send counts as failure and is not continued.
  const auto sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(text.size());
}

// What the peer sends until a line ends, it closes, `deadline` passes, or more than `limit`
// bytes arrived (one byte past the limit is kept, so an overlong message never equals a line).
std::string read_line(int socket, std::size_t limit, Clock::time_point deadline) {
  std::string text;
  char buffer[64];
  while (text.size() <= limit && text.find('\n') == std::string::npos) {
    // Rounding up keeps the last fraction usable: 0.4 ms left becomes 1, where rounding down would
    // give 0 and end the wait early. It is computed anew each round, so interruptions do not
    // extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      break;
    }
    pollfd ready{socket, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) {
      continue;
    }
    if (polled <= 0) {
      break;
    }
    // With a limit of 10 the first read asks for at most 11 bytes, and after 10 have arrived for 1
    // more. The loop condition keeps this at 1 or above.
    const std::size_t wanted = std::min(sizeof(buffer), limit + 1 - text.size());
    const auto count = ::recv(socket, buffer, wanted, 0);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (count <= 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return text;
}

// One request to the holder: false when it is not listening (yet, or any more), is of another
// user, or gives no answer before `deadline`.
bool ask_holder(int directory, Clock::time_point deadline) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    return false;
  }
  const sockaddr_un address = socket_address(directory);
  // A Unix socket whose queue is full makes this fail at once rather than wait; the caller then
  // tries again after its pause.
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  return peer_is_this_user(socket.get()) && send_text(socket.get(), kHandOverRequest) &&
         read_line(socket.get(), kHandOverAnswer.size(), deadline) == kHandOverAnswer;
}

}  // namespace

// The lock belongs to the open lock file, so it lasts until that descriptor is closed; holding it
// here ties it to the claim.
InstanceClaim::InstanceClaim(UniqueFd directory, UniqueFd lock)
    : directory_(std::move(directory)), lock_(std::move(lock)) {}

void InstanceClaim::listen_for_hand_over() {
  // Nobody else can be listening while this process holds the lock: whatever socket is there
  // was left by an earlier holder.
  const std::string name(kHandOverSocketName);
  // bind refuses a name that already exists, even when nobody listens on it. A missing file is the
  // normal case for a first launch.
  if (::unlinkat(directory_.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    hand_over_error_ = fmt::format("Cannot replace {}: {}", name, errno_text());
    return;
  }
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    hand_over_error_ = fmt::format("Cannot make a socket: {}", errno_text());
    return;
  }
  const sockaddr_un address = socket_address(directory_.get());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket.get(), kBacklog) != 0) {
    hand_over_error_ = fmt::format("Cannot listen on {}: {}", name, errno_text());
    return;
  }
  // Stored only once listening works; after a failure serve_hand_over finds no socket and reports
  // NothingWaiting, with the reason left in hand_over_error_.
  socket_ = std::move(socket);
}

HandOverServed InstanceClaim::serve_hand_over(const std::function<void()>& bring_forward) {
  if (socket_.get() < 0) {
    return HandOverServed::NothingWaiting;
  }
  UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (peer.get() < 0) {
    // The listening socket does not block, so an empty queue lands here, as does a launch that
    // left before being accepted.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return HandOverServed::NothingWaiting;
    }
    hand_over_error_ = fmt::format("Cannot accept on {}: {}", kHandOverSocketName, errno_text());
    return HandOverServed::Failed;
  }
  // Reading can hold up the caller for as long as kRequestTimeout if the peer connects but stays
  // silent.
  if (!peer_is_this_user(peer.get()) ||
      read_line(peer.get(), kHandOverRequest.size(), Clock::now() + kRequestTimeout) !=
          kHandOverRequest) {
    return HandOverServed::Refused;
  }
  // Runs before the answer goes out, so a launch that receives the answer knows the call has
  // already returned.
  bring_forward();
  // A launch that gave up waiting has gone; the window came forward all the same.
  (void)send_text(peer.get(), kHandOverAnswer);
  return HandOverServed::BroughtForward;
}

Result<ClaimOutcome> claim_or_hand_over(const fs::path& directory,
                                        std::chrono::milliseconds patience) {
  const auto deadline = Clock::now() + patience;
  std::error_code created;
  fs::create_directories(directory, created);
  if (created) {
    return fail(AppError::io(
        fmt::format("Cannot create directory {}: {}", directory.string(), created.message())));
  }
  UniqueFd opened(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) {
    return fail(AppError::io(
        fmt::format("Cannot open directory {}: {}", directory.string(), errno_text())));
  }
  const std::string lock_name(kInstanceLockName);
  // The file may remain from an earlier run, since the lock and not its existence marks a holder.
  // O_CLOEXEC matters here: a program started by this process would otherwise inherit the
  // descriptor and keep the lock after this process ends.
  UniqueFd lock(::openat(opened.get(), lock_name.c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
  if (lock.get() < 0) {
    return fail(AppError::io(
        fmt::format("Cannot open {}: {}", (directory / lock_name).string(), errno_text())));
  }
  for (;;) {
    // Tried afresh in each round, so a launch that is waiting takes over if the holder exits
    // meanwhile.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      InstanceClaim claim(std::move(opened), std::move(lock));
      claim.listen_for_hand_over();
      return ClaimOutcome(std::move(claim));
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      return fail(AppError::io(
          fmt::format("Cannot lock {}: {}", (directory / lock_name).string(), errno_text())));
    }
    if (ask_holder(opened.get(), deadline)) {
      return ClaimOutcome(HandedOver{});
    }
    const auto now = Clock::now();
    // Checked after the attempts, so even a patience of 0 tries the lock once before giving
    // NoAnswer.
    if (now >= deadline) {
      return ClaimOutcome(NoAnswer{});
    }
    // Never sleeps past the deadline: with 20 ms left it waits 20, not 50, and then makes one last
    // round.
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - now));
  }
}

}  // namespace tessarine::infrastructure
