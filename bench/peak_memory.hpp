// Peak resident memory for the benchmarks: reset before a measured step, read after it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

namespace tessarine::bench {

// Starts a new peak: the kernel sets the high-water mark back to the current resident size.
inline void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// This process's peak resident memory since the last reset, in MiB.
inline double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stod(line.substr(6)) / 1024.0;
    }
  }
  return 0;
}

// A peer tool's run: its exit status, wall time and peak resident memory.
struct PeerRun {
  int status = -1;
  double seconds = 0;
  double peak_mib = 0;  // 0 when it could not be measured
};

// Runs a shell command under GNU time, which reads the peer's own peak (a child of this
// process would report the memory of the fork it started as).
inline PeerRun run_peer(const std::string& command) {
  char pattern[] = "/tmp/tessarine-bench-peak-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd >= 0) {
    close(fd);
  }
  const std::string timed =
      "/usr/bin/time -f %M -o '" + std::string(pattern) + "' sh -c \"" + command + "\"";
  PeerRun run;
  const auto start = std::chrono::steady_clock::now();
  run.status = std::system(timed.c_str());
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream report(pattern);
  std::string kib;
  while (std::getline(report, kib)) {  // the last line holds the figure
    try {
      run.peak_mib = std::stod(kib) / 1024.0;
    } catch (const std::exception&) {
    }
  }
  std::remove(pattern);
  return run;
}

}  // namespace tessarine::bench
