#!/usr/bin/env python3
"""The screens' figures, from the client itself against the feed double (bench/screens/README.md).

  startup  the client's start to the first frame in which the hot tab's visible posters are all
           drawn (cold: a new home; warm: the same home again, posters and strips on disk), and
           to the first frame after the launch cover is gone; beside it, in the same rounds and
           the same way (offscreen platform, spawned from here), the floor: a bare Qt 6 Widgets
           program that opens a 320x480 window and paints one image.
  scroll   frame times of scrolling the hot tab (a cold pass, posters still arriving, then warm
           passes) and a 60-tile category grid with posters, median and p99.
  offline  the my-videos tab's offline list over a download store of 500 records: the time from
           the tap on the tab to the first frame that shows the filled list, and the frame times
           of scrolling it (its store reread every second of the client's clock, as on screen).

The client runs with --offscreen --script: its "frame LABEL" step draws the screen once as the
window's repaint does and prints the drawing time, the time since the last frame step ended and
the monotonic clock, which this program compares with its own clock taken before the spawn.
Run it in a loopback-only network namespace (run.sh does).
"""
import argparse
import datetime
import math
import os
import plistlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "doubles", "feed", "fixtures")
FRAME = re.compile(r"^vexo: frame (\S+): draw ([0-9.]+) ms, step ([0-9.]+) ms, at ([0-9.]+) s$")
FLOOR = re.compile(r"^floor: painted at ([0-9.]+) s$")

# The hot tab's first screen: the banner's shown page and the strip posters inside the table's
# visible part (the first strip's first four columns, two rows).
FIRST_SCREEN = ["hot.banner.image1"] + ["hot.poster.%d" % i for i in range(200045, 200053)]
# Points a frame scrolls (about 500 points a second at 60 frames a second), and one frame's time
# on the frozen clock.
STEP_POINTS = 8
# Client runs that die by a signal are run again, at most this many times in a row.
MAX_CRASHES = 3
FRAME_SECONDS = 0.016


def fail(text):
    print("screens_bench: " + text, file=sys.stderr)
    sys.exit(1)


def make_fixtures(work):
    """The double's fixtures, with every poster that has no file of its own at full size
    (126x168) in place of the 2x2 default, so each tile draws a real poster."""
    dest = os.path.join(work, "fixtures")
    shutil.copytree(FIXTURES, dest)
    shutil.copyfile(os.path.join(FIXTURES, "posters", "200045.jpg"), os.path.join(dest, "posters", "default.png"))
    return dest


