/*
 * Checks that a directory can be claimed by one running program at a time, and that a later launch
 * reaches the holder over a local socket. claim_or_hand_over gives a claim, a hand-over or no
 * answer, and the first test arranges a different situation around the directory before each such
 * call. Holders come in two kinds: ServingHolder, which answers, and a forked ChildHolder, which
 * stays silent until it is killed. The last test plays the other side by hand, connecting raw
 * sockets to a claim and calling serve_hand_over once for each peer.
 */
#include "infrastructure/instance_claim.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "support/child_process.hpp"
#include "support/claim_holder.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program. It has to stay outside the namespace, where the
// same name would mean a different variable.
extern char** environ;

namespace tessarine::infrastructure {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ServingHolder;
using testing::take_claim;

enum class Outcome { Claimed, HandedOver, NoAnswer };

// Flattens the variant to an enum that EXPECT_EQ can compare. NoAnswer is whatever remains after
// the two tested alternatives.
Outcome outcome_of(const ClaimOutcome& outcome) {
  if (std::holds_alternative<InstanceClaim>(outcome)) {
    return Outcome::Claimed;
  }
  return std::holds_alternative<HandedOver>(outcome) ? Outcome::HandedOver : Outcome::NoAnswer;
}

// Another process that holds the claim on a directory, and answers nothing, until it is killed.
class ChildHolder {
 public:
  // Returns only once the child has reported through the pipe that it holds the claim, so a test
  // needs no sleep or retry afterwards. Throws if the child could not take it.
  explicit ChildHolder(const fs::path& directory) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // This local keeps the claim alive: the loop below never leaves the scope, so nothing but
      // the death of the process gives it up.
      auto outcome = claim_or_hand_over(directory, 0ms);
      // An error is reported as '0' too, since the check of outcome comes before the access to its
      // value.
      const char held = outcome && std::holds_alternative<InstanceClaim>(*outcome) ? '1' : '0';
      (void)::write(ready[1], &held, 1);
      // pause returns after a handled signal, hence the loop. The child must not fall out of it,
      // or it would go on running the parent's tests.
      for (;;) {
        ::pause();
      }
    }
    ::close(ready[1]);
    // The parent's write end is closed by now, so if the child dies early the read meets end of
    // file instead of blocking, and this '0' stands as the failure.
    char held = '0';
    (void)::read(ready[0], &held, 1);
    ::close(ready[0]);
    if (held != '1') {
      // A constructor that throws gets no destructor call, so the child has to be ended here.
      kill_now();
      throw std::runtime_error("the child did not take the claim");
    }
  }
  // A copy would make two objects kill and wait for the same process.
  ChildHolder(const ChildHolder&) = delete;
  ChildHolder& operator=(const ChildHolder&) = delete;
  ~ChildHolder() {
    // After kill_now the pid is -1, and kill with -1 signals every process the user may reach, so
    // the check must come first.
    if (pid_ > 0) {
      kill_now();
    }
  }

  void kill_now() {
    ::kill(pid_, SIGKILL);
    // kill only sends the signal; the caller may count on the holder being gone only after this
    // wait.
    testing::wait_for_child(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// What is going on around a directory while another launch tries to claim it.
struct Situation {
  // Also tells the test body to check that the holder was asked to bring its window forward.
  std::unique_ptr<ServingHolder> serving;
  std::unique_ptr<ChildHolder> child;
  pid_t spawned = -1;  // a program started by an earlier holder

  Situation() = default;
  Situation(const Situation&) = delete;
  Situation& operator=(const Situation&) = delete;
  // Ends the spawned program, which would otherwise run on after the test. The two holders clean
  // up through their own destructors, after this body.
  ~Situation() {
    if (spawned > 0) {
      ::kill(spawned, SIGKILL);
      testing::wait_for_child(spawned);
    }
  }
};

// A socket file at `path` that nobody listens on any more, as a killed holder leaves it.
void leave_stale_socket(const fs::path& path) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero have to fit in sun_path, so this helper suits short
  // directories only.
  std::strcpy(address.sun_path, path.c_str());
  // bind alone creates the file. Closing the socket does not remove it, and since listen was never
  // called, a later connect is refused.
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
      << std::strerror(errno);
  ::close(socket);
}

struct ClaimCase {
  const char* name;
  // Gets the directory about to be claimed and the temporary root above it; the root lets a case
  // hold a neighbouring directory.
  std::function<void(Situation&, const fs::path& directory, const fs::path& root)> arrange;
  Outcome expected;
};

TEST(InstanceClaimTest, ALaunchClaimsTheDirectoryOnlyWhileNoLiveProgramHoldsIt) {
  const ClaimCase cases[] = {
      {"held by a running program, which answers",
       [](Situation& s, const fs::path& dir, const fs::path&) {
         s.serving = std::make_unique<ServingHolder>(take_claim(dir));
       },
       Outcome::HandedOver},
      {"held by another process that does not answer",
       [](Situation& s, const fs::path& dir, const fs::path&) {
         s.child = std::make_unique<ChildHolder>(dir);
       },
       Outcome::NoAnswer},
      {"its holder was killed",
       [](Situation& s, const fs::path& dir, const fs::path&) {
         s.child = std::make_unique<ChildHolder>(dir);
         // The constructor has already confirmed the claim, so this kills a real holder and not a
         // child still starting up.
         s.child->kill_now();
       },
       Outcome::Claimed},
      {"its holder let it go",
       [](Situation&, const fs::path& dir, const fs::path&) { (void)take_claim(dir); },
       Outcome::Claimed},
      {"a program started by its holder outlives the holder",
       [](Situation& s, const fs::path& dir, const fs::path&) {
         // Held while the program is spawned and released when the lambda returns, with the
         // program still running. A descriptor of the claim that leaked into the program would
         // stay open there.
         auto claim = take_claim(dir);
         // The argument array takes pointers to non-const char, so the strings are arrays and not
         // literals.
         char program[] = "/bin/sleep";
         char seconds[] = "60";
         char* argv[] = {program, seconds, nullptr};
         ASSERT_EQ(::posix_spawn(&s.spawned, program, nullptr, nullptr, argv, environ), 0);
       },
       Outcome::Claimed},
      {"only another directory is held",
       [](Situation& s, const fs::path&, const fs::path& root) {
         s.child = std::make_unique<ChildHolder>(root / "other");
       },
       Outcome::Claimed},
      {"its killed holder left the socket behind",
       [](Situation&, const fs::path& dir, const fs::path&) {
         // Neither the lock file nor the socket can be created before their directory exists.
         fs::create_directories(dir);
         testing::write_text_file(dir / std::string(kInstanceLockName), "");
         leave_stale_socket(dir / std::string(kHandOverSocketName));
       },
       Outcome::Claimed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    const fs::path dir = root / "Halvenor" / "Tessarine";
    // Declared after root and so destroyed before it: the holders and the spawned program end
    // before the temporary directory goes.
    Situation situation;
    c.arrange(situation, dir, root.path());
    // A failed ASSERT inside arrange leaves only that lambda or helper, so the test has to stop
    // itself here.
    if (::testing::Test::HasFatalFailure()) {
      return;
    }

    // A silent holder is an outcome and not an error, so all seven cases must yield a value.
    auto outcome = claim_or_hand_over(dir, 300ms);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(outcome_of(*outcome), c.expected);
    if (situation.serving) {
      EXPECT_EQ(situation.serving->brought_forward(), 1);
    }
    if (auto* claim = std::get_if<InstanceClaim>(&*outcome)) {
      // The new holder answers the next launch on its own socket.
      EXPECT_EQ(claim->hand_over_error(), "");
      // Moves the claim out of the variant; from here on the holder owns it and claim points at a
      // moved-from object.
      ServingHolder holder(std::move(*claim));
      auto later = claim_or_hand_over(dir, 5s);
      ASSERT_TRUE(later.has_value());
      EXPECT_EQ(outcome_of(*later), Outcome::HandedOver);
      EXPECT_EQ(holder.brought_forward(), 1);
    }
  }
}

// A socket address holds 108 bytes; the data directory may be longer.
TEST(InstanceClaimTest, ADirectoryLongerThanASocketAddressIsClaimedAndReached) {
  testing::TempDir root;
  // The directory part below the root is 100 + 1 + 100 + 1 + 9 = 211 characters, past the limit,
  // while each single name stays within the usual 255 bytes.
  const fs::path dir = root / std::string(100, 'd') / std::string(100, 'e') / "Tessarine";
  // Guards the premise: with a shorter path the test would pass without showing anything.
  ASSERT_GT((dir / std::string(kHandOverSocketName)).string().size(),
            sizeof(sockaddr_un::sun_path));

  ServingHolder holder(take_claim(dir));
  auto later = claim_or_hand_over(dir, 5s);
  ASSERT_TRUE(later.has_value()) << later.error().display();
  EXPECT_EQ(outcome_of(*later), Outcome::HandedOver);
  EXPECT_EQ(holder.brought_forward(), 1);
}

TEST(InstanceClaimTest, ADirectoryThatCannotBeMadeFails) {
  testing::TempDir root;
  // A regular file stands where a parent directory is needed, which fails even for a user whom
  // permissions would not stop.
  testing::write_text_file(root / "file", "");
  auto outcome = claim_or_hand_over(root / "file" / "Tessarine", 0ms);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), AppErrorKind::Io);
}

