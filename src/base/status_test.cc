/*
 * Checks Status and StatusOr through their public calls. Every factory must keep its code while
 * Wrap prefixes context, and a copied failure must own its own text. RETURN_IF_ERROR must stop at
 * the first failure, in a function returning Status as well as in one returning StatusOr.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelvra {
namespace {

TEST(StatusTest, EachConstructorKeepsItsCodeThroughWrap) {
  struct Case {
    Status status;
    StatusCode code;
  } cases[] = {
      {Status::InvalidArgument("bad"), StatusCode::kInvalidArgument},
      {Status::NotFound("bad"), StatusCode::kNotFound},
      {Status::TooLarge("bad"), StatusCode::kTooLarge},
      {Status::Unavailable("bad"), StatusCode::kUnavailable},
      {Status::Internal("bad"), StatusCode::kInternal},
      {Status::Error("bad"), StatusCode::kInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(StatusCodeName(c.code));
    EXPECT_FALSE(c.status.ok());
    // Wraps apply outward: the later context comes first, so "bad" becomes "import: read body:
    // bad".
    const Status wrapped = c.status.Wrap("read body").Wrap("import");
    EXPECT_EQ(wrapped.code(), c.code);
    EXPECT_EQ(wrapped.message(), "import: read body: bad");
  }
  // Wrap on a success stays a success with an empty message, so callers can wrap without checking
  // first.
  const Status ok = Status::Ok().Wrap("context");
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.message(), "");
}

// A failure's text lives behind a pointer: copies must own their own.
TEST(StatusTest, CopiesOfAFailureAreIndependent) {
  Status original = Status::NotFound("trace abc");
  Status copy = original;
  // Resetting the source must leave the copy's code and text untouched.
  original = Status::Ok();
  EXPECT_TRUE(original.ok());
  EXPECT_EQ(copy.code(), StatusCode::kNotFound);
  EXPECT_EQ(copy.message(), "trace abc");

  Status assigned = Status::TooLarge("body");
  assigned = copy;
  // Overwriting the source after assignment must not reach the assigned copy.
  copy = Status::Internal("other");
  EXPECT_EQ(assigned.code(), StatusCode::kNotFound);
  EXPECT_EQ(assigned.message(), "trace abc");
  // Assigning a success drops the old state, so message() falls back to the empty text.
  assigned = Status::Ok();
  EXPECT_TRUE(assigned.ok());
  EXPECT_EQ(assigned.message(), "");
}

// Runs the steps in order through RETURN_IF_ERROR, recording each one run.
Status RunSteps(const std::vector<Status>& steps, std::vector<size_t>* ran) {
  for (size_t i = 0; i < steps.size(); ++i) {
    // The comma operator records the index before the step's Status is checked, so ran lists each
    // step evaluated, up to and including the failing one.
    RETURN_IF_ERROR((ran->push_back(i), steps[i]));
  }
  return Status::Ok();
}

TEST(StatusTest, ReturnIfErrorReturnsTheFirstFailure) {
  std::vector<size_t> ran;
  const Status s = RunSteps({Status::Ok(), Status::TooLarge("first"), Status::NotFound("second")}, &ran);
  EXPECT_EQ(s.code(), StatusCode::kTooLarge);
  EXPECT_EQ(s.message(), "first");
  // Index 2 never runs, because the failure at index 1 returns first.
  EXPECT_EQ(ran, (std::vector<size_t>{0, 1}));

  ran.clear();
  EXPECT_TRUE(RunSteps({Status::Ok(), Status::Ok()}, &ran).ok());
  EXPECT_EQ(ran.size(), 2u);
}

TEST(StatusTest, ReturnIfErrorWorksInAFunctionReturningStatusOr) {
  const auto parse = [](const Status& step) -> StatusOr<int> {
    // The failed Status converts into StatusOr<int> through its Status constructor.
    RETURN_IF_ERROR(step);
    return 1;
  };
  EXPECT_EQ(*parse(Status::Ok()), 1);
  EXPECT_EQ(parse(Status::InvalidArgument("bad")).status().code(), StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace kelvra
