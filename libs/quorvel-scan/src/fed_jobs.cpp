// The assessment jobs run while the worktrees' git states still arrive: the build outputs of a
// worktree are measured and assessed as soon as its status is read, beside the statuses of the
// others.
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "quorvel/core/par.h"
#include "quorvel/scan/jobs.h"

namespace quorvel::scan {

namespace fs = std::filesystem;
namespace par = core::par;

namespace {

// One run of `run_fed_jobs`: a queue the workers take jobs from, filled by whichever idle worker
// waits on the feed, and the slots the results land in.
class FedJobs {
 public:
  FedJobs(const CandidateFeed& feed, std::size_t worktrees, std::vector<Job> others, const JobShared& shared)
      : feed_(feed), shared_(shared), own_slots_(worktrees), others_(others.size()) {
    for (Job& job : others) add(std::move(job));
  }

  std::vector<JobResult> run() {
    // Artifact jobs are still to come, however few the other jobs are.
    const std::size_t count = par::workers();
    std::vector<std::thread> pool;
    pool.reserve(count);
    for (std::size_t w = 0; w < count; ++w) pool.push_back(par::detail::spawn([this] { work(); }));
    for (std::thread& t : pool) t.join();
    if (failure_) std::rethrow_exception(failure_);
    return results();
  }

 private:
  struct Slot {
    Job job;
    std::optional<JobResult> result;
    bool stale = false;  // a worktree earlier in the list took its folder since
  };

  void work() {
    std::unique_lock g(lock_);
    try {
      for (;;) {
        if (!queue_.empty()) {
          const std::size_t slot = queue_.front();
          queue_.pop_front();
          const Job& job = slots_[slot].job;  // a deque's elements stay where they are
          g.unlock();
          JobResult result = run_job(job, shared_);
          g.lock();
          finish(slot, std::move(result));
        } else if (!feed_done_ && !feeding_) {
          take_feed(g);
        } else if (feed_done_) {
          return;
        } else {
          more_.wait(g);
        }
      }
    } catch (...) {
      if (!g.owns_lock()) g.lock();
      if (!failure_) failure_ = std::current_exception();
      // Nothing more is taken: the other workers end with the jobs they hold.
      queue_.clear();
      feed_done_ = true;
      feeding_ = false;
      more_.notify_all();
    }
  }

  // Waits, without the lock, for the next worktree's candidates and queues their jobs.
  void take_feed(std::unique_lock<std::mutex>& g) {
    feeding_ = true;
    g.unlock();
    auto fed = feed_();
    g.lock();
    feeding_ = false;
    if (fed) {
      add_candidates(fed->first, std::move(fed->second));
    } else {
      feed_done_ = true;
      settle();
    }
    more_.notify_all();
  }

  std::size_t add(Job job) {
    slots_.push_back(Slot{std::move(job), std::nullopt, false});
    queue_.push_back(slots_.size() - 1);
    return slots_.size() - 1;
  }

  // A worktree's candidates: each folder goes to the worktree first in the list that names it.
  void add_candidates(std::size_t worktree, std::vector<std::string> paths) {
    if (worktree >= own_slots_.size()) return;
    for (std::string& text : paths) {
      auto [it, fresh] = owners_.try_emplace(text, Owner{worktree, 0});
      if (!fresh) {
        if (it->second.worktree <= worktree) continue;
        slots_[it->second.slot].stale = true;
      }
      it->second = Owner{worktree, add(Job{Job::Artifact{fs::path(std::move(text)), worktree}})};
      own_slots_[worktree].push_back(it->second.slot);
    }
  }

  // A job's result; its item reaches the observer now when the total is known, else once it is.
  void finish(std::size_t slot, JobResult result) {
    slots_[slot].result = std::move(result);
    if (feed_done_) {
      tell(slot);
    } else {
      told_later_.push_back(slot);
    }
  }

  // Every worktree has given its candidates: the total is known and the jobs kept are final.
  void settle() {
    for (const Slot& s : slots_) total_ += s.stale ? 0 : 1;
    for (std::size_t slot : told_later_) tell(slot);
    told_later_.clear();
  }

  void tell(std::size_t slot) {
    const Slot& s = slots_[slot];
    if (s.stale || !shared_.observer || !*shared_.observer) return;
    (*shared_.observer)(ScanEvent{ScanEvent::Item{s.result->entry, ++told_, total_}});
  }

  // The kept results: the artifacts worktree by worktree, then the other jobs in their order.
  std::vector<JobResult> results() {
    std::vector<JobResult> out;
    for (const std::vector<std::size_t>& own : own_slots_) {
      for (std::size_t slot : own) {
        if (!slots_[slot].stale) out.push_back(std::move(*slots_[slot].result));
      }
    }
    for (std::size_t slot = 0; slot < others_; ++slot) out.push_back(std::move(*slots_[slot].result));
    return out;
  }

  struct Owner {
    std::size_t worktree = 0;
    std::size_t slot = 0;
  };

  const CandidateFeed& feed_;
  const JobShared& shared_;
  std::mutex lock_;
  std::condition_variable more_;
  std::deque<Slot> slots_;                           // the other jobs first, then artifacts as they come
  std::deque<std::size_t> queue_;                    // slots waiting for a worker
  std::vector<std::vector<std::size_t>> own_slots_;  // each worktree's artifact slots, in its order
  std::map<std::string, Owner> owners_;              // which worktree each folder's job is for
  const std::size_t others_;
  std::vector<std::size_t> told_later_;  // slots ended before the total was known
  std::size_t total_ = 0;
  std::size_t told_ = 0;
  bool feeding_ = false;    // a worker waits on the feed
  bool feed_done_ = false;  // the feed gave all it has
  std::exception_ptr failure_;
};

}  // namespace

std::vector<JobResult> run_fed_jobs(const CandidateFeed& feed, std::size_t worktrees, std::vector<Job> others,
                                    const JobShared& shared) {
  return FedJobs(feed, worktrees, std::move(others), shared).run();
}

}  // namespace quorvel::scan