class Double:
    def __init__(self, build, work):
        program = os.path.join(build, "tests", "doubles", "feed", "vexo-feed-double")
        if not os.access(program, os.X_OK):
            fail(program + " is missing (build vexo-feed-double)")
        self.log = os.path.join(work, "feed.log")
        self.proc = subprocess.Popen(
            [program, "--fixtures", make_fixtures(work), "--bind", "127.0.0.1", "--port", "0", "--log", self.log],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        m = re.match(r"listening on (\S+)", line)
        if not m:
            self.stop()
            fail("the feed double did not start: " + line)
        self.host = m.group(1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Client:
    def __init__(self, build, host, work):
        self.program = os.path.join(build, "apps", "vexo", "vexo")
        if not os.access(self.program, os.X_OK):
            fail(self.program + " is missing (build vexo)")
        self.host = host
        self.work = work
        self.runs = 0
        self.crashes = 0
        self.launched = None  # ms from the spawn to the client's launch line, in the last run

    def run(self, script, home, fresh=True):
        """Runs the client on script with home; answers (the spawn's monotonic time, the frames
        as (label, draw ms, step ms, monotonic s), the home used). A run that dies by a signal
        (counted, and reported at the end) runs again: in a new home when fresh, else in the
        same one."""
        self.runs += 1
        path = os.path.join(self.work, "script%d.vxs" % self.runs)
        with open(path, "w") as f:
            f.write(script)
        h = self.host
        args = [self.program, "--offscreen", "--script", path]
        # As the screens' client tests start it: the engine's servers keep their built-in names,
        # which do not resolve in the namespace, so the engine idles.
        for kv in ("VexoReachability=wifi", "VexoCatalogueHost=" + h, "VexoImageHost=" + h, "VexoSearchHost=" + h,
                   "VexoCookieDomain=127.0.0.1"):
            args += ["--set", kv]
        env = dict(os.environ, VEXO_HOME=home)
        err = os.path.join(self.work, "client%d.err" % self.runs)
        for attempt in range(MAX_CRASHES + 1):
            if attempt > 0:
                self.crashes += 1
                if fresh:
                    home = "%s.again%d" % (home, attempt)
            lines = []
            self.launched = None
            with open(err, "w") as errf:
                start = time.monotonic()
                proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=errf, text=True,
                                        env=dict(env, VEXO_HOME=home))
                # Read as it comes: the time the launch line arrives is the launch's figure.
                for line in proc.stdout:
                    if self.launched is None and line.startswith("vexo: launched"):
                        self.launched = (time.monotonic() - start) * 1000
                    lines.append(line.rstrip("\n"))
                proc.wait()
            if proc.returncode >= 0:
                break
            print("screens_bench: the client died by signal %d; run again" % -proc.returncode, file=sys.stderr)
        if proc.returncode != 0:
            with open(err) as e:
                tail = e.read()[-3000:]
            fail("the client's script failed (status %d):\n%s\n%s" % (proc.returncode, "\n".join(lines[-30:]), tail))
        frames = []
        for line in lines:
            m = FRAME.match(line)
            if m:
                frames.append((m.group(1), float(m.group(2)), float(m.group(3)), float(m.group(4))))
        return start, frames, home


def floor_run(program, image):
    start = time.monotonic()
    proc = subprocess.run([program, image], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    m = FLOOR.search(proc.stdout)
    if proc.returncode != 0 or not m:
        fail("the floor program failed (status %d): %s" % (proc.returncode, proc.stdout))
    return (float(m.group(1)) - start) * 1000


def summary(values):
    v = sorted(values)
    return "%8.1f [%.1f..%.1f]" % (statistics.median(v), v[0], v[-1])


def p99(values):
    v = sorted(values)
    return v[min(len(v) - 1, max(0, math.ceil(0.99 * len(v)) - 1))]


def waits(ids, seconds=30):
    return "".join("wait %s %d\n" % (i, seconds) for i in ids)


def startup(build, client, work, rounds):
    floor = os.path.join(build, "bench", "screens", "vexo-screens-floor")
    if not os.access(floor, os.X_OK):
        fail(floor + " is missing (build vexo-screens-floor)")
    image = os.path.join(FIXTURES, "posters", "200045.jpg")
    script = waits(FIRST_SCREEN) + "frame posters\nwait-gone launch.flyout 10\nframe settled\n"
    got = {"floor": []}
    for what in ("cold", "warm"):
        for mark in ("launched", "posters", "settled"):
            got[what + " " + mark] = []
    homes = {}  # the home of each round's cold run, where its warm run starts again
    for r in range(rounds):
        home = os.path.join(work, "home%d" % r)
        # Interleaved, the order turned each round.
        order = ["floor", "cold", "warm"]
        order = order[r % 3:] + order[:r % 3]
        if order.index("warm") < order.index("cold"):
            order.remove("warm")
            order.append("warm")
        for what in order:
            if what == "floor":
                got["floor"].append(floor_run(floor, image))
                continue
            start, frames, used = client.run(script, homes.get(r, home), fresh=what == "cold")
            homes[r] = used
            marks = {label: at for label, _, _, at in frames}
            got[what + " launched"].append(client.launched)
            got[what + " posters"].append((marks["posters"] - start) * 1000)
            got[what + " settled"].append((marks["settled"] - start) * 1000)
        print("round %d of %d done" % (r + 1, rounds), file=sys.stderr)
    print("start-up, ms from the spawn, median [min..max] of %d interleaved rounds:" % rounds)
    print("  %-44s %s" % ("floor (Qt Widgets window, one image painted)", summary(got["floor"])))
    print("  %-44s %s" % ("client cold: launched (its launch line)", summary(got["cold launched"])))
    print("  %-44s %s" % ("client warm: launched (its launch line)", summary(got["warm launched"])))
    print("  %-44s %s" % ("client cold: hot tab's posters drawn", summary(got["cold posters"])))
    print("  %-44s %s" % ("client warm: hot tab's posters drawn", summary(got["warm posters"])))
    print("  %-44s %s" % ("client cold: launch cover gone", summary(got["cold settled"])))
    print("  %-44s %s" % ("client warm: launch cover gone", summary(got["warm settled"])))


def scroll_frames(view, points, label):
    """Frames that scroll view by points (negative: up), STEP_POINTS a frame. An unreported frame
    first, so that the first reported one's time does not hold the steps before the series."""
    n = int(math.ceil(abs(points) / STEP_POINTS))
    dy = STEP_POINTS if points > 0 else -STEP_POINTS
    return "frame start\n" + ("advance %g\nscroll %s 0 %d\nframe %s\n" % (FRAME_SECONDS, view, dy, label)) * n


def hot_script(passes, travel):
    s = waits(FIRST_SCREEN) + "wait-gone launch.flyout 10\nadvance 1\n"
    # The cold pass: the lower strips' posters arrive from the double while it runs.
    s += scroll_frames("hot.table", travel, "hot-cold")
    # Every strip's first poster is in memory before the warm passes.
    s += "advance 1\nwait hot.strip4 10\nscroll hot.table 0 -100000\nadvance 1\n"
    s += waits(FIRST_SCREEN, 10)
    for p in range(passes):
        s += scroll_frames("hot.table", travel if p % 2 == 0 else -travel, "hot")
    return s


def grid_script(passes, travel, last_names):
    s = ("advance 5\ntap tab.category\nadvance 1\nwait category.row.0 10\ntap category.row.0\nadvance 1\n"
         "wait category.grid 10\nwait-text 示例电影 10\n")
    # The first page (its first tile's title is up once the page's reply and that poster came) and
    # three more pages of fifteen, each pulled up at the bottom; each page is waited for until
    # its last tile's poster (the tile's title shows with it) has come.
    for i, name in enumerate(last_names):
        if i > 0:
            s += "swipe category.grid up\nadvance 2\n"
        s += "scroll category.grid 0 100000\nadvance 0.5\nwait-text \"%s\" 10\nadvance 1\n" % name
    s += "scroll category.grid 0 -100000\nadvance 2\n"
    for p in range(passes):
        s += scroll_frames("category.grid", travel if p % 2 == 0 else -travel, "grid")
    return s


def frame_report(name, frames):
    steps = [f[2] for f in frames]
    draws = [f[1] for f in frames]
    print("  %-26s %5d frames  frame %6.2f ms median, %6.2f ms p99 (max %.2f)   draw %6.2f / %6.2f ms" %
          (name, len(frames), statistics.median(steps), p99(steps), max(steps), statistics.median(draws), p99(draws)))


def scroll(client, work, runs, passes, hot_travel, grid_travel, grid_names):
    got = {"hot-cold": [], "hot": [], "grid": [], "start": []}
    for r in range(runs):
        for what in ("hot", "grid"):
            home = os.path.join(work, "scroll-%s-%d" % (what, r))
            script = hot_script(passes, hot_travel) if what == "hot" else grid_script(passes, grid_travel, grid_names)
            _, frames, _ = client.run(script, home)
            for f in frames:
                got[f[0]].append(f)
        print("scroll run %d of %d done" % (r + 1, runs), file=sys.stderr)
    print("scrolling, %d points a frame, %g s of the frozen clock between frames (%d run(s)); frame: from the end"
          % (STEP_POINTS, FRAME_SECONDS, runs))
    print("of the previous frame (clock tick, wheel, layout, drawing at 2x), draw: layout and drawing alone:")
    frame_report("hot tab, cold pass", got["hot-cold"])
    frame_report("hot tab, warm passes", got["hot"])
    frame_report("60-tile grid", got["grid"])


def write_download_store(home, count):
    """A download store of count records in home's Documents: every state of the list (queued,
    running, paused, finished), film links and HTTP links, sizes of a few hundred MB."""
    docs = os.path.join(home, "Documents")
    os.makedirs(docs, exist_ok=True)
    records = {}
    for i in range(1, count + 1):
        state = i % 4
        film = i % 3 != 0
        link = ("vxfilm://hashid=%032X|size=%d|name=f%d.mp4" % (i, 300000000 + i, i) if film
                else "http://media.invalid/films/%d.mp4" % i)
        r = {"detailsVideoName": "离线影片 %d" % i, "detailsVideoLink": link,
             "categoryVideoImageLink": "",
             "detailsVideoDate": datetime.datetime(2024, 1, 1) + datetime.timedelta(seconds=i),
             "detailsVideoSize": str(300000000 + i * 1000),
             "detailsVideoCompletePercent": ["0", "%.6f" % (i % 97), "%.6f" % (i % 89), "100.000000"][state],
             "detailsVideoIsDownLoad": "1" if state == 1 else "0",
             "detailsVideoIsAction": "0" if state == 2 else "1"}
        if state != 0:
            r["detailsVideoDownloadSpeed"] = "%dKB/s" % (i % 500)
        records[str(i)] = r
    with open(os.path.join(docs, "VideoDownloadData.plist"), "wb") as f:
        plistlib.dump(records, f)


def offline(client, work, runs, count, travel):
    fills = []
    frames = []
    for r in range(runs):
        home = os.path.join(work, "offline-%d" % r)
        write_download_store(home, count)
        # The hot tab comes first, as at every start; then the tap, and the frame that shows the
        # filled list (its rows are laid out and drawn in that frame).
        s = waits(FIRST_SCREEN) + "wait-gone launch.flyout 10\nadvance 1\n"
        s += "frame before\ntap tab.myvideo\nframe filled\nwait offline.row.1 10\nwait myvideos.storage 10\n"
        s += "expect-record downloads %d\nadvance 1\n" % count
        for p in range(2):
            s += scroll_frames("offline.table", travel if p % 2 == 0 else -travel, "offline")
        _, got, _ = client.run(s, home)
        fills += [f[2] for f in got if f[0] == "filled"]
        frames += [f for f in got if f[0] == "offline"]
        print("offline run %d of %d done" % (r + 1, runs), file=sys.stderr)
    print("offline list of %d records (%d run(s)): from the tap on the tab to the frame that shows the list"
          % (count, runs))
    print("  %-44s %s" % ("fill, ms, median [min..max]", summary(fills)))
    print("scrolling it, %d points a frame, %g s of the frozen clock between frames:" % (STEP_POINTS, FRAME_SECONDS))
    frame_report("offline list", frames)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=["startup", "scroll", "offline", "all"])
    ap.add_argument("--build", required=True, help="a build directory (Release for figures)")
    ap.add_argument("--rounds", type=int, default=10, help="start-up rounds (default 10)")
    ap.add_argument("--scroll-runs", type=int, default=3, help="client runs of each scroll (default 3)")
    ap.add_argument("--passes", type=int, default=4, help="warm passes a scroll run (default 4)")
    ap.add_argument("--offline-runs", type=int, default=5, help="client runs of the offline list (default 5)")
    ap.add_argument("--offline-records", type=int, default=500, help="download records (default 500)")
    ap.add_argument("--keep", action="store_true", help="keep the work directory (homes, scripts, logs)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = tempfile.mkdtemp(prefix="vexo-screens-bench-")
    double = Double(build, work)
    try:
        client = Client(build, double.host, work)
        if a.what in ("startup", "all"):
            startup(build, client, work, a.rounds)
        if a.what in ("scroll", "all"):
            scroll(client, work, a.scroll_runs, a.passes, HOT_TRAVEL, GRID_TRAVEL, GRID_LAST_NAMES)
        if a.what in ("offline", "all"):
            offline(client, work, a.offline_runs, a.offline_records, OFFLINE_TRAVEL)
        if client.crashes:
            print("the client died by a signal in %d of %d runs (each was run again)" %
                  (client.crashes, client.runs + client.crashes))
    finally:
        double.stop()
        if a.keep:
            print("work directory: " + work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


# Scroll travel (points) from the top to the bottom of the hot table and the 60-tile grid, and
# the titles of the grid's tiles 15, 30, 45 and 60 (the double's film list in its order).
HOT_TRAVEL = 1200
GRID_TRAVEL = 2272
GRID_LAST_NAMES = ["电影10", "电影5 30", "电影0 45", "电影15 60"]
# Scroll travel of the offline list: 40 of its 100-point rows down and back.
OFFLINE_TRAVEL = 4000

if __name__ == "__main__":
    main()
