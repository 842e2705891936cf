#!/usr/bin/env python3
"""Side-by-side remux into MP4: vexo-remux against ffmpeg's stream copy, as its users run it
("ffmpeg -i IN -c copy OUT", and "-ss S -i IN -t T -c copy" for a cut), on a 10-minute 720p
H.264 + AAC film in Matroska and FLV. Runs both sides interleaved, checks every output with
ffprobe (packet counts against the source, a key frame first), and prints wall seconds, CPU
seconds and peak memory as median [min..max]. A benchmark, not a test.

Usage: bench/remux/compare.py [BUILD_DIR] [RUNS]   (default build/release, 7 runs)
The films are made once into $VEXO_BENCH_DIR (default /tmp/vexo-remux-bench).
"""
import json, os, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
REMUX = os.path.join(BUILD, "apps", "vexo-remux", "vexo-remux")
FILMS = os.environ.get("VEXO_BENCH_DIR", "/tmp/vexo-remux-bench")


def make_films():
    os.makedirs(FILMS, exist_ok=True)
    mkv = os.path.join(FILMS, "film720p600.mkv")
    flv = os.path.join(FILMS, "film720p600.flv")
    if not os.path.exists(mkv):
        print("making a 10-minute 720p H.264 + AAC film (once)...", flush=True)
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                        "-f", "lavfi", "-i", "testsrc2=duration=600:size=1280x720:rate=25",
                        "-f", "lavfi", "-i", "anoisesrc=d=600:c=pink:r=48000:a=0.1",
                        "-c:v", "libx264", "-preset", "ultrafast", "-crf", "28", "-g", "50",
                        "-c:a", "aac", "-b:a", "128k", "-shortest", mkv + ".part.mkv"], check=True)
        os.rename(mkv + ".part.mkv", mkv)
    if not os.path.exists(flv):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", mkv, "-c", "copy", flv + ".part.flv"],
                       check=True)
        os.rename(flv + ".part.flv", flv)
    return mkv, flv


def run(cmd):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"failed ({os.waitstatus_to_exitcode(status)}): {' '.join(cmd)}")
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024.0


def packets(path):
    """Packet counts per stream type and whether the first video packet is a key frame."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=codec_type,flags", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    pk = json.loads(out).get("packets", [])
    counts = {}
    for p in pk:
        counts[p["codec_type"]] = counts.get(p["codec_type"], 0) + 1
    video = [p for p in pk if p["codec_type"] == "video"]
    return counts, bool(video) and video[0]["flags"].startswith("K")


def check(label, out, source_counts, cut):
    counts, key_first = packets(out)
    if not key_first:
        raise SystemExit(f"{label}: {out} does not start on a key frame")
    if cut is None:
        if counts != source_counts:
            raise SystemExit(f"{label}: {counts} packets, the source has {source_counts}")
    else:
        # A 30 s cut at 25 fps: at least 30 s of video, widened to key frames at most one GOP each side.
        if not (750 <= counts.get("video", 0) <= 750 + 2 * 50 + 1):
            raise SystemExit(f"{label}: {counts} packets for a {cut} s cut")


def fmt(values):
    return f"{statistics.median(values):.3f} [{min(values):.3f}..{max(values):.3f}]"


def main():
    if not os.access(REMUX, os.X_OK):
        raise SystemExit(f"{REMUX} missing: build {BUILD} first (cmake --build {BUILD} --target vexo-remux)")
    mkv, flv = make_films()
    work = tempfile.mkdtemp(prefix="vexo-remux-bench-")
    jobs = []
    for film in (mkv, flv):
        kind = os.path.splitext(film)[1][1:]
        src_counts, _ = packets(film)
        out_v, out_f = os.path.join(work, "v.mp4"), os.path.join(work, "f.mp4")
        jobs.append((f"{kind} whole film", src_counts, None,
                     [REMUX, film, out_v], ["ffmpeg", "-nostdin", "-y", "-i", film, "-c", "copy", out_f], out_v, out_f))
        jobs.append((f"{kind} 30 s from 300 s", src_counts, 30,
                     [REMUX, film, out_v, "-ss", "300", "-t", "30"],
                     ["ffmpeg", "-nostdin", "-y", "-ss", "300", "-i", film, "-t", "30", "-c", "copy", out_f],
                     out_v, out_f))
    print(f"{RUNS} runs each after one warm-up, interleaved; wall s / cpu s / peak MiB as median [min..max]")
    for label, src_counts, cut, vexo, ff, out_v, out_f in jobs:
        results = {"vexo-remux": [], "ffmpeg -c copy": []}
        for i in range(RUNS + 1):
            for name, cmd, out in (("vexo-remux", vexo, out_v), ("ffmpeg -c copy", ff, out_f)):
                r = run(cmd)
                check(f"{label} {name}", out, src_counts, cut)
                if i > 0:
                    results[name].append(r)
        print(f"== {label}")
        for name, rs in results.items():
            print(f"  {name:15s} wall {fmt([r[0] for r in rs])}  cpu {fmt([r[1] for r in rs])}  "
                  f"peak {fmt([r[2] for r in rs])}")
        ratio = [a[0] / b[0] for a, b in zip(results["vexo-remux"], results["ffmpeg -c copy"])]
        print(f"  wall ratio vexo/ffmpeg {fmt(ratio)}")


main()
