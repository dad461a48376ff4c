// What the bus promises its callers (KelBus.h), checked on every transport:
// the in-process bus and MQTT through a broker that the test starts, in the
// clear and with TLS and passwords.  Then what only a broker and real
// processes show: departures of processes that exit or die, many open
// descriptors, a lost connection and the limits on sending.
//
// The bus takes plain function pointers, so what its callbacks collect lives
// in process-wide storage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <KelMsgFeaMessaging/KelBus.h>
#include <KelMsgFeaMessaging/KelMsgBBAPI.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "SystemNames.h"
#include "TestBroker.h"

using namespace std::chrono_literals;

namespace {

struct Message {
  std::string type;
  std::string bytes;
  bool operator==(const Message&) const = default;
};

// What the collecting callbacks received; `= {}` empties it.
struct Collected {
  std::vector<Message> messages;
  std::vector<std::string> reports;  // departures, as ReportOf writes them
  int arrivals = 0;                  // bumped by every collecting callback
} g_received;

// A departure as collected; by default, of this host and user.
std::string ReportOf(int pid, const std::string& app, const std::string& host = bustest::HostName(),
                     const std::string& user = bustest::UserName()) {
  return std::to_string(pid) + " " + app + " " + host + " " + user;
}

int CollectMessages(int communicator) {
  return AssociateHandler(
      communicator, nullptr, [](const char* type, const void* buffer, int size) {
        g_received.messages.push_back({type, std::string(static_cast<const char*>(buffer), size)});
        ++g_received.arrivals;
      });
}

int CollectReports(int communicator) {
  return AssociateDisconnectHandler(
      communicator, nullptr, [](int pid, const char* app, const char* host, const char* user) {
        g_received.reports.push_back(ReportOf(pid, app, host, user));
        ++g_received.arrivals;
      });
}

// Dispatches the deliveries of every communicator until `messages` messages
// and `reports` reports have been collected; false once nothing has arrived
// for ten seconds.
bool Await(std::size_t messages, std::size_t reports = 0) {
  while (g_received.messages.size() < messages || g_received.reports.size() < reports) {
    if (BBSysLoopWait(&g_received.arrivals, 10000) != KELBUS_OK)
      return false;
  }
  return true;
}

// Sends `bytes` labelled `type` to `target`.
int Send(int communicator, const std::string& target, const std::string& type,
         const std::string& bytes) {
  // Read by the callbacks, which SendRequest calls before it returns.
  static const std::string* s_type;
  static const std::string* s_bytes;
  s_type = &type;
  s_bytes = &bytes;
  return SendRequest(
      communicator, target.c_str(),
      [](void* buffer, int size) { std::memcpy(buffer, s_bytes->data(), size); },
      [] { return static_cast<int>(s_bytes->size()); }, [] { return s_type->c_str(); });
}

// What KelBusApplicationPresent says of `name`: 1 or 0, or -1 when it fails.
int Presence(int communicator, const std::string& name) {
  int present = -1;
  const int result = KelBusApplicationPresent(communicator, name.c_str(), 5000, &present);
  return result == KELBUS_OK ? present : -1;
}

// A communicator for the length of a scope: registered (and declared, given
// an application) on construction, closed on destruction.  `result` is that
// of registering, or else of declaring.
struct Member {
  explicit Member(const char* app = nullptr, int flag = 0)
      : result(RegisterCommunicator("test", &id)) {
    if (result == KELBUS_OK && app != nullptr)
      result = DeclareApplicationId(id, app, flag);
  }
  ~Member() { CloseCommunicator(id); }
  Member(const Member&) = delete;
  Member& operator=(const Member&) = delete;

  int id = 0;
  int result;
};

class KelBusContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    g_received = {};
    if (GetParam() == "local") {
      setenv("KELBUS_URL", "local:", 1);
      return;
    }
    m_broker.emplace(GetParam() == "mqtts" ? TestBroker::Security::kTlsAndPasswords
                                           : TestBroker::Security::kNone);
    ASSERT_TRUE(m_broker->Running()) << m_broker->Error();
    m_broker->ExportUrl("contract");
  }

  std::optional<TestBroker> m_broker;
};

