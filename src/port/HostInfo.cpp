// Host network information and free disk space.
#include "port/HostInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Null means the host's own list is read. The release store and acquire load let a source set on
// one thread be used on another.
std::atomic<HostInterfaceSource> g_interfaceSource{nullptr};

// Turns each IPv4 or link-layer record of getifaddrs into one entry, in list order. An interface
// can thus yield several entries, and other families such as IPv6 are dropped.
bool ReadHostInterfaces(std::vector<HostInterfaceEntry>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    std::fprintf(stderr, "HostInfo: cannot read the interface list: %s\n", std::strerror(errno));
    return false;
  }
  for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // getifaddrs may report an interface with no address at all.
    if (!ifa->ifa_addr || !ifa->ifa_name) continue;
    HostInterfaceEntry e;
    e.name = ifa->ifa_name;
    e.up = (ifa->ifa_flags & IFF_UP) != 0;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      // Copied out rather than cast, so neither alignment nor aliasing of the generic sockaddr
      // matters.
      sockaddr_in sin;
      std::memcpy(&sin, ifa->ifa_addr, sizeof(sin));
      e.kind = HostInterfaceEntry::Kind::IPv4;
      e.ipv4 = ntohl(sin.sin_addr.s_addr);
    } else if (ifa->ifa_addr->sa_family == AF_PACKET) {
      sockaddr_ll sll;
      std::memcpy(&sll, ifa->ifa_addr, sizeof(sll));
      e.kind = HostInterfaceEntry::Kind::Link;
      // The reported length is capped at the array's size, so the copy stays inside sll_addr.
      const size_t n = std::min<size_t>(sll.sll_halen, sizeof(sll.sll_addr));
      e.link.assign(sll.sll_addr, sll.sll_addr + n);
    } else {
      continue;
    }
    out.push_back(std::move(e));
  }
  freeifaddrs(list);
  return true;
}

bool ReadInterfaces(std::vector<HostInterfaceEntry>& out) {
  out.clear();
  // Loaded once, so the null check and the call see the same pointer.
  const HostInterfaceSource src = g_interfaceSource.load(std::memory_order_acquire);
  return src ? src(out) : ReadHostInterfaces(out);
}

std::string DottedHostOrder(uint32_t hostOrderAddr) {
  char buf[INET_ADDRSTRLEN];
  std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", (hostOrderAddr >> 24) & 0xFF, (hostOrderAddr >> 16) & 0xFF,
                (hostOrderAddr >> 8) & 0xFF, hostOrderAddr & 0xFF);
  return buf;
}

}  // namespace

int IsPrivateNetworkIPAddress(const char* dotted) {
  if (!dotted) return 0;
  if (std::strncmp(dotted, "127.0.0.1", 9) == 0 || std::strncmp(dotted, "192.168.", 8) == 0 ||
      std::strncmp(dotted, "10.", 3) == 0) {
    return 1;
  }
  if (std::strncmp(dotted, "172.", 4) == 0) {
    // The second number: up to three digits; anything longer is no address of that range.
    const char* p = dotted + 4;
    int value = 0;
    int digits = 0;
    while (digits < 4 && p[digits] >= '0' && p[digits] <= '9') value = value * 10 + (p[digits++] - '0');
    return digits >= 1 && digits <= 3 && value >= 16 && value <= 31 ? 1 : 0;
  }
  return 0;
}

int IsPrivateNetworkIPAddress(uint32_t hostOrderAddr) {
  return IsPrivateNetworkIPAddress(DottedHostOrder(hostOrderAddr).c_str());
}

int IsPrivateNetworkIPAddress(const sockaddr_in& addr) {
  return IsPrivateNetworkIPAddress(static_cast<uint32_t>(ntohl(addr.sin_addr.s_addr)));
}

