#pragma once
// Whether any of a set of files was modified after a given time, asked of
// the file system by two threads. A stat costs a few microseconds of system
// call here, so a walk of tens of thousands of files spends most of its time
// on them; the walk hands the names it reaches to this check, one batch per
// directory, and keeps walking while the batches are stat'ed.
//
// The answer depends only on the set of names given, never on the order in
// which the threads reach them. Symbolic links are not followed: a name that
// is a link, or anything but a regular file, never counts as modified.

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvra::audit {

// An open directory, closed when its last batch is done.
class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  ~DirHandle();
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* dir() const { return dir_; }
  int fd() const { return dirfd(dir_); }

 private:
  DIR* dir_;
};

class NewerFileCheck {
 public:
  explicit NewerFileCheck(timespec than);
  ~NewerFileCheck();  // waits for the helper thread
  NewerFileCheck(const NewerFileCheck&) = delete;
  NewerFileCheck& operator=(const NewerFileCheck&) = delete;

  // Queues the names (relative to `dir`) to be stat'ed. The first batches,
  // and any batch while enough wait already, the caller stats itself; the
  // latter also bounds the directories held open.
  void Add(std::shared_ptr<const DirHandle> dir, std::vector<std::string> names);

  // True once a modified file was seen: the walk may stop.
  bool found() const;

  // Stats whatever is still queued (with the helper) and answers whether any
  // file of any batch was modified after the time.
  bool Finish();

 private:
  struct Batch {
    std::shared_ptr<const DirHandle> dir;
    std::vector<std::string> names;
  };

  void Check(const Batch& batch);
  void HelperLoop();
  // Takes the oldest queued batch; false when none is queued.
  bool TakeBatch(Batch& out);
  void StopHelper();

  const timespec than_;
  size_t caller_checked_ = 0;  // names the caller stat'ed before any thread started
  std::atomic<bool> found_{false};
  std::mutex mu_;
  std::condition_variable wake_;  // a batch was queued, or finishing_ set
  std::deque<Batch> queue_;
  bool finishing_ = false;
  std::thread helper_;
};

}  // namespace kelvra::audit
