// The bus's parts that need no network: the URL, topic names, the records of
// presence and departure, and the send window.
#include <gtest/gtest.h>

#include <KelMsgFeaMessaging/KelBus.h>

#include <cstdlib>
#include <string>

#include "BusAddress.h"
#include "BusTestSupport.h"
#include "BusTopics.h"
#include "ProcessRecord.h"
#include "SendWindow.h"
#include "SequenceTracker.h"

namespace kelbus {
namespace {

TEST(KelBusUrl, WellFormedUrlsGiveEveryPart) {
  // The URL, and how it is described (everything but the password) and the
  // password.
  const char* const rows[][3] = {
      {"mqtt://solver:s%40cret%3A1@cluster-head:18830/suite/one",
       "mqtt://solver@cluster-head:18830/suite/one", "s@cret:1"},
      {"mqtt://localhost", "mqtt://localhost:1883/kelbus", ""},
      {"mqtt://h:1/ns//", "mqtt://h:1/ns", ""},
      {"mqtt://h:65535/", "mqtt://h:65535/kelbus", ""},
      {"mqtt://u%41:%7e@h", "mqtt://uA@h:1883/kelbus", "~"},
      {"mqtt://[::1]:1884/ns", "mqtt://[::1]:1884/ns", ""},
      {"mqtt://[fe80::2]", "mqtt://[fe80::2]:1883/kelbus", ""},
      {"local:", "local:", ""},
  };
  for (const auto& [url, described, password] : rows) {
    std::string why;
    const auto address = ParseBusUrl(url, &why);
    ASSERT_TRUE(address) << url << ": " << why;
    EXPECT_EQ(address->Describe(), described);
    EXPECT_EQ(address->password, password) << url;
  }
}

// RegisterCommunicator refuses them, with one line that names the URL
// without its password.
TEST(KelBusUrl, MalformedUrlsAreRefusedWithOneLineThatHidesThePassword) {
  const char* const malformed[] = {"tcp://host",
                                   "mqtt://",
                                   "mqtt://:1883",
                                   "mqtt://host:",
                                   "mqtt://host:0",
                                   "mqtt://host:65536",
                                   "mqtt://host:12x",
                                   "mqtt://host:-1",
                                   "mqtt://host/a+b",
                                   "mqtt://host/a#",
                                   "mqtt://host/100%",
                                   "mqtt://@host",
                                   "mqtt://us%zzer@host",
                                   "mqtt://u:secret%4@host",
                                   "mqtt://u:secret%@host",
                                   "mqtt://u:secret%4g@host",
                                   "mqtt://u:secret@host:notaport",
                                   "mqtt://[::1",
                                   "mqtt://[::1]x",
                                   "local:x",
                                   "mqtt:/host"};
  for (const char* url : malformed) {
    setenv("KELBUS_URL", url, 1);
    const bustest::DiagnosticLines diagnostics;
    int id = 0;
    EXPECT_EQ(RegisterCommunicator("test", &id), KELBUS_ERR_URL) << url;
    const auto lines = diagnostics.Lines();
    ASSERT_EQ(lines.size(), 1u) << url;
    EXPECT_NE(lines[0].find("KELBUS_URL"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("secret"), std::string::npos) << lines[0];
  }
  EXPECT_EQ(WithoutCredentials("mqtt://u:secret@host:1/ns"), "mqtt://...@host:1/ns");
  EXPECT_EQ(WithoutCredentials("mqtt://host/ns@x"), "mqtt://host/ns@x");
}

TEST(KelBusTopics, AnyApplicationNameBecomesOneSafeLevel) {
  const BusTopics topics("suite");
  EXPECT_EQ(topics.MessageTopic("solver_1.a-b"), "suite/a/solver_1.a-b");
  EXPECT_EQ(topics.MessageTopic("a/b+c#d e%"), "suite/a/a%2Fb%2Bc%23d%20e%25");
  EXPECT_EQ(topics.MessageTopic(std::string("x\0y", 3)), "suite/a/x%00y");
  EXPECT_EQ(topics.MessageTopic("\xC3\xA9t\xFF"), "suite/a/%C3%A9t%FF");
  EXPECT_EQ(topics.PresenceTopic("a/b"), "suite/p/a%2Fb");
  EXPECT_EQ(topics.PresenceFilter(), "suite/p/+");
  EXPECT_TRUE(topics.IsMessageTopic("suite/a/x"));
  EXPECT_FALSE(topics.IsMessageTopic("suite/p/x"));
  EXPECT_TRUE(topics.IsPresenceTopic("suite/p/x"));
  EXPECT_FALSE(topics.IsPresenceTopic("other/p/x"));
  EXPECT_EQ(topics.HolderClientId("solver"), "suite/a/solver");
  EXPECT_EQ(topics.CommunicatorClientId("my tool", "node7", 42, 3, "ab"),
            "suite/c/node7/42/3/ab/my%20tool");
}

// Records come from other processes: anything but exactly one is refused.
TEST(KelBusRecords, OnlyWholeRecordsDecode) {
  ProcessRecord record;
  record.app = "app";
  const std::string bytes = record.Encode();
  ASSERT_TRUE(ProcessRecord::Decode(bytes.data(), bytes.size()));
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(ProcessRecord::Decode(bytes.data(), size)) << size << " bytes";
  const std::string longer = bytes + "x";
  EXPECT_FALSE(ProcessRecord::Decode(longer.data(), longer.size()));
  for (const auto& [at, value] : {std::pair{0, '\x02'}, {1, '\x09'}, {14, '\xFF'}}) {
    std::string damaged = bytes;
    damaged[at] = value;  // version, kind, the application's byte count
    EXPECT_FALSE(ProcessRecord::Decode(damaged.data(), damaged.size())) << at;
  }
}

TEST(KelBusSendWindow, CountsWhatTheBrokerHasNotAcknowledged) {
  SendWindow window;
  EXPECT_TRUE(window.HasRoomFor(5000, 1000));  // alone, any size goes
  for (int mid = 1; mid <= 50; ++mid)
    window.Add(mid, 10);
  for (int mid = 1; mid <= 40; ++mid)
    window.Acknowledge(mid);
  for (int mid = 51; mid <= 150; ++mid)  // grows its ring, which has moved on
    window.Add(mid, 10);
  EXPECT_TRUE(window.HasRoomFor(900, 2000));
  EXPECT_FALSE(window.HasRoomFor(901, 2000));
  for (const int mid : {42, 42, 999})  // out of order, twice, unknown
    window.Acknowledge(mid);
  EXPECT_TRUE(window.HasRoomFor(910, 2000));
  EXPECT_FALSE(window.HasRoomFor(911, 2000));
  for (int mid = 41; mid <= 150; ++mid)
    window.Acknowledge(mid);
  EXPECT_TRUE(window.Empty());
}

// A holder's memory of its senders is bounded: the least recent is
// forgotten, and then taken for new.
TEST(KelBusSequenceTracker, ForgetsTheLeastRecentSenderWhenFull) {
  SequenceTracker tracker(2);
  tracker.Arrived(1, 5);
  tracker.Arrived(2, 5);
  EXPECT_FALSE(tracker.Arrived(1, 5).deliver);  // a repeat; 1 is now the most recent
  tracker.Arrived(3, 5);                        // 2 goes
  EXPECT_FALSE(tracker.Arrived(1, 5).deliver);
  EXPECT_TRUE(tracker.Arrived(2, 5).deliver);
}

}  // namespace
}  // namespace kelbus
