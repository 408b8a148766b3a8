#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "plan/job.h"
#include "run/transform_job.h"

// One job handed to the pool, and what became of it.
struct PooledJob {
  Job* job = nullptr;
  JobResult result;
  bool ready = false;  // guarded by the pool's lock while a worker has it
};

// Workers that transform one small file each, one worker per processor. Jobs are
// handed over in order and come back in any order; the caller reports them in its own.
struct JobPool {
  const JobSettings* settings = nullptr;
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable finished;
  std::deque<PooledJob*> waiting;
  bool closing = false;
  // Who sleeps, so that nobody is woken for nothing: a file takes a few tens of
  // microseconds, about what a needless wake-up costs.
  unsigned idleWorkers = 0;
  bool mainWaiting = false;
  std::vector<std::jthread> threads;

  JobPool() = default;
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;
  ~JobPool();  // what has not begun never will; the rest is finished and joined
};

// Starts `count` workers with signals held, so that only the main thread handles them.
// None may start (no memory for a stack): SubmitJob then does the work itself.
void StartJobPool(JobPool& pool, const JobSettings& settings, unsigned count);

// Hands a job over (or, without workers, does it at once).
void SubmitJob(JobPool& pool, PooledJob& pooled);

// Whether a job is done; WaitForJob waits on the main thread until it is.
bool JobReady(JobPool& pool, const PooledJob& pooled);
void WaitForJob(JobPool& pool, const PooledJob& pooled);
