// The bus's parts that need no network: the URL, topic names, the records of
// presence and departure, and the send window.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "BusAddress.h"
#include "BusTopics.h"
#include "ProcessRecord.h"
#include "SendWindow.h"

namespace kelbus {
namespace {

std::optional<BusAddress> Parse(const std::string& url) {
  std::string why;
  auto address = ParseBusUrl(url, &why);
  if (!address) {
    EXPECT_FALSE(why.empty()) << url;
  }
  return address;
}

TEST(KelBusUrl, FullFormGivesEveryPart) {
  const auto address = Parse("mqtt://solver:s%40cret%3A1@cluster-head:18830/suite/one");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->kind, BusAddress::Kind::kMqtt);
  EXPECT_EQ(address->user, "solver");
  EXPECT_EQ(address->password, "s@cret:1");
  EXPECT_EQ(address->host, "cluster-head");
  EXPECT_EQ(address->port, 18830);
  EXPECT_EQ(address->nameSpace, "suite/one");
  EXPECT_EQ(address->Describe(), "mqtt://solver@cluster-head:18830/suite/one");
}

TEST(KelBusUrl, DefaultsFillWhatIsLeftOut) {
  const auto address = Parse("mqtt://localhost");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->port, 1883);
  EXPECT_EQ(address->nameSpace, "kelbus");
  EXPECT_TRUE(address->user.empty());
  const auto trailingSlash = Parse("mqtt://localhost:1999/");
  ASSERT_TRUE(trailingSlash);
  EXPECT_EQ(trailingSlash->nameSpace, "kelbus");
  const auto userOnly = Parse("mqtt://monitor@localhost");
  ASSERT_TRUE(userOnly);
  EXPECT_EQ(userOnly->user, "monitor");
  EXPECT_EQ(userOnly->password, "");
}

TEST(KelBusUrl, BracketsHoldAnIpv6Host) {
  const auto address = Parse("mqtt://[::1]:1884/ns");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->host, "::1");
  EXPECT_EQ(address->port, 1884);
  EXPECT_EQ(address->Describe(), "mqtt://[::1]:1884/ns");
  const auto noPort = Parse("mqtt://[fe80::2]");
  ASSERT_TRUE(noPort);
  EXPECT_EQ(noPort->host, "fe80::2");
  EXPECT_EQ(noPort->port, 1883);
}

TEST(KelBusUrl, LocalSelectsTheInProcessBus) {
  const auto address = Parse("local:");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->kind, BusAddress::Kind::kLocal);
}

TEST(KelBusUrl, MalformedUrlsAreRefused) {
  for (const char* url :
       {"", "tcp://host", "mqtt://", "mqtt://:1883", "mqtt://host:", "mqtt://host:0",
        "mqtt://host:65536", "mqtt://host:12x", "mqtt://host/a+b", "mqtt://host/a#",
        "mqtt://host/100%", "mqtt://@host", "mqtt://us%zzer@host", "mqtt://us%4@host",
        "mqtt://[::1", "mqtt://[::1]x", "local:x", "mqtt:/host"}) {
    EXPECT_FALSE(Parse(url)) << url;
  }
}

TEST(KelBusUrl, CredentialsAreLeftOutOfMessages) {
  EXPECT_EQ(WithoutCredentials("mqtt://user:secret@host:1/ns"), "mqtt://...@host:1/ns");
  EXPECT_EQ(WithoutCredentials("mqtt://host/ns@x"), "mqtt://host/ns@x");
  EXPECT_EQ(WithoutCredentials("garbage"), "garbage");
}

TEST(KelBusTopics, AnyApplicationNameBecomesOneSafeLevel) {
  const BusTopics topics("suite");
  EXPECT_EQ(topics.MessageTopic("solver_1.a-b"), "suite/a/solver_1.a-b");
  EXPECT_EQ(topics.MessageTopic("a/b+c#d e%"), "suite/a/a%2Fb%2Bc%23d%20e%25");
  EXPECT_EQ(topics.MessageTopic(std::string("x\0y", 3)), "suite/a/x%00y");
  EXPECT_EQ(topics.MessageTopic("\xC3\xA9t\xFF"), "suite/a/%C3%A9t%FF");
  // Names that differ only where one is escaped stay apart.
  EXPECT_NE(topics.MessageTopic("a/b"), topics.MessageTopic("a%2Fb"));
  EXPECT_EQ(topics.PresenceTopic("a/b"), "suite/p/a%2Fb");
  EXPECT_EQ(topics.PresenceFilter(), "suite/p/+");
  EXPECT_TRUE(topics.IsMessageTopic("suite/a/x"));
  EXPECT_FALSE(topics.IsMessageTopic("suite/p/x"));
  EXPECT_TRUE(topics.IsPresenceTopic("suite/p/x"));
  EXPECT_FALSE(topics.IsPresenceTopic("other/p/x"));
}

