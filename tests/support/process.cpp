/*
 * Forks, redirects the child's output streams to temporary files, executes the program and waits
 * for it to end. Everything the child needs is prepared before the fork, and the parent reads the
 * files only after the child has ended. A failed pipe or fork throws, while a failure in the child
 * shows up as exit status 127.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tessarine::testing {

ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::filesystem::path& working_directory, StandardOutput output) {
  // Has to outlive the reads at the end, since the captured files lie in it.
  TempDir capture;
  const std::string out_path = (capture / "out").string();
  const std::string err_path = (capture / "err").string();

  std::vector<std::string> argv_storage{program.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_storage, so it must not change from here until execve. The list
  // ends with a null pointer, as execve requires.
  for (auto& arg : argv_storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = environment;
  std::vector<char*> envp;
  for (auto& entry : env_storage) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  int closed_pipe[2] = {-1, -1};
  if (output == StandardOutput::ClosedPipe) {
    // Close-on-exec drops the original descriptor in the program; the copy dup2 makes as
    // descriptor 1 lacks the flag and stays open.
    if (::pipe2(closed_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    ::close(closed_pipe[0]);  // no reader: every write meets a broken pipe
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec. An ignored signal would stay ignored
    // in the program, so the test runner's dispositions are not passed on.
    ::signal(SIGPIPE, SIG_DFL);
    int out = output == StandardOutput::ClosedPipe
                  ? closed_pipe[1]
                  : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // After the chdir, a relative program path is resolved against working_directory, and execve
    // does not search PATH. _exit skips the exit handlers and buffered output inherited from the
    // test runner.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(working_directory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (output == StandardOutput::ClosedPipe) {
    ::close(closed_pipe[1]);
  }
  const int status = wait_for_child(pid);
  ProcessResult result;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  // With a closed pipe no output file was created, so out stays empty.
  if (output == StandardOutput::Captured) {
    result.out = read_text_file(out_path);
  }
  result.err = read_text_file(err_path);
  return result;
}

}  // namespace tessarine::testing
