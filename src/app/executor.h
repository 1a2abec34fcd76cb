// Where asynchronous commands run: a task pool for the commands themselves and a blocking pool for
// their long, blocking work (files, credential store, child processes, downloads).
//
// Both pools are elastic: a thread is started when a job arrives and no thread is idle, up to the
// pool's bound; a thread that stays idle for the idle time retires. A task never waits for its
// blocking work: it hands the work over with run_blocking and ends, and the blocking job itself
// delivers the answer. So the task pool's bound never holds a call back, however many blocking
// jobs are running; anything else a task would wait for belongs on the blocking pool too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace wrenlow::app {

// A move-only callable run once (jobs carry move-only things: a reply, a task guard).
class Job {
 public:
  Job() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
  Job(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}
  Job(Job&&) noexcept = default;
  Job& operator=(Job&&) noexcept = default;

  explicit operator bool() const { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F&& f) : fn(std::move(f)) {}
    explicit Model(const F& f) : fn(f) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

class ThreadPool {
 public:
  struct Options {
    std::size_t max_threads = 64;
    std::chrono::milliseconds idle_timeout{10'000};
  };

  explicit ThreadPool(Options options);
  // Drops the jobs that have not started (destroying them, so what they hold is released) and
  // waits for the running ones.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the job. A job that throws is contained: the exception is dropped and the thread goes
  // on; callers that care wrap their job (see run_blocking). Jobs submitted after destruction has
  // begun are dropped.
  void submit(Job job);

  // Threads alive now (running or idle).
  std::size_t thread_count() const;
  // Jobs waiting for a thread.
  std::size_t queued() const;

 private:
  void worker();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_gone_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

struct ExecutorOptions {
  ThreadPool::Options tasks{64, std::chrono::milliseconds(10'000)};
  ThreadPool::Options blocking{512, std::chrono::milliseconds(10'000)};
};

class Executor {
 public:
  explicit Executor(ExecutorOptions options = {}) : blocking_(options.blocking), tasks_(options.tasks) {}

  // Starts a task on the task pool.
  void spawn(Job task) { tasks_.submit(std::move(task)); }

  ThreadPool& task_pool() { return tasks_; }
  ThreadPool& blocking_pool() { return blocking_; }

 private:
  // Tasks go first when the executor is destroyed: a running task may still hand work to the
  // blocking pool, which must then still be there (and drops what it has not started).
  ThreadPool blocking_;
  ThreadPool tasks_;
};

// Text for an exception that escaped a job or a body.
std::string describe_exception(std::exception_ptr error);

// A command's own text for a blocking job that ended abnormally: "{}" in `format`, when present,
// takes the description of the abnormal end; a format without it is used as it stands.
std::string job_failure_text(std::string_view format, std::string_view description);

template <class R>
struct is_result : std::false_type {};
template <class T, class E>
struct is_result<Result<T, E>> : std::true_type {};

// One blocking job: runs the work, lets go of it (and of whatever it holds, such as a ChatGPT task
// guard), then hands its result to `finish`. A job destroyed unrun (the pool is going away) still
// calls `finish`, with the cancelled text, after the work is released. `finish` is called once.
template <class F, class Finish>
class BlockingJob {
 public:
  using R = std::invoke_result_t<F&>;

  BlockingJob(std::string_view failure_format, F work, Finish finish)
      : failure_format_(failure_format), finish_(std::move(finish)), work_(std::move(work)) {}
  BlockingJob(BlockingJob&& other) noexcept
      : failure_format_(std::move(other.failure_format_)),
        finish_(std::move(other.finish_)),
        work_(std::move(other.work_)) {
    other.work_.reset();
    other.finish_.reset();
  }
  BlockingJob& operator=(BlockingJob&&) = delete;
  ~BlockingJob() {
    work_.reset();
    if (!finish_) return;
    try {
      deliver(err(job_failure_text(failure_format_, "blocking job was cancelled")));
    } catch (...) {
      // Nothing more can be done for a job that is being thrown away.
    }
  }

  void operator()() {
    std::optional<R> result;
    try {
      result.emplace((*work_)());
    } catch (...) {
      result.emplace(err(
          job_failure_text(failure_format_, "blocking job failed: " + describe_exception(std::current_exception()))));
    }
    work_.reset();
    deliver(std::move(*result));
  }

 private:
  void deliver(R result) {
    Finish finish = std::move(*finish_);
    finish_.reset();
    finish(std::move(result));
  }

  std::string failure_format_;
  // Destroyed in reverse order: the work goes before `finish` can answer.
  std::optional<Finish> finish_;
  std::optional<F> work_;
};

// Runs `work` (returning a Result) on the blocking pool and returns at once; `finish` receives the
// work's own result unchanged, or, when the job ends abnormally (it threw, or it was dropped before
// it ran), `failure_format` filled with a description of that end. `finish` runs on the thread that
// ends the job, after the work has been released, so whoever learns the answer also finds the
// work's guard given back.
template <class F, class Finish>
void run_blocking(Executor& executor, std::string_view failure_format, F work, Finish finish) {
  static_assert(is_result<std::invoke_result_t<F&>>::value, "blocking work answers a Result");
  executor.blocking_pool().submit(BlockingJob<F, Finish>(failure_format, std::move(work), std::move(finish)));
}

}  // namespace wrenlow::app
