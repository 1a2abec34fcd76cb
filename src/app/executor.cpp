#include "app/executor.h"

#include <thread>

namespace wrenlow::app {

ThreadPool::ThreadPool(Options options) : options_(options) {
  if (options_.max_threads == 0) options_.max_threads = 1;
}

ThreadPool::~ThreadPool() {
  std::deque<Job> dropped;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    work_ready_.notify_all();
  }
  // Destroyed outside the lock: a job's captures may answer a call or release a guard.
  dropped.clear();
  std::unique_lock lock(mutex_);
  all_gone_.wait(lock, [this] { return threads_ == 0; });
}

void ThreadPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // `job` is destroyed here, outside the lock
  }
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size() || threads_ >= options_.max_threads) {
    work_ready_.notify_one();
    return;
  }
  ++threads_;
  try {
    std::thread(&ThreadPool::worker, this).detach();
  } catch (const std::system_error&) {
    // No new thread now; the job waits for one of the existing threads. With none alive it stays
    // queued until the next submit manages to start one.
    --threads_;
    work_ready_.notify_one();
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t ThreadPool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void ThreadPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woke =
          work_ready_.wait_for(lock, options_.idle_timeout, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke) break;  // idle for the whole idle time: retire
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Contained: one failing job must not take the pool down.
    }
    job = Job();  // captures are released before the pool's lock is taken again
    lock.lock();
  }
  --threads_;
  // Notified under the lock: once it is released the pool may be gone, and this thread touches
  // nothing of it after that.
  all_gone_.notify_all();
}

std::string describe_exception(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

std::string job_failure_text(std::string_view format, std::string_view description) {
  const auto at = format.find("{}");
  if (at == std::string_view::npos) return std::string(format);
  std::string text;
  text.reserve(format.size() + description.size());
  text.append(format.substr(0, at)).append(description).append(format.substr(at + 2));
  return text;
}

}  // namespace wrenlow::app
