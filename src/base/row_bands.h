// Splits the rows of an image into bands and works on them side by side,
// one thread per band, for jobs whose rows are independent.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace glassmere {

// Calls work(band, firstRow, endRow) for consecutive bands covering rows
// 0 .. height - 1, at most one band per core and one per `pixelsPerBand`
// pixels (below that a thread costs more than it saves). With one band the
// call runs on the caller's thread. Returns when every band is done; an
// exception of a band is raised again on the caller's thread then.
template <typename F>
void ForEachRowBand(int height, int64_t pixels, int64_t pixelsPerBand, F&& work) {
  const int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  const int bands = int(std::clamp<int64_t>(pixels / std::max<int64_t>(pixelsPerBand, 1), 1, std::min<int64_t>(cores, std::max(height, 1))));
  if (bands == 1) {
    work(0, 0, height);
    return;
  }
  std::vector<std::exception_ptr> failures(static_cast<size_t>(bands));
  auto run = [&](int t) {
    try {
      work(t, int(int64_t(height) * t / bands), int(int64_t(height) * (t + 1) / bands));
    } catch (...) {
      failures[size_t(t)] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < bands; ++t) workers.emplace_back(run, t);
  run(0);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Works on bands of `bandRows` rows on one worker thread per core and hands
// the bands, top first, to a consumer on the caller's thread as soon as each
// is done: a serial stage (an encoder that must see the rows in order) then
// runs beside the parallel one instead of after it. Calls work(worker,
// firstRow, endRow) with worker 0 .. cores - 1 (a worker's calls come one at a
// time, so it may keep state of its own) and consume(firstRow, endRow) for
// each band in order. An exception of either stops the bands not yet begun
// and is raised again on the caller's thread once every worker has returned;
// a failed band is not consumed, nor is any band after it. A single band is
// worked and consumed on the caller's thread.
template <typename Work, typename Consume>
void ForEachRowBandInOrder(int height, int bandRows, Work&& work, Consume&& consume) {
  bandRows = std::max(bandRows, 1);
  const int bands = height > 0 ? int((int64_t(height) + bandRows - 1) / bandRows) : 0;
  if (bands == 1) {
    work(0, 0, height);
    consume(0, height);
    return;
  }
  const int workers = int(std::clamp<int64_t>(std::thread::hardware_concurrency(), 1, std::max(bands, 1)));
  std::mutex lock;
  std::condition_variable changed;
  std::vector<char> done(size_t(bands), 0);
  std::exception_ptr failure;
  std::atomic<int> nextBand{0};
  std::atomic<bool> stop{false};
  auto fail = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> hold(lock);
    if (!failure) failure = e;
    stop = true;
    changed.notify_all();
  };
  auto run = [&](int worker) {
    for (int band; !stop && (band = nextBand.fetch_add(1)) < bands;) {
      try {
        work(worker, band * bandRows, int(std::min<int64_t>(height, int64_t(band + 1) * bandRows)));
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      std::lock_guard<std::mutex> hold(lock);
      done[size_t(band)] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < workers; ++t) threads.emplace_back(run, t);
  for (int band = 0; band < bands; ++band) {
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return done[size_t(band)] != 0 || stop; });
      if (done[size_t(band)] == 0) break;
    }
    try {
      consume(band * bandRows, int(std::min<int64_t>(height, int64_t(band + 1) * bandRows)));
    } catch (...) {
      fail(std::current_exception());
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace glassmere
