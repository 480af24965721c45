#include "main_queue.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <thread>
#include <vector>

namespace tessarine::shell {
namespace {

// Runs the default main context until `done` holds.
template <class Done>
void iterate_until(Done done) {
  while (!done())
    g_main_context_iteration(nullptr, TRUE);
}

TEST(MainQueue, RunsInlineOnTheMainThreadAndInOrderFromOthers) {
  MainQueue queue;  // this thread is its main thread
  std::vector<int> order;

  queue.run_on_main([&] { order.push_back(0); });
  EXPECT_EQ(order, std::vector{0});  // inline

  std::thread worker([&] {
    for (int i = 1; i <= 200; ++i)
      queue.run_on_main([&order, i] { order.push_back(i); });
  });
  worker.join();
  EXPECT_EQ(order.size(), 1u);  // nothing ran off the main thread

  iterate_until([&] { return order.size() == 201; });
  for (int i = 0; i <= 200; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(MainQueue, PostFromTheMainThreadRunsAfterTheCurrentWork) {
  MainQueue queue;
  std::vector<int> order;
  queue.post([&] {
    order.push_back(1);
    queue.post([&] { order.push_back(3); });
    order.push_back(2);
  });
  iterate_until([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector{1, 2, 3}));
}

}  // namespace
}  // namespace tessarine::shell
