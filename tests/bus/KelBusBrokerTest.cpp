// The bus across real processes and a real broker that each test starts:
// departure records, the claim of a name, a missing broker, a lost
// connection and the send window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <KelMsgFeaMessaging/KelBus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "BusTestSupport.h"
#include "ChildProcess.h"
#include "TestBroker.h"

using bustest::Member;
using bustest::Received;
using bustest::Send;
using namespace std::chrono_literals;

namespace {

class KelBusBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_broker.Running()) << m_broker.Error();
    m_broker.ExportUrl("test");
    Received::Reset();
  }

  TestBroker m_broker;
};

// In a child: joins as `app` and tells `watcher` it is there.  Returns the
// communicator, or 0.
int JoinAndAnnounce(const char* app, const char* watcher, const std::string& note = "") {
  int id = 0;
  if (RegisterCommunicator(app, &id) != KELBUS_OK)
    return 0;
  if (DeclareApplicationId(id, app, 0) != KELBUS_OK)
    return 0;
  if (Send(id, watcher, "ready", note) != KELBUS_OK)
    return 0;
  return id;
}

void ExpectReportOf(const bustest::Report& report, pid_t pid, const std::string& app) {
  EXPECT_EQ(report.pid, pid);
  EXPECT_EQ(report.app, app);
  EXPECT_EQ(report.host, bustest::HostName());
  EXPECT_EQ(report.user, bustest::UserName());
}

// Closing a communicator, exiting normally and being killed each publish the
// departure, one after the other to the same watcher.
TEST_F(KelBusBroker, ClosingExitingAndDyingAreEachReported) {
  Member watcher("watcher");
  ASSERT_EQ(Received::CollectMessages(watcher.Id()), KELBUS_OK);
  ASSERT_EQ(Received::CollectReports(watcher.Id()), KELBUS_OK);
  ChildProcess closer = ChildProcess::Fork([] {
    const int id = JoinAndAnnounce("closer", "watcher");
    if (id == 0 || CloseCommunicator(id) != KELBUS_OK)
      return 1;
    std::this_thread::sleep_for(30s);
    return 0;
  });
  ASSERT_TRUE(Received::AwaitMessages(watcher.Id(), 1, 10000));
  ASSERT_TRUE(Received::AwaitReports(watcher.Id(), 1, 10000));
  EXPECT_TRUE(closer.Running()) << "the departure came from the close, not the exit";
  ExpectReportOf(Received::Reports()[0], closer.Pid(), "closer");

  ChildProcess exiter = ChildProcess::Fork([] {
    if (JoinAndAnnounce("exiter", "watcher") == 0)
      return 1;
    std::exit(0);
  });
  ASSERT_TRUE(Received::AwaitMessages(watcher.Id(), 2, 10000));
  EXPECT_EQ(exiter.ExitCode(10s), 0);
  ASSERT_TRUE(Received::AwaitReports(watcher.Id(), 2, 10000));
  ExpectReportOf(Received::Reports()[1], exiter.Pid(), "exiter");

  ChildProcess victim = ChildProcess::Fork([] {
    if (JoinAndAnnounce("victim", "watcher") == 0)
      return 1;
    std::this_thread::sleep_for(30s);
    return 0;
  });
  ASSERT_TRUE(Received::AwaitMessages(watcher.Id(), 3, 10000));
  victim.Kill();
  ASSERT_TRUE(Received::AwaitReports(watcher.Id(), 3, 10000));
  ExpectReportOf(Received::Reports()[2], victim.Pid(), "victim");
}

// A forked child of a member holds copies of its sockets; the member's death
// must still reach the broker at once.
TEST_F(KelBusBroker, AChildOfAKilledProcessDoesNotKeepItsConnectionAlive) {
  Member watcher("watcher");
  ASSERT_EQ(Received::CollectMessages(watcher.Id()), KELBUS_OK);
  ASSERT_EQ(Received::CollectReports(watcher.Id()), KELBUS_OK);
  ChildProcess parent = ChildProcess::Fork([] {
    int id = 0;
    if (RegisterCommunicator("parent", &id) != KELBUS_OK ||
        DeclareApplicationId(id, "parent", 0) != KELBUS_OK) {
      return 1;
    }
    // A plain fork: a ChildProcess would die with its parent, and the point
    // is a grandchild that outlives it holding the inherited sockets.
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      std::this_thread::sleep_for(30s);
      _exit(0);
    }
    if (Send(id, "watcher", "ready", std::to_string(grandchild)) != KELBUS_OK)
      return 2;
    std::this_thread::sleep_for(30s);
    return 0;
  });
  ASSERT_TRUE(Received::AwaitMessages(watcher.Id(), 1, 10000));
  const pid_t grandchild = std::stoi(Received::Messages()[0].bytes);
  parent.Kill();
  const bool reported = Received::AwaitReports(watcher.Id(), 1, 5000);
  kill(grandchild, SIGKILL);
  ASSERT_TRUE(reported);
  ExpectReportOf(Received::Reports()[0], parent.Pid(), "parent");
}

