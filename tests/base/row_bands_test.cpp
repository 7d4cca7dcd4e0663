// Bands of rows worked on side by side and consumed in order.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/row_bands.h"

namespace glassmere {
namespace {

TEST(RowBandsInOrder, EveryBandIsWorkedThenConsumedOnceTopFirst) {
  const std::pair<int, int> cases[] = {{0, 4}, {1, 4}, {10, 3}, {100, 1}, {7, 100}, {5, 0}};
  for (const auto& [height, bandRows] : cases) {
    std::vector<std::atomic<int>> worked(static_cast<size_t>(height));
    std::vector<std::pair<int, int>> consumed;
    bool consumedBeforeWork = false;
    ForEachRowBandInOrder(
        height, bandRows,
        [&](int, int y1, int y2) {
          for (int y = y1; y < y2; ++y) ++worked[size_t(y)];
        },
        [&](int y1, int y2) {
          for (int y = y1; y < y2; ++y) consumedBeforeWork |= worked[size_t(y)] != 1;
          consumed.emplace_back(y1, y2);
        });
    int next = 0;
    for (const auto& [y1, y2] : consumed) {
      EXPECT_EQ(y1, next) << height << " rows in bands of " << bandRows;
      EXPECT_GT(y2, y1);
      next = y2;
    }
    EXPECT_EQ(next, height) << height << " rows in bands of " << bandRows;
    EXPECT_FALSE(consumedBeforeWork);
    for (const std::atomic<int>& count : worked) EXPECT_EQ(count, 1);
  }
}

TEST(RowBandsInOrder, AFailureStopsTheConsumerAndIsRaisedAgain) {
  // A band that fails to be worked: the bands above it are consumed, it and
  // those below are not.
  std::vector<int> consumed;
  EXPECT_THROW(ForEachRowBandInOrder(
                   40, 4,
                   [](int, int y1, int) {
                     if (y1 == 20) throw std::runtime_error("band");
                   },
                   [&](int y1, int) { consumed.push_back(y1); }),
               std::runtime_error);
  EXPECT_EQ(consumed, (std::vector<int>{0, 4, 8, 12, 16}));

  // A consumer that fails: nothing more is consumed.
  consumed.clear();
  EXPECT_THROW(ForEachRowBandInOrder(
                   40, 4, [](int, int, int) {},
                   [&](int y1, int) {
                     consumed.push_back(y1);
                     if (y1 == 8) throw std::logic_error("consumer");
                   }),
               std::logic_error);
  EXPECT_EQ(consumed, (std::vector<int>{0, 4, 8}));
}

}  // namespace
}  // namespace glassmere
