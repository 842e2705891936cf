// Private ranges, local address and MAC lists (over a scripted interface list and the real
// one), the own-address test and free disk space.
#include "port/HostInfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <string>
#include <vector>

namespace {

// Gives the address in host byte order. Text that does not parse leaves the zeroed structure alone
// and gives 0.
uint32_t Ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return ntohl(a.s_addr);
}

HostInterfaceEntry V4(const char* name, const char* addr, bool up = true) {
  HostInterfaceEntry e;
  e.name = name;
  e.kind = HostInterfaceEntry::Kind::IPv4;
  e.up = up;
  e.ipv4 = Ip(addr);
  return e;
}

// The address may have any length, which lets a test script interfaces with no link address or
// with one that is not six bytes.
HostInterfaceEntry Link(const char* name, std::vector<uint8_t> mac) {
  HostInterfaceEntry e;
  e.name = name;
  e.kind = HostInterfaceEntry::Kind::Link;
  e.up = true;
  e.link = std::move(mac);
  return e;
}

// The scripted interface list the fake source hands out.
std::vector<HostInterfaceEntry> g_entries;
bool g_readable = true;

// Fills the list even when it reports failure, so the code under test has to go by the return
// value and not by the entries.
bool FakeSource(std::vector<HostInterfaceEntry>& out) {
  out = g_entries;
  return g_readable;
}

class ScriptedInterfaces : public ::testing::Test {
 protected:
  // The list and the flag are globals, so both are reset before the fake source is installed.
  void SetUp() override {
    g_entries.clear();
    g_readable = true;
    HostInfoSetInterfaceSourceForTest(&FakeSource);
  }
  void TearDown() override { HostInfoSetInterfaceSourceForTest(nullptr); }
};

}  // namespace

TEST(IsPrivateNetworkIPAddress, Table) {
  struct Case {
    const char* addr;
    int want;
  } cases[] = {
      {"172.16.0.1", 1},   {"172.31.255.255", 1}, {"172.32.0.1", 0}, {"172.15.0.1", 0}, {"10.1.2.3", 1},
      {"11.0.0.1", 0},     {"127.0.0.2", 0},      {"127.0.0.1", 1},  {"127.0.0.10", 1},  // first nine characters
      {"192.168.1.1", 1},  {"192.169.1.1", 0},    {"8.8.8.8", 0},    {"100.64.0.1", 0}, {"0.0.0.0", 0},
      {"172.1600.0.1", 0}, {"172..0.1", 0},       {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrivateNetworkIPAddress(c.addr), c.want) << c.addr;
    in_addr a{};
    // Text that does not parse has no numeric form to compare, so only its text answer is checked.
    if (inet_pton(AF_INET, c.addr, &a) != 1) continue;
    // The numeric forms give the same answer as the dotted text.
    EXPECT_EQ(IsPrivateNetworkIPAddress(static_cast<uint32_t>(ntohl(a.s_addr))), c.want) << c.addr;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // The socket address keeps network byte order, while the plain number above is passed in host
    // order.
    sin.sin_addr = a;
    EXPECT_EQ(IsPrivateNetworkIPAddress(sin), c.want) << c.addr;
  }
  EXPECT_EQ(IsPrivateNetworkIPAddress(static_cast<const char*>(nullptr)), 0);
}

TEST_F(ScriptedInterfaces, LocalAddressLists) {
  struct Case {
    const char* what;
    std::vector<HostInterfaceEntry> entries;
    std::string first, all;
  } cases[] = {
      {"wifi and loopback", {V4("lo", "127.0.0.1"), V4("en0", "192.168.1.5")}, "192.168.1.5", "192.168.1.5"},
      {"two interfaces", {V4("eth0", "10.0.0.12"), V4("wlan0", "172.20.1.2")}, "10.0.0.12", "10.0.0.12|172.20.1.2"},
      {"alias of the same interface", {V4("eth0", "10.0.0.2"), V4("eth0:1", "10.0.0.3")}, "10.0.0.2", "10.0.0.2"},
      {"down interface, its name still counts",
       {V4("eth0", "10.0.0.2", false), V4("eth0", "10.0.0.3"), V4("eth1", "10.1.0.1")},
       "10.1.0.1",
       "10.1.0.1"},
      {"unusable addresses", {V4("a", "0.0.0.0"), V4("b", "255.255.255.255"), V4("c", "127.0.0.1")}, "", ""},
      {"link entries are not addresses",
       {Link("en0", {1, 2, 3, 4, 5, 6}), V4("en0", "192.168.0.9")},
       "192.168.0.9",
       "192.168.0.9"},
      {"empty list", {}, "", ""},
  };
  for (const Case& c : cases) {
    g_entries = c.entries;
    // Filled beforehand so that a case expecting empty strings proves that the call clears them.
    std::string first = "stale", all = "stale";
    EXPECT_EQ(GetLocalIPAddresses(first, all), 1) << c.what;
    EXPECT_EQ(first, c.first) << c.what;
    EXPECT_EQ(all, c.all) << c.what;
  }
  g_readable = false;
  std::string first, all;
  // The result tells whether the interface list could be read; a readable list without addresses
  // still gave 1 above.
  EXPECT_EQ(GetLocalIPAddresses(first, all), 0);
}