// A solver may hold many files open; the bus's socket then gets a descriptor
// above what select() can watch.
TEST_F(KelBusBroker, AProcessHoldingThousandsOfDescriptorsUsesTheBus) {
  constexpr rlim_t kDescriptors = 1100;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kDescriptors + 64)
    GTEST_SKIP() << "the hard limit on open files is " << limit.rlim_max;
  Member watcher("watcher");
  ASSERT_EQ(Received::CollectMessages(watcher.Id()), KELBUS_OK);
  ChildProcess crowded = ChildProcess::Fork([&limit] {
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, kDescriptors + 64);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
      return 1;
    for (rlim_t i = 0; i < kDescriptors; ++i) {
      if (open("/dev/null", O_RDONLY) < 0)
        return 2;
    }
    const int id = JoinAndAnnounce("crowded", "watcher");
    if (id == 0)
      return 3;
    if (Received::CollectMessages(id) != KELBUS_OK || !Received::AwaitMessages(id, 1, 10000))
      return 4;
    return Received::Messages().back().bytes == "answer" ? 0 : 5;
  });
  ASSERT_TRUE(Received::AwaitMessages(watcher.Id(), 1, 10000));
  ASSERT_EQ(Send(watcher.Id(), "crowded", "T", "answer"), KELBUS_OK);
  EXPECT_EQ(crowded.ExitCode(15s), 0);
}

TEST_F(KelBusBroker, OneNameHasOneLiveHolder) {
  Member judge("judge");
  ASSERT_EQ(Received::CollectMessages(judge.Id()), KELBUS_OK);
  ASSERT_EQ(Received::CollectReports(judge.Id()), KELBUS_OK);
  // The first holder waits until it loses the name, stays alive a while so
  // that it could take the name back, then exits with the wait's result.
  ChildProcess first = ChildProcess::Fork([] {
    const int id = JoinAndAnnounce("solo", "judge");
    if (id == 0)
      return 1;
    int watched = 0;
    const int result = WaitingLoop(id, 20000, &watched);
    std::this_thread::sleep_for(2s);
    return -result;
  });
  ASSERT_TRUE(Received::AwaitMessages(judge.Id(), 1, 10000));

  Member second;
  ASSERT_EQ(Received::CollectMessages(second.Id()), KELBUS_OK);
  EXPECT_EQ(DeclareApplicationId(second.Id(), "solo", 0), KELBUS_ERR_NAME_HELD);
  EXPECT_NE(std::string(KelBusLastError()).find(std::to_string(first.Pid())), std::string::npos)
      << KelBusLastError();
  ASSERT_EQ(DeclareApplicationId(second.Id(), "solo", 1), KELBUS_OK);

  EXPECT_EQ(first.ExitCode(15s), -KELBUS_ERR_NAME_LOST);
  ASSERT_TRUE(Received::AwaitReports(judge.Id(), 1, 5000));
  ExpectReportOf(Received::Reports()[0], first.Pid(), "solo");

  // The name stayed with the second holder.
  Member third;
  EXPECT_EQ(DeclareApplicationId(third.Id(), "solo", 0), KELBUS_ERR_NAME_HELD);
  ASSERT_EQ(Send(judge.Id(), "solo", "T", "still yours"), KELBUS_OK);
  ASSERT_TRUE(Received::AwaitMessages(second.Id(), 2, 5000));
  EXPECT_EQ(Received::Messages().back().bytes, "still yours");
}

TEST_F(KelBusBroker, ANameWhoseHolderLeftIsFreeAgain) {
  { Member holder("reused"); }
  Member successor("reused");
  EXPECT_EQ(successor.Result(), KELBUS_OK) << KelBusLastError();
}

TEST_F(KelBusBroker, AnyApplicationNameCarriesMessages) {
  Member sender;
  const std::string names[] = {
      "a/b", "+", "#", "a b%20", "\xC3\xA9t\xC3\xA9", "$SYS", std::string(4096, '/')};
  for (const std::string& name : names) {
    Received::Reset();
    Member holder(name.c_str());
    ASSERT_EQ(holder.Result(), KELBUS_OK) << name.substr(0, 20) << ": " << KelBusLastError();
    ASSERT_EQ(Received::CollectMessages(holder.Id()), KELBUS_OK);
    ASSERT_EQ(Send(sender.Id(), name, "T", name), KELBUS_OK);
    ASSERT_TRUE(Received::AwaitMessages(holder.Id(), 1, 5000)) << name.substr(0, 20);
    EXPECT_EQ(Received::Messages()[0].bytes, name);
  }
  // Names that escape alike in part stay distinct.
  Member slash("x/y");
  Member escaped("x%2Fy");
  EXPECT_EQ(slash.Result(), KELBUS_OK);
  EXPECT_EQ(escaped.Result(), KELBUS_OK);
}

