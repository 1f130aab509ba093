#include "audit/newer_file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace kelvra::audit {
namespace {

// Batches waiting for a thread. Beyond them the walk stats its own batch,
// so at most this many directories (plus the walk's own path) stay open.
constexpr size_t kMaxQueuedBatches = 32;

// The first files are stat'ed by the caller alone: a small workspace, or a
// change among the first files, is answered sooner than a thread starts.
constexpr size_t kCallerOnlyNames = 2000;

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

DirHandle::~DirHandle() { closedir(dir_); }

NewerFileCheck::NewerFileCheck(timespec than) : than_(than) {}

NewerFileCheck::~NewerFileCheck() { StopHelper(); }

void NewerFileCheck::Add(std::shared_ptr<const DirHandle> dir, std::vector<std::string> names) {
  if (names.empty() || found()) return;
  Batch batch{std::move(dir), std::move(names)};
  if (caller_checked_ < kCallerOnlyNames) {
    caller_checked_ += batch.names.size();
    Check(batch);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (!helper_.joinable()) helper_ = std::thread(&NewerFileCheck::HelperLoop, this);
    if (queue_.size() < kMaxQueuedBatches) {
      queue_.push_back(std::move(batch));
      wake_.notify_one();
      return;
    }
  }
  Check(batch);
}

bool NewerFileCheck::found() const { return found_.load(std::memory_order_relaxed); }

bool NewerFileCheck::Finish() {
  Batch batch;
  while (TakeBatch(batch)) Check(batch);
  StopHelper();  // waits for the batch the helper is on
  return found();
}

void NewerFileCheck::Check(const Batch& batch) {
  for (const std::string& name : batch.names) {
    if (found()) return;
    struct stat st;
    if (fstatat(batch.dir->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        Later(st.st_mtim, than_)) {
      found_.store(true, std::memory_order_relaxed);
      return;
    }
  }
}

void NewerFileCheck::HelperLoop() {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    Check(batch);
  }
}

bool NewerFileCheck::TakeBatch(Batch& out) {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void NewerFileCheck::StopHelper() {
  {
    std::lock_guard lock(mu_);
    finishing_ = true;
    if (found()) queue_.clear();
  }
  wake_.notify_all();
  if (helper_.joinable()) helper_.join();
}

}  // namespace kelvra::audit
