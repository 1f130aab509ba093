#pragma once
// Progress of a long upload or download on standard error, for people at a
// terminal: one line rewritten in place at most a few times a second, and
// only once the transfer has passed a few MiB. Nothing when standard error
// is not a terminal (logs of CI jobs stay clean).

#include <chrono>
#include <cstdint>
#include <string>

namespace kelvra::cli {

class TransferProgress {
 public:
  // `label` starts the line ("import telemetry.jsonl").
  explicit TransferProgress(std::string label);
  ~TransferProgress();  // ends the line if one was shown

  // `done` bytes so far of `total` (0 when unknown).
  void Update(uint64_t done, uint64_t total);

 private:
  std::string label_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// "512 B", "3.2 MiB", "1.1 GiB".
std::string FormatByteCount(uint64_t bytes);

}  // namespace kelvra::cli
