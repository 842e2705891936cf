// vexo-httprange-double: an HTTP file server with byte ranges and fault switches on a loopback
// address, for scripts and demos.
// Usage: vexo-httprange-double [--ip 127.0.0.K] [--port N] [--file PATH[=/url/path]]...
//        [--gen SIZE[:SEED][=/url/path]]... [--ranges-off] [--close-mid N[:BYTES]]
//        [--stall N[:BYTES]] [--redirects N[:KIND]] [--status CODE] [--auth USER:PASS]
//        [--throttle BYTES_PER_S] [--extra-bytes N] [--log FILE]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "doubles/common/DoubleOptions.h"
#include "doubles/httprange/HttpRangeDouble.h"

namespace {

// "A:B" into a and b (b kept when absent).
void SplitPair(const std::string& v, std::string& a, std::string& b) {
  // The first colon divides the pair, so "user:a:b" gives "user" and "a:b". Without a colon,
  // substr takes the whole string and b keeps what the caller put there, which is how defaults are
  // passed in.
  const size_t colon = v.find(':');
  a = v.substr(0, colon);
  if (colon != std::string::npos) b = v.substr(colon + 1);
}

}  // namespace

// Returns 2 when the port is out of range or a content cannot be opened, 1 when the server cannot
// listen, and 0 after a requested stop.
int main(int argc, char** argv) {
  std::string ip = "127.0.0.1", logFile;
  int port = 0;
  vexo_double::HttpRangeFaults faults;
  struct Item {
    bool gen;
    std::string what, path;
  };
  // Held back until all options are read, because the server is built from --ip and --port, which
  // may follow --file or --gen.
  std::vector<Item> items;
  vexo_double::DoubleArgs args("vexo-httprange-double", argc, argv);
  while (args.Next()) {
    const std::string& a = args.Name();
    auto next = [&] { return args.Value(); };
    std::string x, y;
    if (a == "--ip") ip = next();
    else if (a == "--port") port = std::atoi(next().c_str());
    else if (a == "--file" || a == "--gen") {
      const std::string v = next();
      const size_t eq = v.find('=');
      Item it{a == "--gen", v.substr(0, eq), eq == std::string::npos ? std::string() : v.substr(eq + 1)};
      // Also taken when nothing follows the '='. "/tmp/a.bin" becomes "/a.bin"; for a bare "a.bin"
      // rfind gives npos, npos + 1 wraps to 0, and the whole name is kept.
      if (it.path.empty()) it.path = it.gen ? "/gen.bin" : "/" + it.what.substr(it.what.rfind('/') + 1);
      items.push_back(it);
    } else if (a == "--ranges-off") faults.rangesOff = true;
    else if (a == "--close-mid") {
      // Preloads the current byte count: "2" cuts two answers after 65536 bytes, "2:100" after
      // 100.
      y = std::to_string(faults.closeAfter);
      SplitPair(next(), x, y);
      faults.closeMidBody = std::atoi(x.c_str());
      faults.closeAfter = std::strtoull(y.c_str(), nullptr, 10);
    } else if (a == "--stall") {
      y = std::to_string(faults.stallAfter);
      SplitPair(next(), x, y);
      faults.stall = std::atoi(x.c_str());
      faults.stallAfter = std::strtoull(y.c_str(), nullptr, 10);
    } else if (a == "--redirects") {
      // A count without a kind means kind 0, even after an earlier --redirects set another.
      y = "0";
      SplitPair(next(), x, y);
      faults.redirects = std::atoi(x.c_str());
      faults.redirectKind = std::atoi(y.c_str());
    } else if (a == "--status") faults.status = std::atoi(next().c_str());
    else if (a == "--auth") SplitPair(next(), faults.user, faults.password);
    else if (a == "--throttle") faults.throttle = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--extra-bytes") faults.extraBytes = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--log") logFile = next();
    else return args.Unknown();
  }
  // Must precede the cast to uint16_t, which would turn 70000 into 4464.
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "vexo-httprange-double: bad --port\n");
    return 2;
  }
  vexo_double::CHttpRangeDouble server(ip, static_cast<uint16_t>(port));
  for (const Item& it : items) {
    std::shared_ptr<vexo_double::HttpRangeContent> c;
    if (it.gen) {
      // "1000" gives 1000 bytes of seed 1, "1000:7" the same size of seed 7.
      std::string size, seed = "1";
      SplitPair(it.what, size, seed);
      c = vexo_double::GeneratedContent(std::strtoull(size.c_str(), nullptr, 10),
                                        std::strtoull(seed.c_str(), nullptr, 10));
    } else {
      c = vexo_double::FileContent(it.what);
    }
    if (!c) {
      std::fprintf(stderr, "vexo-httprange-double: cannot serve %s\n", it.what.c_str());
      return 2;
    }
    server.AddContent(it.path, c);
  }
  // Faults and log file are set before Start, so they hold from the first request.
  server.SetFaults(faults);
  if (!logFile.empty()) server.SetLogFile(logFile);
  vexo_double::StopSignals stop;
  if (!server.Start()) {
    std::fprintf(stderr, "vexo-httprange-double: cannot listen on %s:%d\n", ip.c_str(), port);
    return 1;
  }
  std::printf("listening on %s\n", server.Url("/").c_str());
  // Piped stdout is fully buffered; unflushed, a waiting script would not see the address while
  // Wait blocks.
  std::fflush(stdout);
  stop.Wait();
  server.Stop();
  return 0;
}