TEST(KelBusTopics, ClientIdentifiersSeparateHoldersFromOthers) {
  const BusTopics topics("suite");
  EXPECT_EQ(topics.HolderClientId("solver"), "suite/a/solver");
  EXPECT_EQ(topics.CommunicatorClientId("my tool", "node7", 42, 3), "suite/c/node7/42/3/my%20tool");
}

TEST(KelBusRecords, RecordsSurviveTheirEncoding) {
  ProcessRecord record;
  record.kind = ProcessRecord::Kind::kDeparted;
  record.pid = 4242;
  record.claim = 0x0123456789ABCDEFull;
  record.app = std::string("sol\0ver", 7);
  record.host = "node7";
  record.user = "";
  const std::string bytes = record.Encode();
  const auto decoded = ProcessRecord::Decode(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->kind, record.kind);
  EXPECT_EQ(decoded->pid, record.pid);
  EXPECT_EQ(decoded->claim, record.claim);
  EXPECT_EQ(decoded->app, record.app);
  EXPECT_EQ(decoded->host, record.host);
  EXPECT_EQ(decoded->user, record.user);
}

TEST(KelBusRecords, AnythingButExactlyOneRecordIsRefused) {
  ProcessRecord record;
  record.app = "app";
  record.host = "host";
  record.user = "user";
  const std::string bytes = record.Encode();
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(ProcessRecord::Decode(bytes.data(), size)) << size << " bytes";
  }
  const std::string longer = bytes + "x";
  EXPECT_FALSE(ProcessRecord::Decode(longer.data(), longer.size()));
  std::string badKind = bytes;
  badKind[1] = 9;
  EXPECT_FALSE(ProcessRecord::Decode(badKind.data(), badKind.size()));
  std::string hugeCount = bytes;
  hugeCount[14] = '\xFF';  // the application's byte count
  EXPECT_FALSE(ProcessRecord::Decode(hugeCount.data(), hugeCount.size()));
}

TEST(KelBusRecords, ThisProcessIsDescribed) {
  const ProcessRecord self = ThisProcess();
  EXPECT_EQ(self.pid, getpid());
  EXPECT_FALSE(self.host.empty());
  EXPECT_FALSE(self.user.empty());
  EXPECT_NE(RandomClaim(), RandomClaim());
}

TEST(KelBusSendWindow, FillsUpAndEmptiesWithAcknowledgements) {
  SendWindow window;
  EXPECT_TRUE(window.Empty());
  EXPECT_TRUE(window.HasRoomFor(5000, 1000));  // alone, any size goes
  window.Add(1, 600);
  EXPECT_TRUE(window.HasRoomFor(400, 1000));
  EXPECT_FALSE(window.HasRoomFor(401, 1000));
  window.Add(2, 300);
  window.Add(3, 100);
  window.Acknowledge(2);  // out of order
  EXPECT_TRUE(window.HasRoomFor(300, 1000));
  EXPECT_FALSE(window.Empty());
  window.Acknowledge(99);  // unknown: ignored
  window.Acknowledge(1);
  window.Acknowledge(3);
  EXPECT_TRUE(window.Empty());
  EXPECT_TRUE(window.HasRoomFor(1000, 1000));
}

TEST(KelBusSendWindow, GrowsPastItsFirstRingAndKeepsOrder) {
  SendWindow window;
  for (int mid = 1; mid <= 1000; ++mid)
    window.Add(mid, 10);
  EXPECT_FALSE(window.HasRoomFor(1, 10000));
  for (int mid = 1; mid <= 999; ++mid)
    window.Acknowledge(mid);
  EXPECT_TRUE(window.HasRoomFor(9990, 10000));
  EXPECT_FALSE(window.HasRoomFor(9991, 10000));
  window.Clear();
  EXPECT_TRUE(window.Empty());
}

}  // namespace
}  // namespace kelbus