TEST_F(KelBusBroker, TypeNamesArriveAsSentAndMustBeText) {
  Member holder("typed");
  ASSERT_EQ(Received::CollectMessages(holder.Id()), KELBUS_OK);
  const std::string types[] = {"", "a b/c+#", "\xC3\xA9", std::string(1000, 't')};
  for (const std::string& type : types)
    ASSERT_EQ(Send(holder.Id(), "typed", type, "x"), KELBUS_OK);
  EXPECT_EQ(Send(holder.Id(), "typed", "\xFF\xFE", "x"), KELBUS_ERR_INVALID);
  ASSERT_TRUE(Received::AwaitMessages(holder.Id(), std::size(types), 5000));
  for (std::size_t i = 0; i < std::size(types); ++i) {
    EXPECT_EQ(Received::Messages()[i].type, types[i]);
  }
}

TEST_F(KelBusBroker, AMessageLargerThanTheBrokerTakesIsRefusedAlone) {
  Member holder("large");
  ASSERT_EQ(Received::CollectMessages(holder.Id()), KELBUS_OK);
  const std::string tooLarge(65 << 20, 'L');  // the broker takes 64 MiB
  EXPECT_EQ(Send(holder.Id(), "large", "T", tooLarge), KELBUS_ERR_TOO_LARGE);
  const std::string large(16 << 20, 'l');
  ASSERT_EQ(Send(holder.Id(), "large", "T", large), KELBUS_OK);
  ASSERT_TRUE(Received::AwaitMessages(holder.Id(), 1, 20000));
  EXPECT_TRUE(Received::Messages()[0].bytes == large);
}

TEST_F(KelBusBroker, AMissingBrokerIsReportedWithinSeconds) {
  const int port = m_broker.Port();
  m_broker.Kill();
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(port) + "/test";
  ::testing::internal::CaptureStderr();
  int id = 0;
  const auto start = std::chrono::steady_clock::now();
  const int result = RegisterCommunicator("lonely", &id);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, KELBUS_ERR_UNREACHABLE);
  EXPECT_LT(took, std::chrono::seconds(KELBUS_CONNECT_SECONDS + 1));
  EXPECT_NE(output.find(url), std::string::npos) << output;
  EXPECT_NE(output.find("mosquitto -c"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST_F(KelBusBroker, AMalformedUrlIsReportedWithoutItsPassword) {
  setenv("KELBUS_URL", "mqtt://user:topsecret@host:notaport", 1);
  ::testing::internal::CaptureStderr();
  int id = 0;
  const int result = RegisterCommunicator("confused", &id);
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, KELBUS_ERR_URL);
  EXPECT_NE(output.find("KELBUS_URL"), std::string::npos) << output;
  EXPECT_EQ(output.find("topsecret"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST_F(KelBusBroker, ALostConnectionIsRestoredAndSendsMeanwhileFail) {
  Member member("phoenix");
  ASSERT_EQ(member.Result(), KELBUS_OK);
  ASSERT_EQ(Received::CollectMessages(member.Id()), KELBUS_OK);
  m_broker.Kill();
  // Sends taken before the loss shows are in flight, and go again later.
  int taken = 0;
  int result = KELBUS_OK;
  for (int i = 0; i < 100 && result == KELBUS_OK; ++i) {
    result = Send(member.Id(), "phoenix", "T", "while down");
    if (result == KELBUS_OK)
      ++taken;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(result, KELBUS_ERR_DISCONNECTED);
  ASSERT_TRUE(m_broker.Restart()) << m_broker.Error();
  for (int i = 0; i < 200 && result != KELBUS_OK; ++i) {
    std::this_thread::sleep_for(50ms);
    result = Send(member.Id(), "phoenix", "T", "after");
  }
  ASSERT_EQ(result, KELBUS_OK);
  // A send that was in flight at the loss goes again after the restore and
  // may arrive after "after"; only "after" itself is waited for.
  const auto& messages = Received::Messages();
  const auto afterArrived = [&] {
    return std::any_of(messages.begin(), messages.end(),
                       [](const auto& message) { return message.bytes == "after"; });
  };
  while (!afterArrived())
    ASSERT_TRUE(Received::AwaitMessages(member.Id(), messages.size() + 1, 5000));
  int whileDown = 0;
  for (const auto& message : messages) {
    if (message.bytes == "while down")
      ++whileDown;
    else
      EXPECT_EQ(message.bytes, "after");
  }
  EXPECT_LE(whileDown, taken);
}

TEST_F(KelBusBroker, SendRequestWaitsWhileTheBrokerHoldsBackItsAcknowledgements) {
  Member sink("sink");
  Member source;
  const std::string block(64 * 1024, 'b');
  constexpr int kMessages = 200;
  std::atomic<int> sent{0};
  m_broker.Signal(SIGSTOP);
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) {
      if (Send(source.Id(), "sink", "T", block) != KELBUS_OK)
        return;
      ++sent;
    }
  });
  std::this_thread::sleep_for(1500ms);
  const int sentWhileFrozen = sent;
  m_broker.Signal(SIGCONT);
  sender.join();
  EXPECT_GT(sentWhileFrozen, 0);
  EXPECT_LE(sentWhileFrozen, KELBUS_SEND_WINDOW_BYTES / static_cast<int>(block.size()) + 1);
  EXPECT_EQ(sent, kMessages);
}

}  // namespace
