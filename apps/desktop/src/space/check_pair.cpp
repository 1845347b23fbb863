#include <system_error>
#include <thread>

#include "quorvel/desktop/space.h"

namespace quorvel::desktop::space {

namespace {

// One check of the pair; whether it had a result.
bool check_once(const CheckJob& job, const WithStore& with_store, const SendCheck& send, const Seams& seams) {
  const auto found = check(job.batch, job.deleted_bytes, job.trashed_bytes, job.free_before, job.folder, seams);
  if (!found) return false;
  if (job.batch) {
    // The check is a nicety beside the clean-up: a journal that can't keep it changes nothing.
    with_store([&](core::Store& store) { (void)store.set_batch_space(*job.batch, *found); });
  }
  send(*found);
  return true;
}

}  // namespace

void run_check_pair(const CheckJob& job, const WithStore& with_store, const SendCheck& send, const Seams& seams) {
  std::this_thread::sleep_for(seams.first_wait);
  if (!check_once(job, with_store, send, seams)) return;
  std::this_thread::sleep_for(seams.second_wait);
  check_once(job, with_store, send, seams);
}

void start_check_pair(CheckJob job, WithStore with_store, SendCheck send, Seams seams) {
  try {
    std::thread([job = std::move(job), with_store = std::move(with_store), send = std::move(send),
                 seams = std::move(seams)] { run_check_pair(job, with_store, send, seams); })
        .detach();
  } catch (const std::system_error&) {
    // No thread to be had: the clean-up stands without its checks.
  }
}

}  // namespace quorvel::desktop::space
