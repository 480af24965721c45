/*
 * Runs a function in a forked child under time and memory limits and brings its text back through
 * a pipe. The parent reads until the child closes its end, then collects the wait status, and
 * hands the text on only after a normal exit with code 0. The same waiting code reaps the child
 * whose id serves as that of an ended process.
 */
#include "support/child_process.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tessarine::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// What the child may map beyond what the test program already has mapped.
constexpr rlim_t kAddressSpaceHeadroom = rlim_t{2} << 30;  // 2 GiB

// The first field of statm is the program's total mapped size in pages. If it cannot be read the
// result is 0, and the cap is then the headroom alone.
rlim_t mapped_bytes() {
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) {
      pages = 0;
    }
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// `write` may take only part of the text, so it is repeated from where it stopped; an error ends
// it silently.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int wait_for_child(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  return status;
}

std::optional<std::string> run_in_bounded_child(const std::function<std::string()>& body,
                                                unsigned seconds) {
  int channel[2];
  if (::pipe(channel) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::close(channel[0]);
    ::alarm(seconds);
    // AddressSanitizer and ThreadSanitizer reserve huge address ranges, which a cap on address
    // space would break.
    if (!kSanitized) {
      const rlim_t limit = mapped_bytes() + kAddressSpaceHeadroom;
      rlimit cap{limit, limit};
      ::setrlimit(RLIMIT_AS, &cap);
    }
    std::string answer;
    // No exception may leave the child, or it would carry on as a second copy of the test program.
    // `_exit` also skips exit handlers and the flushing of output buffers inherited from the
    // parent.
    try {
      answer = body();
    } catch (...) {
      ::_exit(3);
    }
    write_all(channel[1], answer);
    ::_exit(0);
  }
  ::close(channel[1]);
  // The pipe is drained before the wait: a child with more text than the pipe holds would block in
  // `write` and never exit. End of file arrives only because the parent has closed its own write
  // end.
  std::string answer;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  const int status = wait_for_child(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return answer;
}

pid_t ended_process_id() {
  pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::_exit(0);
  }
  // Until it is reaped, the exited child remains a zombie and its id still counts as in use.
  wait_for_child(pid);
  return pid;
}

}  // namespace tessarine::testing
