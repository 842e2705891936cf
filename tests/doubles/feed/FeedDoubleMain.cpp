// vexo-feed-double: every service the screens call, for tests, scripts and the demo, on a
// loopback address.
// Usage: vexo-feed-double --fixtures DIR [--bind 127.0.0.1] [--port N] [--fault MODE[:PREFIX]]...
//        [--stall-seconds S] [--log FILE] [--link NAME=VALUE]... [--serve PATH=FIXTURE]...
//        [--client-id ID] [--verify-code CODE]
// MODE: 404, 500, html, truncated, stall, reset, refused, notimage, nonxml, empty, chinese, slow
// (the usual answer after the stall's seconds).
// --link sets the film link a fixture slot {{link:NAME}} carries (NAME may end in "*" for every
// link it starts); --serve answers PATH with a fixture file whatever the route. Prints
// "listening on IP:PORT" once serving, one line per request (method, target, status, fault,
// Cookie, Content-Type and body) to the log (standard error by default), and runs until SIGINT
// or SIGTERM. The same switches are settable while it runs through the admin routes
// /_double/... (see FeedDouble.h), and /_double/requests answers the request log.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "doubles/common/DoubleOptions.h"
#include "doubles/feed/FeedDouble.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: vexo-feed-double --fixtures DIR [--bind 127.0.0.1] [--port N] [--fault MODE[:PREFIX]]...\n"
               "                        [--stall-seconds S] [--log FILE] [--link NAME=VALUE]...\n"
               "                        [--serve PATH=FIXTURE]... [--client-id ID] [--verify-code CODE]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1", fixtures, logPath;
  long port = 0;
  double stall = vexo_double::FeedDouble::kDefaultStallSeconds;
  std::vector<std::pair<vexo_double::FeedFault, std::string>> faults;
  std::vector<std::pair<std::string, std::string>> links, serves;
  std::string clientId, verifyCode;
  auto pairOf = [](const std::string& v, std::pair<std::string, std::string>* out) {
    const size_t eq = v.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *out = {v.substr(0, eq), v.substr(eq + 1)};
    return true;
  };
  vexo_double::DoubleArgs args("vexo-feed-double", argc, argv);
  while (args.Next()) {
    const std::string& a = args.Name();
    auto next = [&] { return args.Value(); };
    if (a == "--bind") {
      bind = next();
    } else if (a == "--port") {
      char* end = nullptr;
      const std::string v = next();
      port = std::strtol(v.c_str(), &end, 10);
      if (*end || port < 0 || port > 65535) {
        std::fprintf(stderr, "vexo-feed-double: bad port %s\n", v.c_str());
        return 2;
      }
    } else if (a == "--fixtures") {
      fixtures = next();
    } else if (a == "--fault") {
      const std::string v = next();
      const size_t colon = v.find(':');
      vexo_double::FeedFault f;
      if (!vexo_double::ParseFeedFault(v.substr(0, colon), &f)) {
        std::fprintf(stderr, "vexo-feed-double: unknown fault %s\n", v.c_str());
        return 2;
      }
      faults.emplace_back(f, colon == std::string::npos ? "" : v.substr(colon + 1));
    } else if (a == "--stall-seconds") {
      stall = std::atof(next().c_str());
    } else if (a == "--log") {
      logPath = next();
    } else if (a == "--link" || a == "--serve") {
      const std::string v = next();
      std::pair<std::string, std::string> p;
      if (!pairOf(v, &p) || (a == "--serve" && p.first[0] != '/')) {
        std::fprintf(stderr, "vexo-feed-double: %s needs NAME=VALUE, not %s\n", a.c_str(), v.c_str());
        return 2;
      }
      (a == "--link" ? links : serves).push_back(p);
    } else if (a == "--client-id") {
      clientId = next();
    } else if (a == "--verify-code") {
      verifyCode = next();
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  if (fixtures.empty()) {
    Usage();
    return 2;
  }
  FILE* log = stderr;
  if (!logPath.empty() && !(log = std::fopen(logPath.c_str(), "a"))) {
    std::fprintf(stderr, "vexo-feed-double: cannot open %s\n", logPath.c_str());
    return 1;
  }

  vexo_double::StopSignals stop;  // the server's threads inherit the blocked signals

  vexo_double::FeedDouble server(fixtures);
  server.SetLogStream(log);
  server.SetStallSeconds(stall);
  for (const auto& [f, prefix] : faults) server.SetFault(f, prefix);
  for (const auto& [name, value] : links) server.SetLink(name, value);
  for (const auto& [path, fixture] : serves) server.ServeFixture(path, fixture);
  if (!clientId.empty()) server.SetClientId(clientId);
  if (!verifyCode.empty()) server.SetVerifyCode(verifyCode);
  std::string error;
  if (!server.Start(bind, static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "vexo-feed-double: %s\n", error.c_str());
    return 1;
  }
  std::printf("listening on %s\n", server.host().c_str());
  std::fflush(stdout);

  stop.Wait();
  server.Stop();
  if (log != stderr) std::fclose(log);
  return 0;
}
