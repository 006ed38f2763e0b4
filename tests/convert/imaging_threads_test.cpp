// How many pages go at once: MAGICK_THREAD_LIMIT when set, else a "thread" policy, else as many
// as the cores the process may run on, on ImageMagick 6 and 7 alike (7.1.2 left to itself keeps
// a core back). CTest runs this test once more for each way of setting the limit (see
// tests/CMakeLists.txt); the limit is read when the imaging library starts.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>

#include "convert/imaging_module.h"

namespace {

TEST(ImagingThreads, PagesAtOnceAreTheLimitWhenSetElseTheCores) {
  int32_t expected = 0;
  if (const char* limit = std::getenv("MAGICK_THREAD_LIMIT")) {
    expected = std::atoi(limit);
  } else if (const char* policy = std::getenv("TIFFNORM_TEST_THREAD_POLICY")) {
    expected = std::atoi(policy);
  } else {
    cpu_set_t cores;
    ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
    expected = CPU_COUNT(&cores);
  }
  expected = std::clamp(expected, 1, kMostPagesAtOnce);
  EXPECT_EQ(PagesAtOnce(), expected);
}

}  // namespace
