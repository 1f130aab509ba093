/*
 * Checks that a LazyFlag calls its compute function once, keeps that answer and hands it on to
 * copies.
 */
#include "records/lazy_flag.h"

#include <gtest/gtest.h>

namespace kelvra::records {
namespace {

TEST(LazyFlagTest, WorksTheAnswerOutOnceAndCopiesCarryIt) {
  LazyFlag flag;
  int computed = 0;
  auto yes = [&computed] {
    ++computed;
    return true;
  };
  EXPECT_TRUE(flag.Get(yes));
  EXPECT_TRUE(flag.Get(yes));
  EXPECT_EQ(computed, 1);

  LazyFlag copy = flag;
  EXPECT_TRUE(copy.Get([] { return false; }));  // the kept answer, not a new one

  LazyFlag no;
  EXPECT_FALSE(no.Get([] { return false; }));
  // The kept "no" wins; this compute is never called.
  EXPECT_FALSE(no.Get([] { return true; }));
}

}  // namespace
}  // namespace kelvra::records