struct PeerCase {
  const char* name;
  std::optional<std::string> message;  // nothing: the peer connects and stays silent
  // Shuts down only the writing side, so the peer can still read an answer.
  bool close_after_sending;
  HandOverServed expected;
};

// A peer that connects to the holder's socket by hand.
TEST(InstanceClaimTest, OnlyTheRequestWithinTheTimeOutBringsTheWindowForward) {
  const std::string request(kHandOverRequest);
  // The cut request is the first 10 characters without the rest. "The request and more" swaps the
  // last character for " now" and a newline, so a check of the beginning alone would wrongly
  // accept it.
  const PeerCase cases[] = {
      {"the request", request, false, HandOverServed::BroughtForward},
      {"the request, then the peer stops writing", request, true, HandOverServed::BroughtForward},
      {"silence", std::nullopt, false, HandOverServed::Refused},
      {"a request cut short", request.substr(0, 10), true, HandOverServed::Refused},
      {"another request", "tessarine: quit\n", false, HandOverServed::Refused},
      {"the request and more", request.substr(0, request.size() - 1) + " now\n", false,
       HandOverServed::Refused},
      {"an endless line", std::string(4096, 'x'), false, HandOverServed::Refused},
  };
  testing::TempDir root;
  const fs::path dir = root / "Tessarine";
  auto claim = take_claim(dir);
  int brought_forward = 0;
  // With no peer connected the call has to return by itself, without waiting for one.
  EXPECT_EQ(claim.serve_hand_over([&] { ++brought_forward; }), HandOverServed::NothingWaiting);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brought_forward = 0;
    const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir / std::string(kHandOverSocketName)).c_str());
    // Connecting succeeds as soon as the listening socket queues the peer, so one thread can play
    // both sides: connect and send first, serve afterwards.
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    if (c.message) {
      // Nobody reads yet, so the whole message must fit in the socket buffer, as even the 4096
      // bytes do. MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that
      // would end the test run.
      ASSERT_EQ(::send(peer, c.message->data(), c.message->size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.message->size()));
    }
    if (c.close_after_sending) {
      ::shutdown(peer, SHUT_WR);
    }

    // In the silent case the peer stays open and sends nothing, so the call has to give up on its
    // own.
    EXPECT_EQ(claim.serve_hand_over([&] { ++brought_forward; }), c.expected);
    const bool served = c.expected == HandOverServed::BroughtForward;
    EXPECT_EQ(brought_forward, served ? 1 : 0);
    char answer[16] = {};
    // An answer must already be here once the serving call has returned. Without MSG_DONTWAIT a
    // refused peer whose connection is still open could block the test; a result of zero or less
    // reads as an empty answer.
    const auto read = ::recv(peer, answer, sizeof(answer), MSG_DONTWAIT);
    EXPECT_EQ(std::string(answer, read > 0 ? static_cast<std::size_t>(read) : 0),
              served ? std::string(kHandOverAnswer) : std::string());
    ::close(peer);
  }
  // Each peer was used up by its one call, so the queue is empty again.
  EXPECT_EQ(claim.serve_hand_over([&] { ++brought_forward; }), HandOverServed::NothingWaiting);
}

}  // namespace
}  // namespace tessarine::infrastructure
