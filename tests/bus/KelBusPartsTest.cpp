// The bus's parts that need no network: the URL, topic names, the records of
// presence and departure, the send window, the credit windows and the
// sequence tracker.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BusAddress.h"
#include "BusCredentials.h"
#include "BusTopics.h"
#include "CreditLedger.h"
#include "ProcessRecord.h"
#include "ScratchDirectory.h"
#include "SendWindow.h"
#include "SequenceTracker.h"

namespace kelbus {
namespace {

using namespace std::chrono_literals;

// Each URL, how it is described (everything but the password) and the
// password; nothing where the URL is refused, whose refusal shows no password.
TEST(KelBusUrl, WellFormedUrlsGiveEveryPartAndOthersAreRefused) {
  const std::pair<const char*, const char*> rows[] = {
      {"mqtt://solver:s%40cret%3A1@cluster-head:18830/suite/one",
       "mqtt://solver@cluster-head:18830/suite/one password s@cret:1"},
      {"mqtt://localhost", "mqtt://localhost:1883/kelbus"},
      {"mqtt://h:1/ns//", "mqtt://h:1/ns"},
      {"mqtt://h:65535/", "mqtt://h:65535/kelbus"},
      {"mqtt://u%41:%7e@h", "mqtt://uA@h:1883/kelbus password ~"},
      {"mqtt://[::1]:1884/ns", "mqtt://[::1]:1884/ns"},
      {"mqtt://[fe80::2]", "mqtt://[fe80::2]:1883/kelbus"},
      {"mqtts://u:p%3F@broker.site", "mqtts://u@broker.site:8883/kelbus password p?"},
      {"mqtts://h:1883/ns", "mqtts://h:1883/ns"},
      {"local:", "local:"},
      {"tcp://host", ""},
      {"mqtt://:1883", ""},
      {"mqtt://host:", ""},
      {"mqtt://host:0", ""},
      {"mqtt://host:65536", ""},
      {"mqtt://host:12x", ""},
      {"mqtt://host/a+b", ""},
      {"mqtt://host/a#", ""},
      {"mqtt://host/100%", ""},
      {"mqtt://@host", ""},
      {"mqtt://us%zzer@host", ""},
      {"mqtt://u:secret%4@host", ""},
      {"mqtt://u:secret%4g@host", ""},
      {"mqtt://[::1", ""},
      {"mqtt://[::1]x", ""},
      {"local:x", ""},
      {"mqtts://host?cafile=/etc/ca.pem", ""},
      {"mqtts://u:secret@host/ns?x", ""},
      {"mqtt://u:secret@host#top", ""},
      {"mqtt://u:secret/x@host", ""},
      {"mqtt:/u:secret@host", ""},
      {"http://u:secret@host", ""},
      {"mqtt://ho st", ""},
      {"mqtt://[::1;x]", ""},
  };
  for (const auto& [url, expected] : rows) {
    std::string why;
    const auto address = ParseBusUrl(url, &why);
    const std::string password = address && !address->password.empty() ? " password " : "";
    EXPECT_EQ(address ? address->Describe() + password + address->password : "", expected) << why;
    EXPECT_EQ((WithoutCredentials(url) + why).find("secret"), std::string::npos) << url;
  }
}

// The environment completes the address; what contradicts it is refused.
TEST(KelBusUrl, CredentialsComeFromFilesNamedInTheEnvironment) {
  const ScratchDirectory scratch;
  std::ofstream(scratch / "password") << "pass word\r\nsecond line\n";
  std::ofstream(scratch / "empty") << "\n";
  struct Row {
    const char* url;
    std::vector<std::pair<const char*, std::string>> variables;
    const char* passwordOrWhy;  // the password read, or a part of the refusal
  };
  const std::string ca = scratch / "password";  // readable is all that is checked
  const Row rows[] = {
      {"mqtts://u@h", {{"KELBUS_PASSWORD_FILE", scratch / "password"}}, "pass word"},
      {"mqtt://u@h", {{"KELBUS_PASSWORD_FILE", scratch / "password"}}, "pass word"},
      {"mqtts://u@h",
       {{"KELBUS_CA_FILE", ca}, {"KELBUS_CERT_FILE", ca}, {"KELBUS_KEY_FILE", ca}},
       ""},
      {"mqtts://h", {{"KELBUS_PASSWORD_FILE", scratch / "password"}}, "names no user"},
      {"mqtts://u:p@h", {{"KELBUS_PASSWORD_FILE", scratch / "password"}}, "both"},
      {"mqtts://u@h", {{"KELBUS_PASSWORD_FILE", scratch / "empty"}}, "holds no password"},
      {"mqtts://u@h", {{"KELBUS_PASSWORD_FILE", scratch / "none"}}, "cannot read"},
      {"mqtt://h", {{"KELBUS_CA_FILE", ca}}, "does not use TLS"},
      {"mqtts://h", {{"KELBUS_CA_FILE", scratch / "none"}}, "cannot read KELBUS_CA_FILE"},
      {"mqtts://h", {{"KELBUS_CERT_FILE", ca}}, "go together"},
      {"mqtts://h", {{"KELBUS_KEY_FILE", ca}}, "go together"},
  };
  for (const Row& row : rows) {
    for (const auto& [name, value] : row.variables)
      setenv(name, value.c_str(), 1);
    std::string why;
    auto address = ParseBusUrl(row.url, &why);
    ASSERT_TRUE(address) << why;
    const bool added = AddCredentialsFromEnvironment(&*address, &why);
    const std::string expected = row.passwordOrWhy;
    if (added) {
      EXPECT_EQ(address->password, expected) << row.url;
      std::string tlsFiles;
      for (const auto& [name, value] : row.variables)
        tlsFiles += std::string(name) == "KELBUS_PASSWORD_FILE" ? "" : value;
      EXPECT_EQ(address->tls.caFile + address->tls.certFile + address->tls.keyFile, tlsFiles);
    } else {
      EXPECT_NE(why.find(expected), std::string::npos) << row.url << ": " << why;
      EXPECT_EQ(why.find("pass word"), std::string::npos) << why;
    }
    for (const auto& [name, value] : row.variables)
      unsetenv(name);
  }
}

TEST(KelBusTopics, AnyApplicationNameBecomesOneSafeLevel) {
  const BusTopics topics("suite");
  const std::string odd("solver_1.a-b/+#d e%\0\xC3\xFF", 22);
  std::string topic;
  topics.MessageTopic(odd, "job", &topic);
  EXPECT_EQ(topic, "suite/a/solver_1.a-b%2F%2B%23d%20e%25%00%C3%FF/job");
  // The sender level the broker let through: only the exact escaped form of
  // one name counts as an application.
  using Level = BusTopics::SenderLevel;
  const std::pair<std::string, Level> levels[] = {
      {"suite/a/job", Level::kNone},
      {"suite/a/job/" + topic.substr(8, topic.size() - 12), Level::kApplication},
      {"suite/a/job/a%2f", Level::kMalformed},
      {"suite/a/job/%61", Level::kMalformed},
      {"suite/a/job/a%2", Level::kMalformed},
      {"suite/a/job/", Level::kMalformed},
      {"suite/a/job/a/b", Level::kMalformed},
      {"suite/a/jobx/a", Level::kMalformed},
  };
  for (const auto& [level, expected] : levels) {
    std::string from;
    EXPECT_EQ(topics.SenderOf(level, "job", &from), expected) << level;
    if (expected == Level::kApplication) {
      EXPECT_EQ(from, odd);
    }
  }
  EXPECT_EQ(topics.PresenceTopic("a/b"), "suite/p/a%2Fb");
  EXPECT_EQ(topics.HolderClientId("solver"), "suite/a/solver");
  // Keyed by the holder's secret: the same secret gives the same identifier.
  const std::string keyed = BusTopics("suite", "pw").HolderClientId("solver");
  EXPECT_EQ(keyed.size(), std::string_view("suite/a/solver/").size() + 32) << keyed;
  EXPECT_TRUE(keyed.starts_with("suite/a/solver/")) << keyed;
  EXPECT_EQ(BusTopics("suite", "pw").HolderClientId("solver"), keyed);
  EXPECT_NE(BusTopics("suite", "px").HolderClientId("solver"), keyed);
  EXPECT_NE(BusTopics("suite", "pw").HolderClientId("solves"), keyed);
  EXPECT_EQ(topics.CommunicatorClientId("my tool", "node7", 42, 3, "ab"),
            "suite/c/node7/42/3/ab/my%20tool");
}

// Records come from other processes: anything but exactly one is refused.
TEST(KelBusRecords, OnlyWholeRecordsDecode) {
  const std::string bytes = ProcessRecord().Encode() + "x";
  for (std::size_t size = 0; size <= bytes.size(); ++size)
    EXPECT_EQ(ProcessRecord::Decode(bytes.data(), size).has_value(), size + 1 == bytes.size());
  for (const auto& [at, value] : {std::pair{0, '\x02'}, {1, '\x04'}}) {
    std::string damaged = bytes.substr(0, bytes.size() - 1);
    damaged[at] = value;  // the version, the kind
    EXPECT_FALSE(ProcessRecord::Decode(damaged.data(), damaged.size())) << at;
  }
}

// The contract tests send a message larger than the window, which goes
// alone, and enough messages that every acknowledgement must empty it.
TEST(KelBusSendWindow, CountsWhatTheBrokerHasNotAcknowledged) {
  SendWindow window;
  for (int mid = 1; mid <= 50; ++mid)
    window.Add(mid, 10);
  for (int mid = 1; mid <= 40; ++mid)
    window.Acknowledge(mid);
  for (int mid = 51; mid <= 150; ++mid)  // grows its ring, which has moved on
    window.Add(mid, 10);
  for (const int mid : {42, 42, 999})  // out of order, twice, unknown
    window.Acknowledge(mid);
  EXPECT_TRUE(window.HasRoomFor(910, 2000));
  EXPECT_FALSE(window.HasRoomFor(911, 2000));
  for (int mid = 41; mid <= 150; ++mid)
    window.Acknowledge(mid);
  EXPECT_TRUE(window.Empty());
}

// Four messages of 1000 bytes went to the holder of claim 7; whether one as
// large as the window may follow once each event has come.  A report names
// the last message dispatched and frees every one up to it, those lost on
// the way included: else a gap would hold the sender for ever.
TEST(KelBusCreditLedger, AReportFreesWhatCameBeforeItLostOrNot) {
  constexpr std::size_t kWindow = 4000;
  const auto record = [](ProcessRecord::Kind kind, std::uint64_t claim) {
    ProcessRecord arrived;
    arrived.kind = kind;
    arrived.claim = claim;
    arrived.app = "app";
    return arrived;
  };
  using Room = CreditLedger::Room;
  const std::pair<std::function<void(CreditLedger&)>, Room> rows[] = {
      {[](CreditLedger&) {}, Room::kTimedOut},
      {[](CreditLedger& ledger) { ledger.Credited(7, 4); }, Room::kGo},  // 2 and 3 lost
      {[](CreditLedger& ledger) { ledger.Credited(7, 3); }, Room::kTimedOut},
      {[](CreditLedger& ledger) { ledger.Credited(8, 4); }, Room::kTimedOut},  // not the holder
      {[&](CreditLedger& ledger) {
         ledger.RecordArrived(record(ProcessRecord::Kind::kPresent, 8));
       },
       Room::kGo},
      {[&](CreditLedger& ledger) {
         ledger.RecordArrived(record(ProcessRecord::Kind::kDeparted, 7));
       },
       Room::kGone},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    CreditLedger ledger(kWindow);
    ledger.Add("app");
    ledger.RecordArrived(record(ProcessRecord::Kind::kPresent, 7));
    for (int message = 0; message < 4; ++message)
      ledger.Sent("app", 1000, "topic", "T", "");
    rows[i].first(ledger);
    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    EXPECT_EQ(ledger.WaitForRoom("app", kWindow, soon, [] { return false; }), rows[i].second)
        << "row " << i;
  }
}

// What a sender keeps goes again in order, to the holder it was sent to,
// until a report frees it.
TEST(KelBusCreditLedger, KeepsWhatTheHolderHasNotReportedForSendingAgain) {
  CreditLedger ledger(4000);
  ledger.Add("app");
  ProcessRecord holder;
  holder.kind = ProcessRecord::Kind::kPresent;
  holder.claim = 7;
  holder.app = "app";
  ledger.Sent("app", 100, "lost", "T", "0");  // before anybody held it: not kept
  ledger.RecordArrived(holder);
  for (const char* bytes : {"1", "2", "3"})
    ledger.Sent("app", 100, "topic", "T", bytes);
  const auto again = [&](auto resend) {
    std::string sent;
    resend([&](const CreditLedger::Kept& kept) {
      sent += kept.topic + "/" + kept.type + "/" + kept.bytes + std::to_string(kept.sequence) + " ";
    });
    return sent;
  };
  using Resender = const CreditLedger::Resender&;
  EXPECT_EQ(again([&](Resender r) { ledger.ResendAll(r); }), "topic/T/12 topic/T/23 topic/T/34 ");
  EXPECT_EQ(again([&](Resender r) { ledger.ResendTo(7, 2, r); }), "topic/T/23 topic/T/34 ");
  EXPECT_EQ(again([&](Resender r) { ledger.ResendTo(8, 0, r); }), "");
  ledger.Credited(7, 3);
  EXPECT_EQ(again([&](Resender r) { ledger.ResendTo(7, 0, r); }), "topic/T/34 ");
}

// A holder's memory of its senders is bounded: the least recent is
// forgotten, and then taken for new.
TEST(KelBusSequenceTracker, ForgetsTheLeastRecentSenderWhenFull) {
  using Kind = SequenceTracker::Kind;
  const auto now = SequenceTracker::Clock::now();
  SequenceTracker tracker(2, 1s, 1s);
  tracker.Arrived(1, 5, now);
  tracker.Arrived(2, 5, now);
  EXPECT_EQ(tracker.Arrived(1, 5, now).kind, Kind::kRepeat);  // 1 is now the most recent
  tracker.Arrived(3, 5, now);                                 // 2 goes
  EXPECT_EQ(tracker.Arrived(1, 5, now).kind, Kind::kRepeat);
  EXPECT_EQ(tracker.Arrived(2, 9, now).kind, Kind::kNext);
  // Labels are read by other processes: every digit of the sender counts.
  std::string label;
  SequenceLabel(0xf0000000000000abULL, 5, &label);
  EXPECT_EQ(label, "f0000000000000ab:5");
}

// Sender 1's messages from 5 on, as they arrive (sequence, seconds after
// the first): what the holder does with each.  A gap holds what follows back
// until the patience (10 s) runs out; the sender is reminded at most once a
// second of each kind.
TEST(KelBusSequenceTracker, HoldsMessagesAfterAGapBackUntilPatienceRunsOut) {
  using Kind = SequenceTracker::Kind;
  struct Row {
    std::uint64_t sequence;
    int second;
    SequenceTracker::Verdict verdict;
  };
  const Row rows[] = {
      {5, 0, {Kind::kNext, 0, 5, false}},   {5, 0, {Kind::kRepeat, 0, 5, true}},
      {4, 0, {Kind::kRepeat, 0, 5, false}}, {8, 0, {Kind::kAhead, 0, 5, true}},
      {9, 0, {Kind::kAhead, 0, 5, false}},  {5, 0, {Kind::kRepeat, 0, 5, false}},
      {9, 1, {Kind::kAhead, 0, 5, true}},   {6, 2, {Kind::kNext, 0, 6, false}},
      {8, 3, {Kind::kAhead, 0, 6, true}},   {8, 12, {Kind::kAhead, 0, 6, true}},
      {9, 13, {Kind::kNext, 2, 9, false}},  {10, 30, {Kind::kNext, 0, 10, false}},
  };
  const auto start = SequenceTracker::Clock::now();
  SequenceTracker tracker(4, 10s, 1s);
  for (const Row& row : rows) {
    const auto verdict = tracker.Arrived(1, row.sequence, start + std::chrono::seconds(row.second));
    EXPECT_EQ(verdict.kind, row.verdict.kind) << row.sequence << " at " << row.second;
    EXPECT_EQ(verdict.lost, row.verdict.lost) << row.sequence << " at " << row.second;
    EXPECT_EQ(verdict.last, row.verdict.last) << row.sequence << " at " << row.second;
    EXPECT_EQ(verdict.remind, row.verdict.remind) << row.sequence << " at " << row.second;
  }
}

}  // namespace
}  // namespace kelbus
