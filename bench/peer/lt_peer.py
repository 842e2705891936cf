#!/usr/bin/env python3
"""libtorrent side of the comparison, set up as a user running a private swarm would: TCP only
(uTP off), or with VEXO_LT_UTP=1 uTP only (TCP off, its UDP transport), no DHT, LSD, UPnP,
NAT-PMP, and no default plugins (so no peer exchange: fetchers know only the seed, a star),
256 KiB pieces in libtorrent's default torrent format (hybrid, v1 and v2), and the socket
buffers vexo's sockets have: over TCP the system's (autotuned, libtorrent's default, as vexo's
TCP links), over uTP the 4 MiB send and receive buffers vexo's reliable-UDP sockets ask for
(VEXO_LT_SOCKBUF sets a fixed size for either).

  make FILE TORRENT                 write a torrent for FILE
  seed TORRENT DIR IP PORT          check the file's pieces, print 'seeding', then serve
  get TORRENT DIR IP START_MS PEER...
                                    wait until START_MS (ms since the epoch), fetch in
                                    sequential mode from the peers, then print one line:
    figures: status=0 bytes=N first_ms=X total_s=Y cpu_s=C peak_rss_mib=R
  (total_s counts from START_MS, the instant every fetcher of a run starts from)
"""
import os, resource, sys, time
import libtorrent as lt

PIECE = 262144
UTP = os.environ.get("VEXO_LT_UTP") == "1"
# vexo's reliable-UDP sockets ask for 4 MiB send and receive buffers; libtorrent's default (0)
# leaves the system's (about 208 KiB), which overflows under a fast uTP transfer. vexo's TCP links
# keep the system's autotuned buffers, and so does libtorrent over TCP with its default (0).
SOCKBUF = int(os.environ.get("VEXO_LT_SOCKBUF", str(4 * 1048576) if UTP else "0"))


def settings(ip, port):
    return {
        "listen_interfaces": f"{ip}:{port}",
        "outgoing_interfaces": ip,
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "enable_incoming_utp": UTP, "enable_outgoing_utp": UTP,
        "enable_incoming_tcp": not UTP, "enable_outgoing_tcp": not UTP,
        "allow_multiple_connections_per_ip": True,
        "send_socket_buffer_size": SOCKBUF, "recv_socket_buffer_size": SOCKBUF,
        "alert_mask": lt.alert.category_t.status_notification | lt.alert.category_t.piece_progress_notification
                      | lt.alert.category_t.error_notification,
    }


def session(ip, port):
    return lt.session(settings(ip, int(port)), 0)  # flags 0: no default plugins (no PEX)


def make(path, out):
    fs = lt.file_storage()
    path = os.path.abspath(path)
    lt.add_files(fs, path)
    t = lt.create_torrent(fs, PIECE)  # flags left at the default: a hybrid (v1 + v2) torrent
    lt.set_piece_hashes(t, os.path.dirname(path))
    d = t.generate()
    kind = ("hybrid v1+v2" if b"pieces" in d[b"info"] and b"file tree" in d[b"info"]
            else "v2" if b"file tree" in d[b"info"] else "v1")
    print(f"torrent: {kind}, {PIECE // 1024} KiB pieces", flush=True)
    open(out, "wb").write(lt.bencode(d))


def seed(torrent, folder, ip, port):
    s = session(ip, port)
    h = s.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder})
    while not h.status().is_seeding:  # the pieces are checked before the clock starts
        s.wait_for_alert(100)
        s.pop_alerts()
    print("seeding", flush=True)
    while True:
        s.wait_for_alert(1000)
        s.pop_alerts()


def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def get(torrent, folder, ip, start_ms, peers):
    s = session(ip, 0)
    ti = lt.torrent_info(torrent)
    delay = int(start_ms) / 1000.0 - time.time()
    if delay > 0:
        time.sleep(delay)
    c0 = cpu()
    # Times count from the common start: a late wake-up here is this fetcher's loss.
    t0 = time.monotonic() - max(0.0, time.time() - int(start_ms) / 1000.0)
    h = s.add_torrent({"ti": ti, "save_path": folder, "flags": lt.torrent_flags.sequential_download})
    for p in peers:
        host, port = p.split(":")
        h.connect_peer((host, int(port)))
    first = -1.0
    total = float("nan")
    status = 3
    while time.monotonic() - t0 < 900:
        if first < 0 and h.have_piece(0) and (ti.num_pieces() < 2 or h.have_piece(1)):
            first = (time.monotonic() - t0) * 1000
        if h.status().is_seeding:
            total = time.monotonic() - t0
            status = 0
            break
        s.wait_for_alert(50)
        s.pop_alerts()
    r = resource.getrusage(resource.RUSAGE_SELF)
    print(f"figures: status={status} bytes={ti.total_size()} first_ms={first:.1f} total_s={total:.3f} "
          f"cpu_s={cpu() - c0:.3f} peak_rss_mib={r.ru_maxrss / 1024:.1f}", file=sys.stderr, flush=True)
    sys.exit(status)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make": make(sys.argv[2], sys.argv[3])
    elif cmd == "seed": seed(*sys.argv[2:6])
    elif cmd == "get": get(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