INSTANTIATE_TEST_SUITE_P(Transports, KelBusContract, ::testing::Values("local", "mqtt", "mqtts"),
                         [](const auto& info) { return info.param; });

TEST_P(KelBusContract, MessagesArriveInOrderWithTheirTypesAndBytes) {
  Member alpha("alpha");
  Member beta;
  ASSERT_EQ(CollectMessages(alpha.id), KELBUS_OK) << KelBusLastError();
  const std::string types[] = {"", "a b/c+#", "\xC3\xA9", std::string(1000, 't')};
  std::vector<Message> sent;
  for (std::size_t i = 0; i < 60; ++i) {
    std::string bytes(i * 7, '\0');
    for (std::size_t j = 0; j < bytes.size(); j += 3)
      bytes[j] = static_cast<char>(i + j);
    sent.push_back({types[i % std::size(types)], bytes});
  }
  // Above the send window, which lets a larger message go alone.
  sent.push_back({"large", std::string(KELBUS_SEND_WINDOW_BYTES + 1, 'L')});
  for (const auto& message : sent)
    ASSERT_EQ(Send(beta.id, "alpha", message.type, message.bytes), KELBUS_OK);
  ASSERT_TRUE(Await(sent.size()));
  EXPECT_TRUE(g_received.messages == sent);
}

std::string g_calls;  // the recording sending callbacks called, in order
int SizeCall() {
  g_calls += "size;";
  return 3;
}
const char* TypeCall() {
  g_calls += "type;";
  return "T";
}
void StreamCall(void* buffer, int size) {
  g_calls += "stream;";
  std::memset(buffer, 'x', static_cast<std::size_t>(size));
}

