#include "run/job_pool.h"

#include <new>
#include <system_error>

#include "engine/signal_cleanup.h"

namespace {

void Transform(JobPool& pool, PooledJob& pooled) {
  try {
    TransformJob(*pool.settings, *pooled.job, pooled.result, false);
  } catch (const std::bad_alloc&) {
    pooled.result.outOfMemory = true;
  }
  pooled.job->source.handle.Close();
}

void Work(JobPool& pool) {
  for (;;) {
    PooledJob* pooled;
    {
      std::unique_lock hold(pool.lock);
      ++pool.idleWorkers;
      pool.work.wait(hold, [&] { return pool.closing || !pool.waiting.empty(); });
      --pool.idleWorkers;
      if (pool.waiting.empty()) return;
      pooled = pool.waiting.front();
      pool.waiting.pop_front();
    }
    Transform(pool, *pooled);
    bool wake;
    {
      std::lock_guard hold(pool.lock);
      pooled->ready = true;
      wake = pool.mainWaiting;
    }
    if (wake) pool.finished.notify_one();
  }
}

}  // namespace

JobPool::~JobPool() {
  {
    std::lock_guard hold(lock);
    closing = true;
    waiting.clear();  // ending early (memory ran out): what has not begun never will
  }
  work.notify_all();
  threads.clear();  // joins
}

void StartJobPool(JobPool& pool, const JobSettings& settings, unsigned count) {
  pool.settings = &settings;
  SignalsHeld held;
  for (unsigned i = 0; i < count; ++i) {
    try {
      pool.threads.emplace_back(Work, std::ref(pool));
    } catch (const std::system_error&) {
      break;
    }
  }
}

void SubmitJob(JobPool& pool, PooledJob& pooled) {
  if (pool.threads.empty()) {  // no worker could start: the work is done here
    Transform(pool, pooled);
    pooled.ready = true;
    return;
  }
  bool wake;
  {
    std::lock_guard hold(pool.lock);
    pool.waiting.push_back(&pooled);
    wake = pool.idleWorkers > 0;
  }
  if (wake) pool.work.notify_one();
}

bool JobReady(JobPool& pool, const PooledJob& pooled) {
  std::lock_guard hold(pool.lock);
  return pooled.ready;
}

void WaitForJob(JobPool& pool, const PooledJob& pooled) {
  std::unique_lock hold(pool.lock);
  pool.mainWaiting = true;
  pool.finished.wait(hold, [&] { return pooled.ready; });
  pool.mainWaiting = false;
}