TEST_F(ScriptedInterfaces, IsLocalIPAddrComparesWholeAddresses) {
  g_entries = {V4("eth0", "10.0.0.12"), V4("wlan0", "192.168.1.5")};
  struct Case {
    const char* addr;
    int want;
  } cases[] = {
      {"10.0.0.12", 1}, {"192.168.1.5", 1},           {"10.0.0.1", 0}, {"192.168.1.50", 0},
      {"0.0.12", 0},    {"10.0.0.12|192.168.1.5", 0}, {"", 0},         {"127.0.0.1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalIPAddr(c.addr), c.want) << c.addr;
  EXPECT_EQ(IsLocalIPAddr(nullptr), 0);
  g_readable = false;
  // The address is still among the scripted entries, but a failed read must not count as a match.
  EXPECT_EQ(IsLocalIPAddr("10.0.0.12"), 0);
}

TEST_F(ScriptedInterfaces, MacAddressLists) {
  // Only en0 and en1 survive. The entries lo, x and y are dropped, although x and y end in a
  // nonzero byte, and so are addresses that are not six bytes long, the IPv4 entry and the repeat
  // on bridge0.
  g_entries = {
      Link("lo", {0, 0, 0, 0, 0, 0}),
      Link("x", {0, 0, 0, 0, 0, 0x70}),
      Link("y", {0, 0, 0, 0, 0, 0x65}),
      Link("tun0", {}),                             // no link-layer address
      Link("ib0", std::vector<uint8_t>(20, 0x11)),  // not six bytes
      Link("en0", {0xA4, 0x5E, 0x60, 0x0B, 0xCD, 0xEF}),
      V4("en0", "192.168.1.5"),
      Link("en1", {0x02, 0x00, 0x00, 0x00, 0x00, 0x01}),
      Link("bridge0", {0xA4, 0x5E, 0x60, 0x0B, 0xCD, 0xEF}),  // the same address again
  };
  std::string first, all;
  EXPECT_EQ(GetMacAddress(first, all), 1);
  EXPECT_EQ(first, "a45e600bcdef");
  // Two lower-case digits a byte with no separators, so 0x02 becomes 02 and each address takes
  // twelve characters.
  EXPECT_EQ(all, "a45e600bcdef|020000000001");

  g_entries = {Link("lo", {0, 0, 0, 0, 0, 0})};
  EXPECT_EQ(GetMacAddress(first, all), 1);  // readable, nothing found
  // Both strings still held the addresses of the previous call, so this shows that they are
  // emptied.
  EXPECT_EQ(first, "");
  EXPECT_EQ(all, "");
  g_readable = false;
  EXPECT_EQ(GetMacAddress(first, all), 0);
}

TEST(HostInfo, RealInterfaceListIsReadable) {
  std::string first, all, mfirst, mall;
  ASSERT_EQ(GetLocalIPAddresses(first, all), 1);
  // The machine's interfaces are unknown, so only relations that hold on any host are checked: no
  // loopback address, both strings empty or neither, and the first address at the start of the
  // list.
  EXPECT_EQ(all.find("127.0.0.1"), std::string::npos);
  EXPECT_EQ(first.empty(), all.empty());
  if (!first.empty()) {
    EXPECT_EQ(all.compare(0, first.size(), first), 0);
    EXPECT_EQ(IsLocalIPAddr(first.c_str()), 1);
  }
  ASSERT_EQ(GetMacAddress(mfirst, mall), 1);
  EXPECT_EQ(mall.find("000000000000"), std::string::npos);
}

TEST(HostInfo, FreeDiskSpaceOfThePathsOwnFileSystem) {
  uint64_t block = 0;
  // All bits set is the failure value, which keeps it apart from a full disk's 0. The block size
  // is still filled in, with 512.
  EXPECT_EQ(GetFreeDiskSpaceInBytes("/no/such/path/for/vexo", &block), ~uint64_t{0});
  EXPECT_EQ(block, 512u);
  EXPECT_EQ(GetFreeDiskSpaceInBytes(nullptr, &block), ~uint64_t{0});
  EXPECT_EQ(block, 512u);

  struct statvfs st;
  ASSERT_EQ(statvfs(".", &st), 0);
  const uint64_t free = GetFreeDiskSpaceInBytes(".", &block);
  // f_frsize is the unit in which statvfs counts f_bfree, so the free bytes must be a multiple of
  // it.
  EXPECT_EQ(block, st.f_frsize);
  EXPECT_NE(free, ~uint64_t{0});
  EXPECT_EQ(free % block, 0u);
  // Other writers may change the figure between the two reads; allow 64 MiB of drift.
  const uint64_t expect = static_cast<uint64_t>(st.f_bfree) * st.f_frsize;
  // The smaller figure is taken from the larger because an unsigned difference below zero would
  // wrap to a huge number.
  EXPECT_LT(free > expect ? free - expect : expect - free, uint64_t{64} << 20);
  EXPECT_EQ(GetFreeDiskSpaceInBytes(".", nullptr), GetFreeDiskSpaceInBytes(".", nullptr) / block * block);

  // /proc has no free blocks at all: the answer comes from the path's own file system.
  struct statvfs proc;
  // Checked only where /proc exists and reports no free blocks while the current directory has
  // some; elsewhere the two answers would prove nothing.
  if (statvfs("/proc", &proc) == 0 && proc.f_bfree == 0 && st.f_bfree > 0) {
    EXPECT_EQ(GetFreeDiskSpaceInBytes("/proc", &block), 0u);
    EXPECT_GT(GetFreeDiskSpaceInBytes(".", &block), 0u);
  }
}
