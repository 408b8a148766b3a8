// SPDX-License-Identifier: Apache-2.0
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "plan/job.h"
#include "run/transform_job.h"

// What a thread doing pooled jobs keeps from one to the next.
struct PoolWorker {
  std::unique_ptr<uint8_t[]> buffer;  // kSerialBlockSize bytes
  JobClock clock;
  bool started = false;
};

// Small files transformed several at once. The main thread hands jobs over by
// publishing how far down the plan the workers may go; each worker takes the next
// index marked for the pool, so a batch of files costs no lock and no wake-up per file.
// The main thread takes jobs too while it waits for a report. Results come back in any
// order, each in its own slot.
struct JobPool {
  std::vector<Job>& jobs;
  std::vector<JobResult>& results;
  const JobSettings& settings;
  std::unique_ptr<std::atomic<uint8_t>[]> state;  // per job: kFree, kPooled, kDone
  std::atomic<uint32_t> published{0};             // jobs below this index may be taken
  std::atomic<uint32_t> next{0};                  // the next index to look at
  std::atomic<bool> closing{false};
  PoolWorker mainWorker;  // the main thread's, when it takes jobs itself
  std::vector<std::jthread> threads;

  JobPool(std::vector<Job>& jobs, std::vector<JobResult>& results, const JobSettings& settings);
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;
  ~JobPool();  // what has not begun never will; the rest is finished and joined
};

// Starts `count` workers with signals held, so that only the main thread handles them.
// None may start (no memory for a stack): the main thread then does every job itself.
void StartJobPool(JobPool& pool, unsigned count);

// Marks a job for the pool; taken once published.
void PoolJob(JobPool& pool, size_t index);
// Lets the workers go down the plan up to (not including) `end`.
void PublishJobs(JobPool& pool, size_t end);

// Whether a job is done (a pooled job, or one the main thread finished and marked).
bool JobDone(const JobPool& pool, size_t index);
void MarkJobDone(JobPool& pool, size_t index);
// Until job `index` is done, the main thread does published jobs itself, then waits.
void WaitForJob(JobPool& pool, size_t index);
