// vexo-peer: seed local files and print their vxfilm:// links, or fetch a link into the
// cache with a live progress line. See --help.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FilmLink.h"
#include "PeerApp.h"
#include "engine/EngineAssembly.h"
#include "engine/IFileSessionBase.h"
#include "media/MediaProbe.h"

namespace {

std::atomic<bool> g_bStop{false};
bool g_bQuietTimes = false;
std::mutex g_mxProbeOutput;  // one film's probe lines at a time
void OnSignal(int) { g_bStop.store(true); }

void Usage(FILE* f) {
  std::fprintf(f,
               "Usage: vexo-peer [options] seed FILE...   seed files and print each one's vxfilm:// link\n"
               "       vexo-peer [options] get LINK...    fetch films into the cache; exit 0 when all are complete\n"
               "       vexo-peer [options] peerid         print the peer id (hex) of --uid\n"
               "Options:\n"
               "  --config DIR     engine configuration folder (default $VEXO_HOME/Documents/config)\n"
               "  --cache DIR      film cache folder (default $VEXO_HOME/Library/Caches)\n"
               "  --query H:P      query server (required); --reg, --stun, --stat H:P the others\n"
               "  --uid N          use this user id instead of registering one\n"
               "  --port N         listen on this TCP and UDP port (default: random)\n"
               "  --bind IP        listen on this address only\n"
               "  --tracker-fallback-port N, --query-fallback-port N   TCP fallback ports (default 80)\n"
               "  --read-from PCT  get: read the film from PCT %% of its size first (the picker follows)\n"
               "  --timeout S      get: give up after S seconds (exit 3)\n"
               "  --stay           get: keep serving the films after they are complete, until stopped\n"
               "  --probe          get: print each film's container, duration and streams as read through\n"
               "                   the player's vxfilm:// input (before the path, on standard output;\n"
               "                   exit 5 when a probe fails)\n"
               "  --quiet          no progress line\n"
               "  --help           this text\n"
               "VEXO_HOME defaults to ~/.local/share/vexo.\n");
}

std::string DefaultHome() {
  if (const char* h = std::getenv("VEXO_HOME")) return h;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/vexo";
}

std::string BaseName(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string Suffix(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string s = name.substr(dot);
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.')) return "";
  return s.size() <= 8 ? s : "";
}

int CmdSeed(CPeerApp& app, const std::vector<std::string>& files) {
  const PEER_APP_OPTIONS& o = app.Options();
  if (!app.Start()) return 2;
  std::vector<CFilmSink*> sinks;
  int rc = 0;
  for (const std::string& f : files) {
    CFilmSink* sink = new CFilmSink;
    sink->m_bQuiet = true;
    sinks.push_back(sink);
    ENGINE_SEEDED_FILM film;
    std::string err;
    if (!EngineSeedLocalFile(f.c_str(), o.strCacheDir.c_str(), sink, film, err)) {
      std::fprintf(stderr, "vexo-peer: %s: %s\n", f.c_str(), err.c_str());
      rc = 2;
      break;
    }
    FILM_LINK link;
    link.strHash = film.strHashText;
    link.strName = BaseName(f);
    link.u64Size = film.u64Size;
    std::printf("%s\n", MakeFilmLink(link).c_str());
  }
  std::fflush(stdout);
  while (rc == 0 && !g_bStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  app.Stop();
  for (CFilmSink* s : sinks) delete s;
  return rc;
}

struct GET_FILM {
  FILM_LINK link;
  std::string path;
  CFilmSink sink;
  IFileSessionBase* session = nullptr;
  std::thread reader;
  std::chrono::steady_clock::time_point start;
  std::atomic<bool> probed{false};
  std::atomic<bool> probeFailed{false};
};

// The player's view of the film: its container, duration and streams, read through the
// vxfilm:// input while the film arrives (the probe is the film's one reader meanwhile).
void ProbeFilm(GET_FILM* f, const std::atomic<bool>* stop) {
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  const int r = out ? media_probe_session(f->session, f->path.c_str(), static_cast<long long>(f->link.u64Size), out,
                                          stop)
                    : -1;
  if (out) std::fclose(out);
  {
    std::lock_guard<std::mutex> g(g_mxProbeOutput);
    if (r == 0) {
      std::fprintf(stdout, "probe: %s\n%s", f->path.c_str(), text ? text : "");
      std::fflush(stdout);
    } else {
      std::fprintf(stderr, "\nvexo-peer: probe of %s failed\n", f->path.c_str());
    }
  }
  std::free(text);
  f->probeFailed.store(r != 0);
  f->probed.store(true);
}

// A reader moves through the film as it arrives (from readFromPct % first, then from the
// start), so the picker serves the reading position the way it serves a player.
void ReadAlong(GET_FILM* f, int readFromPct, bool probe, const std::atomic<bool>* stop) {
  if (probe) ProbeFilm(f, stop);
  std::vector<unsigned char> buf(262144);
  uint64_t readTotal = 0;
  bool firstReported = false;
  const uint64_t size = f->link.u64Size;
  uint64_t start = readFromPct > 0 ? size * static_cast<uint64_t>(readFromPct) / 100 : 0;
  start -= start % 262144;
  uint64_t pos = start;
  bool wrapped = start == 0;
  f->session->SetFilePointer(pos);
  while (!stop->load() && !f->sink.m_bComplete.load()) {
    if (pos >= size) {
      if (wrapped) break;
      wrapped = true;
      pos = 0;
      f->session->SetFilePointer(pos);
    }
    if (wrapped && start != 0 && pos >= start) break;
    const int n = f->session->ReadFile(buf.data(), static_cast<int>(buf.size()));
    if (n > 0) {
      pos += static_cast<uint64_t>(n);
      readTotal += static_cast<uint64_t>(n);
      if (!firstReported && (readTotal >= 524288 || pos >= size)) {
        firstReported = true;
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - f->start).count();
        if (!g_bQuietTimes) std::fprintf(stderr, "\nvexo-peer: first %llu bytes read after %.1f ms\n",
                                         static_cast<unsigned long long>(readTotal), ms);
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      f->session->SetFilePointer(pos);
    }
  }
}

int CmdGet(CPeerApp& app, const std::vector<std::string>& texts, int readFromPct, int timeoutSec, bool stay,
           bool probe) {
  std::vector<GET_FILM*> films;
  for (const std::string& t : texts) {
    GET_FILM* f = new GET_FILM;
    if (!ParseFilmLink(t, f->link)) {
      std::fprintf(stderr, "vexo-peer: not a film link with hash, name and size: %s\n", t.c_str());
      delete f;
      for (GET_FILM* g : films) delete g;
      return 2;
    }
    films.push_back(f);
  }
  if (!app.Start()) {
    for (GET_FILM* g : films) delete g;
    return 2;
  }
  uint64_t total = 0;
  for (GET_FILM* f : films) {
    f->sink.m_bQuiet = app.Options().bQuiet;
    f->path = app.Options().strCacheDir + "/" + f->link.strHash + Suffix(f->link.strName);
    f->start = std::chrono::steady_clock::now();
    f->session = app.Engine()->DownloadFile(f->path.c_str(), f->link.strHash.c_str(), f->link.u64Size, &f->sink,
                                            false, false);
    if (!f->session) {
      std::fprintf(stderr, "vexo-peer: the engine refused the film %s\n", f->link.strHash.c_str());
      app.Stop();
      for (GET_FILM* g : films) delete g;
      return 2;
    }
    total += f->link.u64Size;
  }
  std::atomic<bool> readerStop{false};
  for (GET_FILM* f : films) f->reader = std::thread(ReadAlong, f, readFromPct, probe, &readerStop);
  const auto t0 = std::chrono::steady_clock::now();
  int rc = 0;
  for (;;) {
    bool all = true;
    uint64_t have = 0;
    uint32_t down = 0, peers = 0;
    for (GET_FILM* f : films) {
      // A film complete when opened reports its completion at once too.
      const bool done = f->sink.m_bComplete.load();
      all = all && done && (!probe || f->probed.load());
      uint64_t h = 0, up = 0;
      uint32_t d = 0, u = 0, pc = 0;
      int n1 = 0, n2 = 0, n3 = 0, n4 = 0;
      f->session->GetFlowRpt(h, up, d, u, pc, n1, n2, n3, n4);
      have += done ? f->link.u64Size : (h > f->link.u64Size ? f->link.u64Size : h);
      down += d;
      peers += static_cast<uint32_t>(EngineGetConnectedPeers(f->link.strHash.c_str()));
    }
    if (!app.Options().bQuiet) {
      const double pct = total ? 100.0 * static_cast<double>(have) / static_cast<double>(total) : 100.0;
      std::fprintf(stderr, "\r%6.2f %%  %8.1f KiB/s  %u peers   ", pct, down / 1024.0, peers);
      std::fflush(stderr);
    }
    if (all && !stay) break;
    if (g_bStop.load()) {
      rc = stay && all ? 0 : 4;
      break;
    }
    if (!all && timeoutSec > 0 && std::chrono::steady_clock::now() - t0 > std::chrono::seconds(timeoutSec)) {
      rc = 3;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  readerStop.store(true);
  for (GET_FILM* f : films) f->reader.join();
  if (rc == 0 && probe) {
    for (GET_FILM* f : films)
      if (f->probeFailed.load()) rc = 5;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc == 0) {
    std::fprintf(stderr, "\r100.00 %%  complete in %.2f s\n", secs);
    for (GET_FILM* f : films) std::printf("%s\n", f->path.c_str());
  } else {
    std::fprintf(stderr, "\nvexo-peer: %s after %.1f s\n",
                 rc == 3 ? "timed out" : rc == 5 ? "complete, but a probe failed" : "stopped", secs);
  }
  std::fflush(stdout);
  app.Stop();
  for (GET_FILM* f : films) delete f;
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  PEER_APP_OPTIONS o;
  const std::string home = DefaultHome();
  o.strConfigDir = home + "/Documents/config";
  o.strCacheDir = home + "/Library/Caches";
  int readFrom = 0, timeout = 0;
  bool stay = false;
  bool probe = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "vexo-peer: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--config") o.strConfigDir = next();
    else if (a == "--cache") o.strCacheDir = next();
    else if (a == "--query") o.strQuery = next();
    else if (a == "--reg") o.strReg = next();
    else if (a == "--stun") o.strStun = next();
    else if (a == "--stat") o.strStat = next();
    else if (a == "--uid") o.dwUID = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    else if (a == "--port") o.nPort = std::atoi(next().c_str());
    else if (a == "--bind") o.strBindIP = next();
    else if (a == "--tracker-fallback-port") o.nTrackerFallbackPort = std::atoi(next().c_str());
    else if (a == "--query-fallback-port") o.nQueryFallbackPort = std::atoi(next().c_str());
    else if (a == "--read-from") readFrom = std::atoi(next().c_str());
    else if (a == "--timeout") timeout = std::atoi(next().c_str());
    else if (a == "--quiet") o.bQuiet = true;
    else if (a == "--stay") stay = true;
    else if (a == "--probe") probe = true;
    else if (!a.empty() && a[0] == '-' && args.empty()) {
      std::fprintf(stderr, "vexo-peer: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    } else args.push_back(a);
  }
  if (args.empty()) {
    Usage(stderr);
    return 2;
  }
  if (o.nPort < 0 || o.nPort > 65535 || readFrom < 0 || readFrom > 99) {
    std::fprintf(stderr, "vexo-peer: --port must be 0..65535 and --read-from 0..99\n");
    return 2;
  }
  const std::string cmd = args[0];
  if (cmd == "peerid") {
    std::printf("%s\n", PeerIdHexForUid(o.dwUID).c_str());
    return 0;
  }
  if (o.strQuery.empty()) {
    std::fprintf(stderr, "vexo-peer: --query HOST:PORT is required\n");
    return 2;
  }
  CPeerApp app(o);
  if (cmd == "seed" && args.size() >= 2) return CmdSeed(app, std::vector<std::string>(args.begin() + 1, args.end()));
  if (cmd == "get" && args.size() >= 2)
    return CmdGet(app, std::vector<std::string>(args.begin() + 1, args.end()), readFrom, timeout, stay, probe);
  Usage(stderr);
  return 2;
}