int GetLocalIPAddresses(std::string& first, std::string& all) {
  first.clear();
  all.clear();
  std::vector<HostInterfaceEntry> entries;
  if (!ReadInterfaces(entries)) return 0;
  std::string lastName;
  bool haveLast = false;
  for (const HostInterfaceEntry& e : entries) {
    if (e.kind != HostInterfaceEntry::Kind::IPv4) continue;
    // Aliases ("eth0:1") and further addresses of the same interface right after it are skipped.
    const std::string name = e.name.substr(0, e.name.find(':'));
    if (haveLast && name == lastName) continue;
    // Remembered before the up and address checks, so an entry rejected by them still hides the
    // next address of the same interface.
    lastName = name;
    haveLast = true;
    if (!e.up) continue;
    if (e.ipv4 == 0 || e.ipv4 == 0xFFFFFFFFu || e.ipv4 == 0x7F000001u) continue;
    const std::string dotted = DottedHostOrder(e.ipv4);
    if (first.empty()) {
      first = dotted;
    } else {
      all += '|';
    }
    all += dotted;
  }
  return 1;
}

// Interfaces can share one link address, so addresses already listed are skipped. The 13-byte
// buffer holds 12 digits and the terminator.
int GetMacAddress(std::string& first, std::string& all) {
  first.clear();
  all.clear();
  std::vector<HostInterfaceEntry> entries;
  if (!ReadInterfaces(entries)) return 0;
  std::vector<std::string> seen;
  for (const HostInterfaceEntry& e : entries) {
    if (e.kind != HostInterfaceEntry::Kind::Link || e.link.size() != 6) continue;
    char hex[13];
    std::snprintf(hex, sizeof(hex), "%02x%02x%02x%02x%02x%02x", e.link[0], e.link[1], e.link[2], e.link[3], e.link[4],
                  e.link[5]);
    const std::string mac(hex);
    if (mac == "000000000000" || mac == "000000000070" || mac == "000000000065") continue;
    if (first.empty()) first = mac;
    bool dup = false;
    for (const std::string& s : seen) dup = dup || s == mac;
    if (dup) continue;
    seen.push_back(mac);
    if (!all.empty()) all += '|';
    all += mac;
  }
  return 1;
}

// Walks the joined list piece by piece and compares whole pieces, so part of an address cannot
// match. On the last piece bar is all.size(), which puts start past the end and stops the loop. An
// empty list gives one empty piece, which cannot equal the non-empty text.
int IsLocalIPAddr(const char* dotted) {
  if (!dotted || !*dotted) return 0;
  std::string first;
  std::string all;
  if (!GetLocalIPAddresses(first, all)) return 0;
  if (first == dotted) return 1;
  size_t start = 0;
  while (start <= all.size()) {
    size_t bar = all.find('|', start);
    if (bar == std::string::npos) bar = all.size();
    if (all.compare(start, bar - start, dotted) == 0) return 1;
    start = bar + 1;
  }
  return 0;
}

uint64_t GetFreeDiskSpaceInBytes(const char* path, uint64_t* blockSize) {
  // Set before anything can fail, so the failure return leaves 512 in place.
  if (blockSize) *blockSize = 512;
  struct statvfs st;
  if (!path || statvfs(path, &st) != 0) return ~uint64_t{0};
  // statvfs counts blocks in f_frsize units; f_bsize stands in when that is 0. With 1000 free
  // blocks of 4096 bytes the result is 4096000.
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  if (blockSize) *blockSize = unit;
  uint64_t bytes = 0;
  // A file system of 2^64 bytes does not exist, but the product is checked rather than trusted;
  // it is held one below all ones, which means "cannot be queried".
  if (__builtin_mul_overflow(static_cast<uint64_t>(st.f_bfree), unit, &bytes)) bytes = ~uint64_t{0} - 1;
  if (bytes == ~uint64_t{0}) bytes -= 1;
  return bytes;
}

// Takes effect from the next read of the list, since no result is cached.
void HostInfoSetInterfaceSourceForTest(HostInterfaceSource source) {
  g_interfaceSource.store(source, std::memory_order_release);
}
