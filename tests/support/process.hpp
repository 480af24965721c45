// Runs a program to completion with a given environment and working directory, capturing its
// standard output and standard error (through files, so large outputs cannot dead-lock).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessarine::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when the process ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Where the program's standard output goes: a file read back into `out`, or a pipe whose
// reading end is already closed (as with `program | head -c 10` once head has exited).
enum class StandardOutput { Captured, ClosedPipe };

// `environment` entries are "NAME=value"; nothing else of the caller's environment is passed.
// The program starts with every signal at its default action.
ProcessResult run_process(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const std::filesystem::path& working_directory,
                          StandardOutput output = StandardOutput::Captured);

}  // namespace tessarine::testing