// Call after call: its result, and a text in KelBusLastError exactly when
// it failed, so that every success clears what the failure before it left.
// The library's facade KelMsgBBAPI passes calls through; the library's own
// tests use all of it but BBSysLoopWait.
TEST_P(KelBusContract, EveryCallChecksItsArgumentsAndReportsItsResult) {
  int watched = 0;
  EXPECT_EQ(BBSysLoopWait(&watched, -1), KELBUS_ERR_BAD_ID);  // no communicator open
  Member me("me");
  Member other;
  ASSERT_EQ(CollectMessages(me.id), KELBUS_OK);
  const int m = me.id, o = other.id, bad = m + 1000;
  int registered = 0, present = -1;
  const KelBusSizeCallback negative = [] { return -1; };
  const KelBusTypeCallback noType = [] { return static_cast<const char*>(nullptr); };
  g_calls.clear();
  const std::pair<int, std::function<int()>> calls[] = {
      {KELBUS_ERR_INVALID, [&] { return RegisterCommunicator("x", nullptr); }},
      {KELBUS_OK, [&] { return RegisterCommunicator("x", &registered); }},
      {KELBUS_ERR_BAD_ID, [&] { return DeclareApplicationId(bad, "x", 0); }},
      {KELBUS_ERR_INVALID, [&] { return DeclareApplicationId(o, "", 0); }},
      {KELBUS_ERR_INVALID, [&] { return DeclareApplicationId(o, nullptr, 0); }},
      {KELBUS_ERR_INVALID, [&] { return DeclareApplicationId(o, "x", 2); }},
      {KELBUS_ERR_INVALID,
       [&] { return DeclareApplicationId(o, std::string(4097, 'a').c_str(), 0); }},
      {KELBUS_OK, [&] { return DeclareApplicationId(o, "other", 0); }},
      {KELBUS_ERR_ALREADY_DECLARED, [&] { return DeclareApplicationId(o, "me", 1); }},
      {KELBUS_ERR_BAD_ID, [&] { return Send(bad, "me", "T", ""); }},
      {KELBUS_ERR_INVALID, [&] { return SendRequest(m, nullptr, StreamCall, SizeCall, TypeCall); }},
      {KELBUS_ERR_INVALID, [&] { return SendRequest(m, "me", nullptr, SizeCall, TypeCall); }},
      {KELBUS_ERR_INVALID, [&] { return SendRequest(m, "me", StreamCall, nullptr, TypeCall); }},
      {KELBUS_ERR_INVALID, [&] { return SendRequest(m, "me", StreamCall, SizeCall, nullptr); }},
      {KELBUS_ERR_INVALID, [&] { return SendRequest(m, "me", StreamCall, negative, TypeCall); }},
      {KELBUS_ERR_INVALID, [&] { return SendRequest(m, "me", StreamCall, SizeCall, noType); }},
      {KELBUS_ERR_INVALID, [&] { return Send(m, "me", "\xFF\xFE", ""); }},
      {KELBUS_ERR_INVALID, [&] { return Send(m, "me", "tab\t", ""); }},
      {KELBUS_OK, [&] { return SendRequest(m, "me", StreamCall, SizeCall, TypeCall); }},
      {KELBUS_ERR_BAD_ID, [&] { return WaitingLoop(bad, 0, &watched); }},
      {KELBUS_ERR_BAD_ID, [&] { return WaitingLoop(0, 0, &watched); }},
      {KELBUS_ERR_INVALID, [&] { return WaitingLoop(m, 0, nullptr); }},
      {KELBUS_OK, [&] { return WaitingLoop(m, 5000, &g_received.arrivals); }},
      {KELBUS_ERR_TIMEOUT, [&] { return WaitingLoop(m, 0, &watched); }},
      {KELBUS_OK, [&] { return Send(m, "me", "T", ""); }},
      {KELBUS_ERR_INVALID, [&] { return BBSysLoopWait(nullptr, 0); }},
      {KELBUS_OK, [&] { return KelMsgBBAPI::BBSysLoopWait(g_received.arrivals, 5000); }},
      {KELBUS_ERR_TIMEOUT, [&] { return BBSysLoopWait(&watched, 0); }},
      {KELBUS_ERR_BAD_ID, [&] { return KelBusApplicationPresent(bad, "me", 0, &present); }},
      {KELBUS_ERR_INVALID, [&] { return KelBusApplicationPresent(m, "", 0, &present); }},
      {KELBUS_ERR_INVALID, [&] { return KelBusApplicationPresent(m, "me", -1, &present); }},
      {KELBUS_ERR_INVALID, [&] { return KelBusApplicationPresent(m, "me", 0, nullptr); }},
      {KELBUS_ERR_BAD_ID, [&] { return AssociateHandler(bad, nullptr, nullptr); }},
      {KELBUS_OK, [&] { return AssociateHandler(m, nullptr, nullptr); }},
      {KELBUS_ERR_BAD_ID, [&] { return AssociateDisconnectHandler(bad, nullptr, nullptr); }},
      {KELBUS_OK, [&] { return AssociateDisconnectHandler(m, nullptr, nullptr); }},
      {KELBUS_ERR_BAD_ID, [&] { return CloseCommunicator(bad); }},
      {KELBUS_OK, [&] { return CloseCommunicator(registered); }},
      {KELBUS_ERR_BAD_ID, [&] { return CloseCommunicator(registered); }},
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(calls[i].second(), calls[i].first) << "call " << i;
    EXPECT_EQ(KelBusLastError()[0] == '\0', calls[i].first == KELBUS_OK)
        << "call " << i << ": " << KelBusLastError();
  }
  // Size, type, stream, in that order, and nothing after a bad answer.
  EXPECT_EQ(g_calls, "size;size;type;stream;");
  EXPECT_TRUE(g_received.messages == std::vector<Message>({{"T", "xxx"}, {"T", ""}}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitingLoop(m, 100, &watched), KELBUS_ERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

// A malformed KELBUS_URL is refused with one line that names it without its
// password, to the sink installed or else to standard error.
std::string g_line;
TEST(KelBusUrl, AMalformedUrlIsRefusedWithOneLine) {
  setenv("KELBUS_URL", "mqtt://u:secret@host:notaport", 1);
  int id = 0;
  KelBusSetDiagnosticSink([](const char* line) { g_line += line; });
  EXPECT_EQ(RegisterCommunicator("test", &id), KELBUS_ERR_URL);
  KelBusSetDiagnosticSink(nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RegisterCommunicator("test", &id), KELBUS_ERR_URL);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), g_line + "\n");
  EXPECT_EQ(
      g_line,
      "KelBus: KELBUS_URL 'mqtt://...@host:notaport' is malformed (the port is not a number "
      "from 1 to 65535); expected mqtt[s]://[user[:password]@]host[:port][/namespace] or local:");
}

TEST_P(KelBusContract, AHeldNameIsRefusedOrTakenOverAndItsLoserIsWokenAndReported) {
  Member first("shared");
  Member second;
  ASSERT_EQ(first.result, KELBUS_OK);
  ASSERT_EQ(CollectReports(second.id), KELBUS_OK);  // the taker learns of its loser
  ASSERT_EQ(CollectMessages(second.id), KELBUS_OK);
  EXPECT_EQ(DeclareApplicationId(second.id, "shared", 0), KELBUS_ERR_NAME_HELD);

  // The holder is waiting when it loses the name; the loss ends its wait.
  int waited = KELBUS_OK, unchanged = 0;
  std::thread holder([&] { waited = WaitingLoop(first.id, 5000, &unchanged); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(DeclareApplicationId(second.id, "shared", 1), KELBUS_OK);
  holder.join();
  EXPECT_EQ(waited, KELBUS_ERR_NAME_LOST);
  EXPECT_EQ(Send(first.id, "shared", "T", "x"), KELBUS_ERR_NAME_LOST);

  Member third;
  EXPECT_EQ(DeclareApplicationId(third.id, "shared", 0), KELBUS_ERR_NAME_HELD);
  ASSERT_EQ(Send(third.id, "shared", "T", "for the new holder"), KELBUS_OK);
  ASSERT_TRUE(Await(1, 1));
  EXPECT_EQ(g_received.messages[0].bytes, "for the new holder");
  EXPECT_EQ(g_received.reports, std::vector{ReportOf(getpid(), "shared")});
}

// A message to a name that nobody has held is dropped: the temporary sender
// has closed, so the broker has it, before the holder declares the name.
// One to a name whose holder left fails, until a successor holds it (and
// has told the sender so by a message).  Asking who holds a name claims
// nothing.
TEST_P(KelBusContract, AnyNameCarriesMessagesAndIsFreeAgainOnceItsHolderLeaves) {
  Member sender("sender");
  Member stranger;
  ASSERT_EQ(CollectMessages(sender.id), KELBUS_OK);
  const std::string names[] = {
      "a/b", "+", "#", "a b%20", "\xC3\xA9t\xC3\xA9", "$SYS", std::string(4096, '/')};
  for (const std::string& name : names) {
    ASSERT_EQ(Send(Member().id, name, "T", "dropped"), KELBUS_OK);
    EXPECT_EQ(Presence(stranger.id, name), 0) << name.size();
    {
      Member holder(name.c_str());
      ASSERT_EQ(holder.result, KELBUS_OK) << name.size() << ": " << KelBusLastError();
      EXPECT_EQ(Presence(stranger.id, name), 1) << name.size();
      ASSERT_EQ(CollectMessages(holder.id), KELBUS_OK);
      ASSERT_EQ(Send(sender.id, name, "T", name), KELBUS_OK);
      ASSERT_TRUE(Await(g_received.messages.size() + 1)) << name.size();
      EXPECT_EQ(g_received.messages.back().bytes, name);
    }
    EXPECT_EQ(Send(stranger.id, name, "T", "lost"), KELBUS_ERR_GONE);
    EXPECT_EQ(KelBusLastError(), "application '" + name + "' has left the bus");
    EXPECT_EQ(Presence(stranger.id, name), 0) << name.size();
    Member successor(name.c_str());
    ASSERT_EQ(successor.result, KELBUS_OK) << name.size() << ": " << KelBusLastError();
    ASSERT_EQ(CollectMessages(successor.id), KELBUS_OK);
    ASSERT_EQ(Send(successor.id, "sender", "T", "back"), KELBUS_OK);
    ASSERT_TRUE(Await(g_received.messages.size() + 1));
    ASSERT_EQ(Send(sender.id, name, "T", "welcome"), KELBUS_OK) << KelBusLastError();
    ASSERT_TRUE(Await(g_received.messages.size() + 1));
    EXPECT_EQ(g_received.messages.back().bytes, "welcome");
  }
}

TEST_P(KelBusContract, DeparturesOfHoldersReachTheWatchersOfTheMoment) {
  Member watcher("watcher");
  ASSERT_EQ(CollectReports(watcher.id), KELBUS_OK);
  {
    Member anonymous;
    Member holder("leaving");
    // Dispatched while the watcher has no receive callback: dropped.
    ASSERT_EQ(Send(holder.id, "watcher", "T", "dropped"), KELBUS_OK);
  }
  ASSERT_TRUE(Await(0, 1));
  EXPECT_EQ(g_received.reports[0], ReportOf(getpid(), "leaving"));

  ASSERT_EQ(CollectMessages(watcher.id), KELBUS_OK);
  ASSERT_EQ(AssociateDisconnectHandler(watcher.id, nullptr, nullptr), KELBUS_OK);
  // A message to itself has passed the broker after the removal did.
  ASSERT_EQ(Send(watcher.id, "watcher", "T", "to itself"), KELBUS_OK);
  ASSERT_TRUE(Await(1));
  EXPECT_EQ(g_received.messages[0].bytes, "to itself");
  { Member unwatched("unwatched"); }
  ASSERT_EQ(CollectReports(watcher.id), KELBUS_OK);
  { Member watched("watched"); }
  ASSERT_TRUE(Await(1, 2));
  EXPECT_EQ(g_received.reports[1], ReportOf(getpid(), "watched"));
}

// Two communicators of one process: the client answers a request after a
// ping and pong, waiting for the pong inside the request's callback, and
// then closes itself inside a callback.  The client's loop leaves the
// server's message "early" to the nested loop, which serves every
// communicator in the order of arrival.
int g_server = 0, g_client = 0, g_pongs = 0;
std::string g_steps;
void Converse(const char* type, const void*, int) {
  const std::string step = type;
  g_steps += step + ";";
  if (step == "request") {
    Send(g_client, "server", "ping", "");
    g_steps += "nested wait " + std::to_string(BBSysLoopWait(&g_pongs, 5000)) + ";";
    Send(g_client, "client", "close", "");
    Send(g_client, "client", "unread", "");
  } else if (step == "ping") {
    Send(g_server, "client", "pong", "");
  } else if (step == "pong") {
    ++g_pongs;
  } else if (step == "close") {
    CloseCommunicator(g_client);
  }
}

TEST_P(KelBusContract, CallbacksMaySendWaitAgainAndCloseTheirCommunicator) {
  const Member server("server");
  const Member client("client");
  g_server = server.id;
  g_client = client.id;
  ASSERT_EQ(AssociateHandler(g_server, nullptr, &Converse), KELBUS_OK);
  ASSERT_EQ(AssociateHandler(g_client, nullptr, &Converse), KELBUS_OK);
  g_steps.clear();
  ASSERT_EQ(Send(g_server, "server", "early", ""), KELBUS_OK);
  ASSERT_EQ(Send(g_server, "client", "request", ""), KELBUS_OK);
  int watched = 0;
  EXPECT_EQ(WaitingLoop(g_client, 5000, &watched), KELBUS_ERR_BAD_ID);
  EXPECT_EQ(g_steps, "request;early;ping;pong;nested wait 0;close;");
  EXPECT_EQ(CloseCommunicator(g_client), KELBUS_ERR_BAD_ID);
}

// The in-process bus is the process's own: a forked child starts without the
// parent's communicators.
TEST(KelBusLocal, AForkedChildHasABusOfItsOwn) {
  setenv("KELBUS_URL", "local:", 1);
  Member parent("name");
  ASSERT_EQ(parent.result, KELBUS_OK);
  ChildProcess child = ChildProcess::Fork([] { return -Member("name").result; });
  EXPECT_EQ(child.ExitCode(10s), KELBUS_OK);
}

// What only a broker shows.
class KelBusBroker : public KelBusContract {};
INSTANTIATE_TEST_SUITE_P(Transports, KelBusBroker, ::testing::Values("mqtt"),
                         [](const auto& info) { return info.param; });

// One process exits normally holding thousands of descriptors, so that the
// bus's sockets lie above what select() can watch; another is killed while a
// forked child of it holds copies of its sockets.  Both are reported, once
// the watcher has waited a second for them to come back.
TEST_P(KelBusBroker, ExitingAndKilledProcessesAreReported) {
  setenv("KELBUS_DEPARTURE_DELAY_SECONDS", "1", 1);
  Member watcher("watcher");
  ASSERT_EQ(CollectMessages(watcher.id), KELBUS_OK);
  ASSERT_EQ(CollectReports(watcher.id), KELBUS_OK);
  ChildProcess exiter = ChildProcess::Fork([] {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;  // what any process may raise its limit to
    setrlimit(RLIMIT_NOFILE, &limit);
    for (int i = 0; i < 1100; ++i) {
      if (open("/dev/null", O_RDONLY) < 0)
        return 2;
    }
    const Member exiter("exiter");
    if (exiter.result != KELBUS_OK || Send(exiter.id, "watcher", "ready", "") != KELBUS_OK)
      return 3;
    std::exit(0);
  });
  ASSERT_TRUE(Await(1, 1));
  EXPECT_EQ(exiter.ExitCode(10s), 0);
  EXPECT_EQ(g_received.reports[0], ReportOf(exiter.Pid(), "exiter"));

  ChildProcess parent = ChildProcess::Fork([] {
    const Member parent("parent");
    // A plain fork: a ChildProcess would die with its parent, and the point
    // is a grandchild that outlives it holding the inherited sockets.
    const pid_t grandchild = parent.result != KELBUS_OK ? -1 : fork();
    if (grandchild == 0) {
      std::this_thread::sleep_for(30s);
      _exit(0);
    }
    if (Send(parent.id, "watcher", "ready", std::to_string(grandchild)) != KELBUS_OK)
      return 1;
    std::this_thread::sleep_for(30s);
    return 0;
  });
  ASSERT_TRUE(Await(2, 1));
  const pid_t grandchild = std::stoi(g_received.messages[1].bytes);
  parent.Kill();
  const bool reported = Await(2, 2);
  kill(grandchild, SIGKILL);
  ASSERT_TRUE(reported);
  EXPECT_EQ(g_received.reports[1], ReportOf(parent.Pid(), "parent"));
}

// While the broker is away, sends go on and joining names the URL and how to
// start a broker; once it is back, what was sent meanwhile arrives in order.
TEST_P(KelBusBroker, ALostConnectionIsRestoredAndWhatWasSentMeanwhileArrives) {
  Member member("phoenix");
  ASSERT_EQ(CollectMessages(member.id), KELBUS_OK);
  ::testing::internal::CaptureStderr();
  m_broker->Kill();
  // Some go before the loss shows, some after.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Send(member.id, "phoenix", "T", std::to_string(i)), KELBUS_OK) << KelBusLastError();
    std::this_thread::sleep_for(20ms);
  }
  int lonely = 0;
  EXPECT_EQ(RegisterCommunicator("lonely", &lonely), KELBUS_ERR_UNREACHABLE);
  ASSERT_TRUE(m_broker->Restart()) << m_broker->Error();
  ASSERT_TRUE(Await(20));
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(g_received.messages[i].bytes, std::to_string(i));
  const std::string url = m_broker->Url("contract");
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
  EXPECT_NE(lines.find("KelBus: lost the connection to " + url + " ("), std::string::npos) << lines;
  EXPECT_NE(lines.find("KelBus: no MQTT broker answers at " + url), std::string::npos) << lines;
  EXPECT_NE(lines.find("KelBus: the connection to " + url + " is restored\n"), std::string::npos)
      << lines;
}

// A plain MQTT client forges the sequence labels of a sender: a message
// seen before is dropped, one after a gap is held back for the sender to
// fill the gap (this one never will), a malformed label is refused with a
// report, and other properties are nobody's label.
TEST_P(KelBusBroker, RepeatsAndMessagesAfterAGapAreDroppedAndForgeriesReported) {
  Member holder("numbered");
  ASSERT_EQ(CollectMessages(holder.id), KELBUS_OK);
  ::testing::internal::CaptureStderr();
  const std::string published[][3] = {{"kelbus-seq", "00000000000000ab:1", "one"},
                                      {"kelbus-seq", "00000000000000ab:1", "again"},
                                      {"kelbus-seq", "00000000000000ab:4", "four"},
                                      {"kelbus-seq", "00000000000000AB:5", "forged"},
                                      {"note", "00000000000000ab:1", "plain"}};
  for (const auto& [property, label, text] : published) {
    ChildProcess publisher = ChildProcess::Exec(
        {KELMSG_MOSQUITTO_PUB, "-p", std::to_string(m_broker->Port()), "-V", "5", "-q", "1", "-t",
         "contract/a/numbered", "-m", text, "-D", "publish", "user-property", property, label});
    ASSERT_EQ(publisher.ExitCode(10s), 0) << text;
  }
  ASSERT_TRUE(Await(2));
  EXPECT_TRUE(g_received.messages == std::vector<Message>({{"", "one"}, {"", "plain"}}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KelBus: dropped a message to application 'numbered' whose sequence label "
            "'00000000000000AB:5' is malformed\n");
}

// SendRequest waits while the broker holds back its acknowledgements, and
// while the receiver has not dispatched what came before; it refuses alone
// a message larger than the broker takes.
TEST_P(KelBusBroker, SendingKeepsWithinTheWindowsAndTheBrokersLimit) {
  Member sink("sink");
  Member source;
  ASSERT_EQ(CollectMessages(sink.id), KELBUS_OK);
  ASSERT_EQ(Send(source.id, "sink", "T", ""), KELBUS_OK);  // learns who holds it
  const std::string block(64 * 1024, 'b');
  const int window = KELBUS_RECEIVE_WINDOW_BYTES / static_cast<int>(block.size());
  std::atomic<int> sent{0};
  m_broker->Signal(SIGSTOP);
  std::thread sender([&] {
    while (sent < 2 * window && Send(source.id, "sink", "T", block) == KELBUS_OK)
      ++sent;
  });
  std::this_thread::sleep_for(1500ms);
  const int sentWhileFrozen = sent;
  m_broker->Signal(SIGCONT);
  for (int before = -1; before != sent;) {  // until the sender stops
    before = sent;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GT(sentWhileFrozen, 0);
  EXPECT_LE(sentWhileFrozen, KELBUS_SEND_WINDOW_BYTES / static_cast<int>(block.size()) + 1);
  EXPECT_LE(sent, window);
  ASSERT_TRUE(Await(2 * window + 1));
  sender.join();
  EXPECT_EQ(sent, 2 * window);

  const std::string tooLarge(65 << 20, 'L');  // the broker takes 64 MiB
  EXPECT_EQ(Send(source.id, "sink", "T", tooLarge), KELBUS_ERR_TOO_LARGE);
  ASSERT_EQ(Send(source.id, "sink", "T", "next"), KELBUS_OK);
  ASSERT_TRUE(Await(2 * window + 2));
  EXPECT_EQ(g_received.messages.back().bytes, "next");
}

}  // namespace
