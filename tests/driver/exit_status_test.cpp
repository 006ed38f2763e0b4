// The exit status and the input classification of the entry point.
#include <gtest/gtest.h>

#include "driver/run_job.h"

TEST(ExitStatus, KeepsTheLowByteAndNeverTurnsAFailureIntoSuccess) {
  const struct {
    int32_t code;
    int status;
  } cases[] = {{0, 0}, {1, 1}, {-1, 255}, {-2, 254}, {255, 255}, {256, 1}, {512, 1}, {257, 1}};
  for (const auto& c : cases) EXPECT_EQ(ProcessExitStatus(c.code), c.status) << c.code;
}
