// Trimming the resident set: pages that are the file's own leave it and come back unchanged;
// pages the process wrote (a private copy, a read-only remap of written pages, the heap) stay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "UiTestSupport.h"
#include "support/TempDir.h"
#include "ui/ResidentMemory.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kPages = 64;

// Resident kilobytes of the mapping that starts at addr (-1 when there is none).
long residentKb(const void* addr) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {  // a mapping's header
      inside = start == reinterpret_cast<unsigned long>(addr);
      continue;
    }
    if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

struct Mapped {
  void* addr = MAP_FAILED;
  size_t size = 0;
  ~Mapped() {
    if (addr != MAP_FAILED) munmap(addr, size);
  }
  const char* bytes() const { return static_cast<const char*>(addr); }
};

class ResidentMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.Ok());
    path_ = dir_ / "pages.bin";
    contents_.resize(kPages * kPage);
    for (size_t i = 0; i < contents_.size(); ++i) contents_[i] = static_cast<char>((i * 131 + i / kPage) & 0xff);
    std::ofstream(path_, std::ios::binary).write(contents_.data(), static_cast<std::streamsize>(contents_.size()));
    // Written back, as a library's pages are: pages still waiting to be written count as dirty
    // and are left alone.
    const int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fsync(fd);
    close(fd);
  }

  // Maps the file with prot and flags and touches every page.
  void map(Mapped& m, int prot, int flags) {
    const int fd = open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    m.size = contents_.size();
    m.addr = mmap(nullptr, m.size, prot, flags, fd, 0);
    close(fd);
    ASSERT_NE(m.addr, MAP_FAILED);
    volatile char sum = 0;
    for (size_t i = 0; i < m.size; i += kPage) sum = static_cast<char>(sum + m.bytes()[i]);
  }

  testsupport::TempDir dir_{"vexo-resident"};
  std::string path_;
  std::string contents_;
};

TEST_F(ResidentMemoryTest, CleanFilePagesLeaveAndComeBackUnchanged) {
  Mapped m;
  map(m, PROT_READ, MAP_PRIVATE);
  ASSERT_GE(residentKb(m.addr), static_cast<long>(kPages * kPage / 1024));
  EXPECT_GE(ui::trimResidentMemory(), kPages * kPage / 1024);
  EXPECT_EQ(residentKb(m.addr), 0);
  EXPECT_EQ(std::memcmp(m.bytes(), contents_.data(), m.size), 0);
}

TEST_F(ResidentMemoryTest, PagesTheProcessWroteStayAsWritten) {
  // A private writable mapping with one page written; the same, made read-only after the write
  // (as the loader does with relocated data); and heap memory.
  Mapped writable, sealed;
  map(writable, PROT_READ | PROT_WRITE, MAP_PRIVATE);
  map(sealed, PROT_READ | PROT_WRITE, MAP_PRIVATE);
  std::memset(static_cast<char*>(writable.addr) + 3 * kPage, 'w', 10);
  std::memset(static_cast<char*>(sealed.addr) + 5 * kPage, 's', 10);
  ASSERT_EQ(mprotect(sealed.addr, sealed.size, PROT_READ), 0);
  auto heap = std::make_unique<char[]>(1 << 20);
  std::memset(heap.get(), 'h', 1 << 20);

  ui::trimResidentMemory();

  std::string expectWritable = contents_, expectSealed = contents_;
  std::memset(&expectWritable[3 * kPage], 'w', 10);
  std::memset(&expectSealed[5 * kPage], 's', 10);
  EXPECT_EQ(std::memcmp(writable.bytes(), expectWritable.data(), writable.size), 0);
  EXPECT_EQ(std::memcmp(sealed.bytes(), expectSealed.data(), sealed.size), 0);
  for (size_t i = 0; i < (1 << 20); i += 4093) ASSERT_EQ(heap[i], 'h') << i;
}

}  // namespace
