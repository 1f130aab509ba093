/*
 * Draws a one-line byte-count progress display on standard error when that is a terminal, starting
 * at 4 MiB, redrawn at most every 250 ms. The destructor ends the line.
 */
#include "cli/transfer_progress.h"

#include <unistd.h>

#include <cstdio>

#include "base/strings.h"

namespace kelvra::cli {
namespace {

constexpr uint64_t kShowFrom = 4u << 20;
constexpr std::chrono::milliseconds kInterval{250};

}  // namespace

std::string FormatByteCount(uint64_t bytes) {
  if (bytes < 1024) return StrFormat("%llu B", static_cast<unsigned long long>(bytes));
  // Each unit applies below 1024 of itself: 1023 gives "1023 B" and 3,355,443 gives "3.2 MiB".
  if (bytes < (1u << 20)) return StrFormat("%.1f KiB", static_cast<double>(bytes) / 1024);
  if (bytes < (1u << 30)) return StrFormat("%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return StrFormat("%.1f GiB", static_cast<double>(bytes) / (1 << 30));
}

TransferProgress::TransferProgress(std::string label) : label_(std::move(label)), enabled_(isatty(2) == 1) {}

TransferProgress::~TransferProgress() {
  if (shown_) std::fputc('\n', stderr);
}

void TransferProgress::Update(uint64_t done, uint64_t total) {
  if (!enabled_ || done < kShowFrom) return;
  const auto now = std::chrono::steady_clock::now();
  // A redraw within 250 ms of the last is skipped unless done equals total, so the closing update
  // is still drawn.
  if (shown_ && now - last_ < kInterval && done != total) return;
  last_ = now;
  shown_ = true;
  if (total > 0) {
    // The carriage return rewrites the same line, and the trailing blanks cover a few characters
    // left by a longer earlier line. 5 MiB of 10 MiB prints "5.0 MiB of 10.0 MiB (50%)".
    std::fprintf(stderr, "\r%s: %s of %s (%d%%)  ", label_.c_str(), FormatByteCount(done).c_str(),
                 FormatByteCount(total).c_str(), static_cast<int>(done * 100 / total));
  } else {
    std::fprintf(stderr, "\r%s: %s  ", label_.c_str(), FormatByteCount(done).c_str());
  }
  std::fflush(stderr);
}

}  // namespace kelvra::cli
