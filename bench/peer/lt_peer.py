#!/usr/bin/env python3
"""libtorrent side of the comparison: make a torrent (256 KiB pieces), seed it, or fetch it
in sequential mode from given peers with DHT, LSD, UPnP and NAT-PMP off. A fetch prints
'first 524288 bytes read after X ms' (pieces 0 and 1 present) and 'complete in Y s' on
standard error, counted from the moment the torrent is added."""
import os, sys, time
import libtorrent as lt

PIECE = 262144

def settings(ip, port):
    return {
        "listen_interfaces": f"{ip}:{port}",
        "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "alert_mask": 0, "outgoing_interfaces": ip,
        "allow_multiple_connections_per_ip": True,
    }

def make(path, out):
    fs = lt.file_storage()
    path = os.path.abspath(path)
    lt.add_files(fs, path)
    t = lt.create_torrent(fs, PIECE)

    lt.set_piece_hashes(t, os.path.dirname(os.path.abspath(path)))
    open(out, "wb").write(lt.bencode(t.generate()))

def seed(torrent, folder, ip, port):
    s = lt.session(settings(ip, int(port)))
    h = s.add_torrent({"ti": lt.torrent_info(torrent), "save_path": folder,
                       "flags": lt.torrent_flags.seed_mode})
    print("seeding", flush=True)
    while True:
        time.sleep(1)

def get(torrent, folder, ip, peers):
    s = lt.session(settings(ip, 0))
    t0 = time.monotonic()
    ti = lt.torrent_info(torrent)
    h = s.add_torrent({"ti": ti, "save_path": folder, "flags": lt.torrent_flags.sequential_download})
    for p in peers:
        host, port = p.split(":")
        h.connect_peer((host, int(port)))
    first = False
    while True:
        st = h.status()
        if not first and h.have_piece(0) and (ti.num_pieces() < 2 or h.have_piece(1)):
            first = True
            print(f"first 524288 bytes read after {(time.monotonic() - t0) * 1000:.1f} ms", file=sys.stderr, flush=True)
        if st.is_seeding:
            print(f"complete in {time.monotonic() - t0:.2f} s", file=sys.stderr, flush=True)
            return
        time.sleep(0.005)

if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make": make(sys.argv[2], sys.argv[3])
    elif cmd == "seed": seed(*sys.argv[2:6])
    elif cmd == "get": get(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
