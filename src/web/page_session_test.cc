#include "web/page_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::web {
namespace {

using std::chrono::milliseconds;
using Names = std::vector<std::string>;

const PageSession::TimePoint kStart{std::chrono::seconds(1000)};

PageSession::TimePoint At(int ms) { return kStart + milliseconds(ms); }

// What the page would receive, by signal name or message type.
Names Sent(const std::vector<PageSession::Outgoing>& due) {
  Names out;
  for (const auto& o : due)
    out.push_back(o.kind == PageSession::Outgoing::Kind::kPausedUpdate ? "paused-update" : o.signal);
  return out;
}

const Names kAllFive = {"traces", "metrics", "logs", "stats", "validation"};

// Windows of exactly 100 ms, to follow the timing by hand.
PageSession Exact() { return PageSession(PageSession::kDefaultWindow, std::chrono::nanoseconds(0)); }

PageSession Subscribed() {
  PageSession page = Exact();
  page.OnClientMessage(R"({"type":"subscribe"})", At(0));
  page.TakeDue(At(0));
  return page;
}

TEST(PageSessionTest, NothingIsPushedBeforeSubscribeAndForeignMessagesAreIgnored) {
  PageSession page = Exact();
  page.OnSignal("traces", At(0));
  page.OnSignal("validation", At(0));
  for (const char* text : {"not json", "[]", R"({"type":"unsubscribe"})", R"({"type":5})", R"({"kind":"subscribe"})",
                           R"("subscribe")", R"({"type":"resume"})"}) {
    page.OnClientMessage(text, At(1));
    EXPECT_TRUE(page.TakeDue(At(1)).empty()) << text;
  }
  EXPECT_FALSE(page.subscribed());
  EXPECT_FALSE(page.NextDeadline());

  EXPECT_TRUE(page.OnClientMessage(R"({"type":"subscribe","extra":1})", At(2)));
  EXPECT_EQ(Sent(page.TakeDue(At(2))), kAllFive);
}

TEST(PageSessionTest, ABurstGivesOnePushAtOnceAndOneTrailingPushWithTheLastState) {
  PageSession page = Subscribed();
  EXPECT_TRUE(page.OnSignal("traces", At(10)));
  EXPECT_EQ(Sent(page.TakeDue(At(10))), (Names{"traces", "stats"}));
  // Nine more changes within the next 45 ms only mark the windows.
  for (int t = 15; t <= 55; t += 5) {
    page.OnSignal("traces", At(t));
    EXPECT_TRUE(page.TakeDue(At(t)).empty()) << t;
  }
  ASSERT_TRUE(page.NextDeadline());
  EXPECT_EQ(*page.NextDeadline(), At(110));
  EXPECT_TRUE(page.TakeDue(At(109)).empty());

  std::vector<PageSession::Outgoing> trailing = page.TakeDue(At(110));
  EXPECT_EQ(Sent(trailing), (Names{"traces", "stats"}));
  // A query started at the window's end shows the last change (at 55 ms).
  for (const auto& o : trailing) EXPECT_EQ(o.state_at, At(110));

  // The trailing push opened a new window; with no change in it nothing follows.
  EXPECT_FALSE(page.NextDeadline());
  EXPECT_TRUE(page.TakeDue(At(300)).empty());
  // A later change is pushed at once again.
  page.OnSignal("logs", At(400));
  EXPECT_EQ(Sent(page.TakeDue(At(400))), (Names{"logs", "stats"}));
}

TEST(PageSessionTest, WindowsStartWhenThePushIsTakenAndAreKeptPerSignal) {
  PageSession page = Subscribed();
  page.OnSignal("traces", At(0));
  page.OnSignal("traces", At(5));  // before the sender took the first push: covered by it
  std::vector<PageSession::Outgoing> due = page.TakeDue(At(30));
  EXPECT_EQ(Sent(due), (Names{"traces", "stats"}));
  EXPECT_EQ(due[0].state_at, At(5));

  page.OnSignal("metrics", At(40));  // its own window: "metrics" goes at once, "stats" waits
  EXPECT_EQ(Sent(page.TakeDue(At(40))), (Names{"metrics"}));
  EXPECT_EQ(*page.NextDeadline(), At(130));
  EXPECT_EQ(Sent(page.TakeDue(At(130))), (Names{"stats"}));
}

TEST(PageSessionTest, WindowsEndOnASharedGridSoPagesAskForTheSameState) {
  // Two pages took the same change's push a few milliseconds apart.
  PageSession first(PageSession::kDefaultWindow, milliseconds(50));
  PageSession second(PageSession::kDefaultWindow, milliseconds(50));
  for (PageSession* page : {&first, &second}) {
    page->OnClientMessage(R"({"type":"subscribe"})", At(0));
    page->TakeDue(At(0));
    page->OnSignal("traces", At(1));
  }
  first.TakeDue(At(3));
  second.TakeDue(At(9));
  first.OnSignal("traces", At(20));
  second.OnSignal("traces", At(20));
  ASSERT_TRUE(first.NextDeadline() && second.NextDeadline());
  EXPECT_EQ(*first.NextDeadline(), At(150));
  EXPECT_EQ(*second.NextDeadline(), At(150));
  EXPECT_EQ(first.TakeDue(At(151)), second.TakeDue(At(157)));

  // A change after the window's end but before the push was taken is not
  // lost: the next window starts pending.
  first.OnSignal("traces", At(260));
  first.OnSignal("traces", At(303));
  EXPECT_EQ(Sent(first.TakeDue(At(305))), (Names{"traces", "stats"}));
  EXPECT_EQ(*first.NextDeadline(), At(450));
  EXPECT_EQ(Sent(first.TakeDue(At(450))), (Names{"traces", "stats"}));
}

TEST(PageSessionTest, PauseAnnouncesTelemetryOnceLetsValidationThroughAndResumePushesAll) {
  PageSession page = Subscribed();
  page.OnClientMessage(R"({"type":"pause"})", At(0));
  for (int t = 1; t <= 5; ++t) page.OnSignal(t % 2 ? "traces" : "metrics", At(t * 200));
  page.OnSignal("validation", At(1200));
  EXPECT_EQ(Sent(page.TakeDue(At(1200))), (Names{"paused-update", "validation"}));
  page.OnSignal("logs", At(1300));
  EXPECT_TRUE(page.TakeDue(At(1300)).empty());

  page.OnClientMessage(R"({"type":"resume"})", At(1400));
  EXPECT_EQ(Sent(page.TakeDue(At(1400))), kAllFive);

  // A new pause announces again.
  page.OnClientMessage(R"({"type":"pause"})", At(1500));
  page.OnSignal("logs", At(1600));
  EXPECT_EQ(Sent(page.TakeDue(At(1600))), (Names{"paused-update"}));
}

TEST(PageSessionTest, ATrailingTelemetryPushIsDroppedByAPauseButValidationKeepsItsOwn) {
  PageSession page = Subscribed();
  page.OnSignal("traces", At(0));
  page.OnSignal("validation", At(0));
  page.TakeDue(At(0));
  page.OnSignal("traces", At(20));
  page.OnSignal("validation", At(20));
  page.OnClientMessage(R"({"type":"pause"})", At(30));
  EXPECT_EQ(Sent(page.TakeDue(At(100))), (Names{"validation"}));
}

TEST(PageSessionTest, ResumeBeforeSubscribePushesNothingAndCloseEndsEverything) {
  PageSession page = Subscribed();
  page.OnSignal("traces", At(0));
  page.TakeDue(At(0));
  page.OnSignal("traces", At(10));
  page.Close();
  EXPECT_FALSE(page.NextDeadline());
  EXPECT_TRUE(page.TakeDue(At(500)).empty());
  page.OnClientMessage(R"({"type":"subscribe"})", At(600));
  EXPECT_TRUE(page.TakeDue(At(600)).empty());
}

}  // namespace
}  // namespace kelvra::web
