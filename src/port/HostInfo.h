// Questions about the device's network interfaces and storage: private IPv4 ranges, the local
// IPv4 and link-layer addresses, whether an address is our own, and free space on a volume.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

// 1 when the dotted text begins with "127.0.0.1" or "192.168." or "10.", or begins with "172."
// and its second number is 16 to 31; else 0 (also for null).
int IsPrivateNetworkIPAddress(const char* dotted);
// The same test on the dotted form of an address in host byte order / of a socket address.
int IsPrivateNetworkIPAddress(uint32_t hostOrderAddr);
int IsPrivateNetworkIPAddress(const sockaddr_in& addr);

// Lists the IPv4 interface addresses: an entry counts when its interface name (cut at any ':')
// differs from the previous IPv4 entry's, the interface is up, and the address is neither
// 0.0.0.0, 255.255.255.255 nor 127.0.0.1. `first` gets the first such address, `all` every one
// joined by "|" (both empty when there is none). 1 on success, 0 when the list cannot be read.
int GetLocalIPAddresses(std::string& first, std::string& all);

// Link-layer addresses as 12 lower-case hex digits, skipping "000000000000", "000000000070" and
// "000000000065" (and addresses that are not 6 bytes long). `first` gets the first, `all` every
// distinct one joined by "|". 1 when the list could be read (even if nothing was found), else 0.
int GetMacAddress(std::string& first, std::string& all);

// 1 when the dotted text is exactly one of the device's own addresses from
// GetLocalIPAddresses (whole addresses only: 10.0.0.1 is not 10.0.0.12); 0 otherwise or when
// the interface list cannot be read.
int IsLocalIPAddr(const char* dotted);

// Free bytes (all free blocks, including those reserved for the administrator) of the file
// system holding `path`; the block size goes to *blockSize when it is not null. When the file
// system cannot be queried: all ones, and *blockSize is 512.
uint64_t GetFreeDiskSpaceInBytes(const char* path, uint64_t* blockSize);

// One entry of the interface list, as the host reports it.
struct HostInterfaceEntry {
  enum class Kind { IPv4, Link };
  std::string name;  // interface name, possibly with a ":label" suffix
  Kind kind = Kind::IPv4;
  bool up = false;            // the interface is up
  uint32_t ipv4 = 0;          // Kind::IPv4: the address in host byte order
  std::vector<uint8_t> link;  // Kind::Link: the link-layer address bytes
};

// Test hook: a source, when set, replaces the host's interface list (nullptr restores it). The
// source fills the list and returns false when the list cannot be read.
using HostInterfaceSource = bool (*)(std::vector<HostInterfaceEntry>& out);
void HostInfoSetInterfaceSourceForTest(HostInterfaceSource source);
