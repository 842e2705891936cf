// vexo-nfq-impair: a seeded loss and delay stage for every packet an iptables NFQUEUE rule hands
// it (TCP and UDP alike; the benchmark queues loopback's INPUT, where a held packet no longer
// counts against its sending socket). Each packet is dropped with the given probability, else released after
// the given delay; the kernel segments large packets before they reach the queue, so the
// impairment applies per wire-sized packet. Runs until killed; prints its counts on SIGTERM.
// Usage: vexo-nfq-impair --queue N --loss P --delay MS --seed S
#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Held {
  uint64_t releaseNs;
  uint32_t id;
};

struct State {
  double loss = 0;
  uint64_t delayNs = 0;
  std::mt19937_64 rng;
  std::deque<Held> held;  // one delay for all: release order is arrival order
  uint64_t seen = 0, dropped = 0, overflows = 0;
  nfq_q_handle* qh = nullptr;
};

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

double Uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0); }

int OnPacket(nfq_q_handle* qh, nfgenmsg*, nfq_data* nfa, void* data) {
  State* s = static_cast<State*>(data);
  nfqnl_msg_packet_hdr* ph = nfq_get_msg_packet_hdr(nfa);
  if (ph == nullptr) return 0;
  const uint32_t id = ntohl(ph->packet_id);
  ++s->seen;
  if (s->loss > 0 && Uniform(s->rng) < s->loss) {
    ++s->dropped;
    return nfq_set_verdict(qh, id, NF_DROP, 0, nullptr);
  }
  // Held even without a delay: the packets a read brings are released with one verdict.
  s->held.push_back({NowNs() + s->delayNs, id});
  return 0;
}

void ReleaseDue(State& s) {
  const uint64_t now = NowNs();
  while (!s.held.empty() && s.held.front().releaseNs <= now) {
    // Ids grow in arrival order; one verdict releases every packet up to the last due one.
    uint32_t last = s.held.front().id;
    while (!s.held.empty() && s.held.front().releaseNs <= now) {
      last = s.held.front().id;
      s.held.pop_front();
    }
    nfq_set_verdict_batch(s.qh, last, NF_ACCEPT);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int queue = 0;
  uint64_t seed = 1;
  State s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--queue") queue = std::atoi(argv[i + 1]);
    else if (k == "--loss") s.loss = std::atof(argv[i + 1]);
    else if (k == "--delay") s.delayNs = static_cast<uint64_t>(std::atof(argv[i + 1]) * 1e6);
    else if (k == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    else return 2;
  }
  s.rng.seed(seed);
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  nfq_handle* h = nfq_open();
  if (h == nullptr) {
    std::fprintf(stderr, "nfq_open failed: %s\n", std::strerror(errno));
    return 1;
  }
  s.qh = nfq_create_queue(h, static_cast<uint16_t>(queue), &OnPacket, &s);
  if (s.qh == nullptr || nfq_set_mode(s.qh, NFQNL_COPY_META, 0) < 0) {
    std::fprintf(stderr, "nfq queue %d: %s\n", queue, std::strerror(errno));
    return 1;
  }
  nfq_set_queue_maxlen(s.qh, 1 << 20);
  const int fd = nfq_fd(h);
  // A deep socket buffer (above the system's maximum, as root may) so bursts wait in it rather
  // than being lost before this stage saw them.
  const int rcv = 64 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcv, sizeof(rcv)) != 0) nfnl_rcvbufsiz(nfq_nfnlh(h), rcv);
  std::printf("ready\n");
  std::fflush(stdout);
  alignas(8) char buf[65536];
  while (!g_stop) {
    int timeout = 100;
    if (!s.held.empty()) {
      const uint64_t now = NowNs();
      const uint64_t due = s.held.front().releaseNs;
      timeout = due <= now ? 0 : static_cast<int>((due - now + 999999) / 1000000);
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout) > 0) {
      for (int k = 0; k < 256; ++k) {
        const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0 && errno == ENOBUFS) {
          ++s.overflows;  // the kernel could not queue some packets to us: they are lost
          continue;
        }
        if (n <= 0) break;
        nfq_handle_packet(h, buf, static_cast<int>(n));
      }
    }
    ReleaseDue(s);
  }
  std::fprintf(stderr, "nfq-impair: %llu packets, %llu dropped, %llu queue overflows\n",
               static_cast<unsigned long long>(s.seen), static_cast<unsigned long long>(s.dropped),
               static_cast<unsigned long long>(s.overflows));
  nfq_destroy_queue(s.qh);
  nfq_close(h);
  return 0;
}
