/*
 * One background thread per process pulls (directory, store) jobs from a set, opens each store on
 * its own connection and runs indexChangedRecords. lock_ guards the queue, the stop flag and the
 * connection being indexed, which lets stop() interrupt a run. A job that fails on store I/O or
 * during indexing gets up to three attempts in all, with one-second pauses between them. The
 * thread starts on the first schedule and is stopped when the static instance is destroyed.
 */
#include "indexer.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "norbrtl64/norbrtl.h"
#include "record_data.h"
#include "store_file.h"
#include "store_paths.h"

namespace norbrtl {

namespace {

class Indexer {
public:
  ~Indexer() { stop(); }

  void schedule(const std::string& dir, const std::string& store) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    // After a fork the thread belongs to the parent: the child starts its own.
    if (thread_ == nullptr || owner_ != getpid()) {
      owner_ = getpid();
      thread_ = new std::thread([this] { run(); });
    }
    // Store names are lowercased, so a request for the same store in any case is merged with one
    // already waiting. The set then runs jobs in sorted order, not arrival order.
    pending_.emplace(dir, lowerAscii(store));
    wake_.notify_one();
  }

private:
  using Job = std::pair<std::string, std::string>;
  static constexpr int kAttempts = 3;

  void run() {
    std::unique_lock<std::mutex> held(lock_);
    while (!stopping_) {
      if (pending_.empty()) {
        wake_.wait(held);
        continue;
      }
      Job job = *pending_.begin();
      pending_.erase(pending_.begin());
      held.unlock();
      bool retry = false;
      // The loop runs again only while indexOnce fails with retry set. For example, three busy
      // failures in a row drop the job after waits of 1s and 1s.
      for (int attempt = 1; attempt <= kAttempts && indexOnce(job, retry) == false && retry; ++attempt) {
        // Another writer held the store too long; try again a little later.
        std::unique_lock<std::mutex> pause(lock_);
        // True means stop() was called during the pause, so the job is abandoned.
        if (wake_.wait_for(pause, std::chrono::seconds(1), [this] { return stopping_; })) break;
      }
      held.lock();
    }
  }

  // True when the store was indexed; retry tells whether a failure may pass.
  bool indexOnce(const Job& job, bool& retry) {
    retry = false;
    Connection db;
    Design design;
    std::string created;
    int status = openStoreFile(job.first, job.second, db, design, created);
    if (status != VYK_OK) {
      retry = status == VYK_ERR_STORE_IO;
      return false;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) return false;
      // Published under the lock so that stop() can interrupt this connection.
      current_ = db.get();
    }
    bool ok = indexChangedRecords(db, design);
    std::lock_guard<std::mutex> guard(lock_);
    current_ = nullptr;
    retry = !ok && !stopping_;
    return ok;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
      // Interrupting makes the running pass fail, and retry stays false because stopping_ is set.
      if (current_ != nullptr) sqlite3_interrupt(current_);
    }
    wake_.notify_all();
    // Only the process that started the thread joins it. In a forked child the pointer is simply
    // dropped.
    if (thread_ != nullptr && owner_ == getpid()) {
      thread_->join();
      delete thread_;
    }
    thread_ = nullptr;
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::set<Job> pending_;
  std::thread* thread_ = nullptr;
  pid_t owner_ = 0;
  sqlite3* current_ = nullptr;
  bool stopping_ = false;
};

Indexer& indexer() {
  static Indexer instance;
  return instance;
}

}  // namespace

void scheduleIndexing(const std::string& dir, const std::string& store) {
  indexer().schedule(dir, store);
}

}  // namespace norbrtl
