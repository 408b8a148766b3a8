// SPDX-License-Identifier: Apache-2.0
#include "run/job_pool.h"

#include <new>
#include <system_error>

#include "console/console.h"
#include "engine/cpu_time.h"
#include "engine/signal_cleanup.h"

namespace {

// A job is kFree until PoolJob marks it kPooled, and kDone once a worker, or MarkJobDone, finishes
// it.
enum : uint8_t { kFree, kPooled, kDone };

// The next published job marked for the pool, taken; -1 when there is none now.
long TakeJob(JobPool& pool) {
  if (pool.closing.load(std::memory_order_acquire)) return -1;
  uint32_t limit = pool.published.load(std::memory_order_acquire);
  uint32_t index = pool.next.load(std::memory_order_relaxed);
  // The jobs.size() bound matters because the destructor bumps published past the plan to wake the
  // workers.
  while (index < limit && index < pool.jobs.size()) {
    // A failed exchange reloads index from next and retries, so each index is claimed by one
    // thread only.
    if (!pool.next.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel)) continue;
    // A claimed index that is not kPooled is passed over, since the main thread does it itself:
    // with published 5 and state[2] kFree, next moves to 3.
    if (pool.state[index].load(std::memory_order_relaxed) == kPooled) return long(index);
    index = pool.next.load(std::memory_order_relaxed);
  }
  return -1;
}

void DoPooledJob(JobPool& pool, size_t index, PoolWorker& worker) {
  Job& job = pool.jobs[index];
  JobResult& result = pool.results[index];
  try {
    if (OpenJobSource(job, result, true)) {
      TransformJob(pool.settings, job, result, {false, Timing::cycles, worker.buffer.get()});
    }
    // The worker's clock runs even when opening fails, so the job's transform time covers that
    // attempt too.
    if (pool.settings.timed) ClockJob(worker.clock, result.transform);
  } catch (const std::bad_alloc&) {
    // Running out of memory is recorded in the job's result and does not escape the thread.
    result.outOfMemory = true;
  }
  job.source.handle.Close();
  // The source is closed before kDone is stored; the release pairs with JobDone's acquire, and the
  // notify wakes WaitForJob.
  pool.state[index].store(kDone, std::memory_order_release);
  pool.state[index].notify_all();
}

void StartWorker(JobPool& pool, PoolWorker& worker) {
  // Without memory for a buffer, each job allocates its own (and fails on its own).
  try {
    worker.buffer = std::make_unique_for_overwrite<uint8_t[]>(kSerialBlockSize);
  } catch (const std::bad_alloc&) {
  }
  if (pool.settings.timed) StartJobClock(worker.clock);
  worker.started = true;
}

void Work(JobPool& pool) {
  PoolWorker worker;
  StartWorker(pool, worker);
  for (;;) {
    long index = TakeJob(pool);
    if (index >= 0) {
      DoPooledJob(pool, size_t(index), worker);
      continue;
    }
    if (pool.closing.load(std::memory_order_acquire)) return;
    uint32_t seen = pool.published.load(std::memory_order_acquire);
    // Rechecking next before sleeping catches a publish made since TakeJob; the wait returns once
    // published differs from seen.
    if (pool.next.load(std::memory_order_relaxed) < seen) continue;
    pool.published.wait(seen, std::memory_order_acquire);
  }
}

}  // namespace

JobPool::JobPool(std::vector<Job>& jobs, std::vector<JobResult>& results, const JobSettings& settings)
    : jobs(jobs), results(results), settings(settings), state(new std::atomic<uint8_t>[jobs.size()]) {
  for (size_t i = 0; i < jobs.size(); ++i) state[i].store(kFree, std::memory_order_relaxed);
}

JobPool::~JobPool() {
  closing.store(true, std::memory_order_release);
  // The bump changes published even when nothing new is published, so every wait returns and sees
  // closing.
  published.fetch_add(1, std::memory_order_release);  // wakes every waiting worker
  published.notify_all();
  threads.clear();  // joins
}

void StartJobPool(JobPool& pool, unsigned count) {
  SignalsHeld held;
  for (unsigned i = 0; i < count; ++i) {
    try {
      pool.threads.emplace_back(Work, std::ref(pool));
    } catch (const std::system_error&) {
      // When a thread cannot be made, the pool keeps those already started.
      break;
    }
  }
}

// A relaxed store is enough: the release store in PublishJobs orders it before workers read
// published.
void PoolJob(JobPool& pool, size_t index) { pool.state[index].store(kPooled, std::memory_order_relaxed); }

void PublishJobs(JobPool& pool, size_t end) {
  pool.published.store(uint32_t(end), std::memory_order_release);
  pool.published.notify_all();
}

bool JobDone(const JobPool& pool, size_t index) {
  return pool.state[index].load(std::memory_order_acquire) == kDone;
}

void MarkJobDone(JobPool& pool, size_t index) { pool.state[index].store(kDone, std::memory_order_release); }

void WaitForJob(JobPool& pool, size_t index) {
  bool restarted = false;
  while (!JobDone(pool, index)) {
    long taken = TakeJob(pool);
    if (taken < 0) {
      FlushConsole();  // what is reported is seen before the wait
      pool.state[index].wait(kPooled, std::memory_order_acquire);
      continue;
    }
    PoolWorker& worker = pool.mainWorker;
    if (!worker.started) StartWorker(pool, worker);
    // What the main thread did since its last job is no file's time.
    if (!restarted && pool.settings.timed) RestartJobClock(worker.clock);
    restarted = true;
    DoPooledJob(pool, size_t(taken), worker);
  }
}
