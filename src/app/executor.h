// Where asynchronous commands run: a task pool for the commands themselves and a blocking pool for
// their long, blocking work (files, credential store, child processes, downloads).
//
// Both pools are elastic: a thread is started when a job arrives and no thread is idle, up to the
// pool's bound; a thread that stays idle for the idle time retires. Tasks may block (the WeChat
// commands wait in the task itself), so the task pool grows too instead of letting one long wait
// hold up every other call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <future>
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
  explicit Executor(ExecutorOptions options = {}) : tasks_(options.tasks), blocking_(options.blocking) {}

  // Starts a task on the task pool.
  void spawn(Job task) { tasks_.submit(std::move(task)); }

  ThreadPool& task_pool() { return tasks_; }
  ThreadPool& blocking_pool() { return blocking_; }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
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

// Runs `work` (returning a Result) on the blocking pool and waits for it. Its own result is passed
// on unchanged; when the job ends abnormally (it threw, or it was dropped before it ran) the
// answer is `failure_format` filled with a description of that end.
template <class F>
auto run_blocking(Executor& executor, std::string_view failure_format, F work)
    -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  static_assert(is_result<R>::value, "blocking work answers a Result");
  std::promise<R> promise;
  std::future<R> done = promise.get_future();
  // The promise travels inside the job: a job dropped unrun breaks it, which the wait below sees.
  // The work, and whatever it holds (a ChatGPT task guard), is released before the answer is
  // handed over, so a caller that sees the answer also sees the guard given back.
  executor.blocking_pool().submit(
      [promise = std::move(promise), work = std::optional<F>(std::move(work))]() mutable {
        std::optional<R> result;
        std::exception_ptr failure;
        try {
          result.emplace((*work)());
        } catch (...) {
          failure = std::current_exception();
        }
        work.reset();
        if (failure) {
          promise.set_exception(failure);
        } else {
          promise.set_value(std::move(*result));
        }
      });
  try {
    return done.get();
  } catch (const std::future_error&) {
    return err(job_failure_text(failure_format, "blocking job was cancelled"));
  } catch (...) {
    return err(job_failure_text(failure_format,
                                "blocking job failed: " + describe_exception(std::current_exception())));
  }
}

}  // namespace wrenlow::app
