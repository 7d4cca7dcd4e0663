// Splits the rows of an image into bands and works on them side by side,
// one thread per band, for jobs whose rows are independent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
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

}  // namespace glassmere
