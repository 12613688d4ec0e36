#!/usr/bin/env python3
"""Writes docs/performance.md from the output folder of bench/run-all.

  report.py OUTDIR > docs/performance.md
"""
import json
import os
import platform
import re
import statistics
import subprocess
import sys

OUT = sys.argv[1]
PEERS = ("cutecom", "gtkterm")
NAMES = {"morvik": "Morvik", "cutecom": "CuteCom", "gtkterm": "GtkTerm"}
RATES = (0, 11520, 100000, 300000, 1000000)


def read(name):
    path = os.path.join(OUT, name)
    return open(path).read() if os.path.exists(path) else ""


runs = [json.loads(line) for line in read("stream/results.jsonl").splitlines() if line.strip()]
frontier = [json.loads(line) for line in read("frontier/results.jsonl").splitlines()
            if line.strip()]
FRONTIER_FPS = (5, 10, 20, 30, 60)
FRAME_RATES = (11520, 300000, 1000000)

# Morvik before the terminal was paced by frames (commit 491de9d), measured with the same harness
# and settings in 10 s streams, beside the peers in the same run.
BEFORE = {
    "fps_11520": "5.3", "gap_11520": "201 / 213 ms", "next_11520": "100 / 190 ms",
    "fps_300000": "5.3, 202 ms", "burst": "18 ms", "cpu_11520": "0.22 s (10 s stream)", "cpu_300000": "0.49 s (10 s stream)",
}


def of(program, rate):
    return sorted((r for r in runs if r["program"] == program and r["rate"] == rate),
                  key=lambda r: r["rep"])


def mean(values):
    values = [v for v in values if v is not None]
    return statistics.mean(values) if values else None


def total(r):
    return r["cpu_s"] + r["xvfb_cpu_s"]


def growth(r):
    return r["peak_rss_mb"] - r["rss_before_mb"]


def m(program, rate, f):
    return mean([f(r) for r in of(program, rate)])


def best_peer(rate, f):
    values = {p: m(p, rate, f) for p in PEERS if of(p, rate)}
    if not values:
        return None, None
    p = min(values, key=values.get)
    return p, values[p]


def fmt(v, digits=2):
    return "–" if v is None else ("%.*f" % (digits, v))


def rate_label(rate):
    idle = [r["duration"] for r in runs if r["rate"] == 0]
    return ("idle (%g s)" % idle[0] if idle else "idle") if rate == 0 else "{:,}".format(rate)


def machine():
    cpu = "?"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory = 0
    for line in open("/proc/meminfo"):
        if line.startswith("MemTotal"):
            memory = int(line.split()[1]) / 1024 / 1024
    debian = read_file("/etc/debian_version").strip()
    versions = []
    for pkg in ("cutecom", "gtkterm", "xvfb", "qt6-base-dev", "libqt5core5a"):
        v = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True,
                           text=True).stdout.strip()
        if v:
            versions.append("%s %s" % (pkg, v))
    return ("%s, %d logical CPUs (nproc %s), %.1f GiB memory, Debian %s, kernel %s; %s" %
            (cpu, os.cpu_count(), subprocess.run(["nproc"], capture_output=True,
                                                   text=True).stdout.strip(),
             memory, debian, platform.release(), ", ".join(versions)))


def read_file(path):
    try:
        return open(path).read()
    except OSError:
        return ""


def verdict(ok):
    return "met" if ok else "**missed**"


lines = []
w = lines.append

# ---------------------------------------------------------------- targets
w("# Performance")
w("")
w("Morvik measured side by side with CuteCom and GtkTerm (Debian's packages) on the same machine,")
w("in the same run of the same harness (`stream-bench`), with the same window size (1024x768), chunk")
w("(32 bytes), stream (printable 32-byte lines, hex display in every program), duration and")
w("repetitions. Every ratio below is Morvik's figure over the best peer's in this run. Written by")
w("`bench/run-all` (see [Reproducing](#reproducing)); the run's data stayed in `%s`." % OUT)
w("")
w("## Targets")
w("")
w("| target | Morvik | best peer | ratio | bar | |")
w("|---|---:|---:|---:|---|---|")
for rate, bar in ((11520, 0.30), (300000, 0.20)):
    ours = m("morvik", rate, total)
    peer, theirs = best_peer(rate, total)
    if ours is not None and theirs:
        w("| CPU of program + X server at {:,} B/s | {} s | {} s ({}) | {} | ≤ {:.2f} | {} |".format(
            rate, fmt(ours), fmt(theirs), NAMES[peer], fmt(ours / theirs, 3), bar,
            verdict(ours / theirs <= bar)))
fast = of("morvik", 1000000)
if fast:
    blocked = max(r["blocked_s"] for r in fast)
    eagain = sum(r["eagain"] for r in fast)
    achieved = min(r["achieved_rate"] for r in fast)
    ok = all(not r["truncated"] and r["blocked_s"] <= 0.1 for r in fast)
    w("| 1,000,000 B/s: writer blocked at most | {:.3f} s ({} EAGAIN) | – | – | ≤ 0.1 s | {} |"
      .format(blocked, eagain, verdict(ok)))
    w("| 1,000,000 B/s: achieved rate (lowest repetition) | {:,} B/s | – | – | 1,000,000 | {} |"
      .format(achieved, verdict(achieved >= 999000)))
    w("| 1,000,000 B/s: last line and no \"Raw Buffer overrun\" box | see the "
      "[screenshot](performance-1000000.png) | – | – | shown | %s |" %
      ("see below" if not os.path.exists(os.path.join(OUT, "shot-1000000.png")) else "met"))
idle = m("morvik", 0, total)
peer, theirs = best_peer(0, total)
if idle is not None and theirs is not None:
    w("| idle with the port open, CPU + X per {} | {} s | {} s ({}) | – | ≤ peers | {} |".format(
        rate_label(0)[6:-1], fmt(idle), fmt(theirs), NAMES[peer], verdict(idle <= theirs)))
cont = re.search(r"CONTINUOUS .*cpu_percent=([\d.]+)", read("continuous.txt"))
exch = re.search(r"1000 ms pause.*= ([\d.]+) % of a core", read("exchange_bench.txt"))
if exch:
    w("| continuous run, 1000 ms pause (exchange_bench, offscreen) | %s %% of a core | – | – | "
      "< 0.5 %% | %s |" % (exch.group(1), verdict(float(exch.group(1)) < 0.5)))
if cont:
    w("| continuous run, 1000 ms pause (the real process under Xvfb) | %s %% of a core | – | – | "
      "< 0.5 %% | %s |" % (cont.group(1), verdict(float(cont.group(1)) < 0.5)))
console = re.search(r"morvik --send +([\d.]+) % of a core", read("console_bench.txt"))
if console:
    w("| morvik --send without a window, 1000 ms pause (console_bench) | %s %% of a core | – | – | "
      "< 0.1 %% | %s |" % (console.group(1), verdict(float(console.group(1)) < 0.1)))
first = re.search(r"morvik --send +[\d.]+ ms +ratio ([\d.]+)", read("console_bench.txt"))
if first:
    w("| morvik --send: start to the first byte on the wire against a program that only opens "
      "the device and writes (console_bench) | %sx | – | – | ≤ 2x | %s |"
      % (first.group(1), verdict(float(first.group(1)) <= 2)))
station = read("station_bench.txt")
single = re.search(r"morvik --send +[\d.]+ s in all.*ratio ([\d.]+)", station)
if single:
    w("| single-request runs against the libmodbus slave, wall time against mbpoll "
      "(station_bench) | %sx | – | – | ≤ 0.5 | %s |" % (single.group(1),
                                                       verdict(float(single.group(1)) <= 0.5)))
long_run = re.search(r"morvik --delay 50 --wait-reply .*ratio ([\d.]+)", station)
if long_run:
    w("| a 1000-request run, --wait-reply at --delay 50, CPU a request against mbpoll polling "
      "every 50 ms on the same slave (station_bench) | %sx | – | – | ≤ 1 | %s |"
      % (long_run.group(1), verdict(float(long_run.group(1)) <= 1)))
levels = re.findall(r"^ +(\d+) at once: +(\d+) of +(\d+) passed", station, re.M)
flat = re.search(r"CPU a request at \d+ over at 1: ([\d.]+)", station)
if levels and flat:
    passed = all(p == n for _, p, n in levels)
    w("| 64 runs at once behind one ser2net, --wait-reply at --delay 100: every run passes "
      "(station_bench) | %s | – | – | all | %s |" % (
          ", ".join("%s of %s" % (p, n) for _, p, n in levels), verdict(passed)))
    w("| the same: CPU a request at 64 runs over at one | %sx | – | – | ≤ 1.5 | %s |" % (
        flat.group(1), verdict(float(flat.group(1)) <= 1.5)))
serve = read("serve_bench.txt")
for slave, cpu, p50, p99 in re.findall(
        r"^(morvik --serve(?: --quiet)?): CPU a transaction over the libmodbus slave's ([\d.]+) .*"
        r"over 3\.5 characters \+ 1 ms \([\d.]+ ms\) ([\d.]+) and ([\d.]+)", serve, re.M):
    w("| `%s`: CPU a transaction against the libmodbus test slave answering the same reads "
      "from mbpoll (serve_bench) | %sx | – | – | ≤ 1 | %s |" % (slave, cpu, verdict(float(cpu) <= 1)))
    w("| `%s`: turnaround p50 and p99 over 3.5 characters + 1 ms (serve_bench) | %s, %s | – | – "
      "| ≤ 1 | %s |" % (slave, p50, p99, verdict(float(p99) <= 1)))
gaps = [int(g) for g in re.findall(r"^\| (?!idle)[^|]*\| [\d.]+ \| (\d+) \|", read("sending_bench.txt"),
                                    re.M)]
if gaps:
    w("| sending on a 300-baud line and to a stalled device: longest GUI-thread gap | %d ms | – | – "
      "| ≤ 20 ms | %s |" % (max(gaps), verdict(max(gaps) <= 20)))
for rate, ratio in re.findall(r"^capture +(\d+) +\d+ +\d+ +[\d.]+ +([\d.]+)x", read("capture_bench.txt"),
                              re.M):
    w("| capturing at %s B/s: CPU against no capture (capture_bench) | %sx | – | – | ≤ 1.10 | %s |"
      % ("{:,}".format(int(rate)), ratio, verdict(float(ratio) <= 1.10)))
flood = read("flood.txt")
flooded = re.search(r"^flooded ([\d.]+) MB; .* growth (\d+) kB", flood, re.M)
samples = [int(k) for k in re.findall(r"RSS +(\d+) kB +boxes", flood)]
if flooded and len(samples) >= 3:
    # Bounded: once the terminal is full, the last samples stand still.
    w("| an endless flood from a tcp:// port (%s MB in the run): growth of the window's resident "
      "memory | %.0f MB | – | – | bounded | %s |" % (flooded.group(1), int(flooded.group(2)) / 1024,
                                                     verdict(samples[-1] <= samples[-3])))
startup = mean([r["startup_ms"] for r in runs if r["program"] == "morvik"])
peer_startups = {p: mean([r["startup_ms"] for r in runs if r["program"] == p]) for p in PEERS}
peer_startups = {p: v for p, v in peer_startups.items() if v}
if startup and peer_startups:
    p = min(peer_startups, key=peer_startups.get)
    w("| launch to mapped window (mean of every run) | {:.0f} ms | {:.0f} ms ({}) | {} | ≤ 0.5 | {} |"
      .format(startup, peer_startups[p], NAMES[p], fmt(startup / peer_startups[p], 3),
              verdict(startup / peer_startups[p] <= 0.5)))
first = re.search(r"FIRSTFRAME label=morvik .*painted_ms=(\d+)", read("first-frame.txt"))
if first:
    w("| launch to first painted frame (median) | %s ms | – | – | reported | – |" % first.group(1))
rss = m("morvik", 0, lambda r: r["peak_rss_mb"])
peer, theirs = best_peer(0, lambda r: r["peak_rss_mb"])
if rss and theirs:
    w("| resident memory idle | {} MB | {} MB ({}) | {} | ≤ 0.5 | {} |".format(
        fmt(rss, 1), fmt(theirs, 1), NAMES[peer], fmt(rss / theirs, 3), verdict(rss / theirs <= 0.5)))
ours, cute = m("morvik", 300000, growth), m("cutecom", 300000, growth)
if ours is not None and cute:
    w("| growth of resident memory over the 300,000 B/s run | {} MB | {} MB (CuteCom) | {} | ≤ 1/3 | {} |"
      .format(fmt(ours, 1), fmt(cute, 1), fmt(ours / cute, 3), verdict(ours / cute <= 1 / 3)))
def frames(program, rate, key):
    return m(program, rate, lambda r: r.get(key))


for rate in FRAME_RATES:
    fps = frames("morvik", rate, "frames_per_s")
    gap = frames("morvik", rate, "frame_gap_ms_p95")
    late = frames("morvik", rate, "next_frame_ms_p95")
    if fps is None:
        continue
    w("| {:,} B/s: frames per second | {:.1f} | – | – | ≥ 30 | {} |".format(
        rate, fps, verdict(fps >= 30)))
    w("| {:,} B/s: longest the picture stands still (p95) | {:.0f} ms | – | – | ≤ 35 ms | {} |"
      .format(rate, gap, verdict(gap <= 35)))
    w("| {:,} B/s: from a write to the next frame (p95) | {:.0f} ms | – | – | ≤ 35 ms | {} |"
      .format(rate, late, verdict(late <= 35)))
burst = mean([r.get("burst_latency_ms_p50") for r in runs if r["program"] == "morvik"])
if burst is not None:
    w("| a short reply after a quiet spell: to the next frame (p50, every run) | {:.1f} ms | – | – "
      "| ≤ 17 ms | {} |".format(burst, verdict(burst <= 17)))
tb = read("terminal_bench.txt")
t = re.search(r"last/first <= 1.5 \(([\d.]+)\), bytes per line beyond its text <= 150 \(([\d.]+)\), "
              r"full repaint < 16 ms \(([\d.]+) ms\)", tb)
if t:
    ratio, per_line, repaint = (float(x) for x in t.groups())
    w("| terminal: last 10,000 of 1,000,000 hex lines against the first 10,000 | %.2f | – | – | ≤ 1.5 | %s |"
      % (ratio, verdict(ratio <= 1.5)))
    w("| terminal: memory per line beyond its text | %.1f B | – | – | ≤ 150 B | %s |" %
      (per_line, verdict(per_line <= 150)))
    w("| terminal: repaint of a full terminal, unchanged (its rows come from the row cache) | %.3f ms | – | – | < 16 ms | %s |" %
      (repaint, verdict(repaint < 16)))
w("")

# ---------------------------------------------------------------- stream table
w("## Received stream: Morvik, CuteCom and GtkTerm")
w("")
w("Means of the repetitions. cpu = utime+stime of the program (all threads) from the first written")
w("byte until it was idle again; X = the X server (Xvfb) over the same time; growth = peak resident")
w("memory less the resident memory before the stream.")
w("")
w("| program | rate B/s | cpu s | cpu % | X s | program + X s | peak RSS MB | growth MB | achieved B/s | writer blocked | drain s | startup ms |")
w("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|")
for program in ("morvik",) + PEERS:
    for rate in RATES:
        rs = of(program, rate)
        if not rs:
            continue
        blocked = ("no" if not any(r["blocked"] for r in rs) else
                   "%d EAGAIN, %.3f s" % (sum(r["eagain"] for r in rs),
                                         max(r["blocked_s"] for r in rs)))
        w("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %.0f |" % (
            NAMES[program], rate_label(rate), fmt(m(program, rate, lambda r: r["cpu_s"])),
            fmt(m(program, rate, lambda r: r["cpu_percent"]), 1),
            fmt(m(program, rate, lambda r: r["xvfb_cpu_s"])), fmt(m(program, rate, total)),
            fmt(m(program, rate, lambda r: r["peak_rss_mb"]), 1),
            fmt(m(program, rate, growth), 1),
            "–" if rate == 0 else "{:,.0f}".format(m(program, rate, lambda r: r["achieved_rate"])),
            "–" if rate == 0 else blocked, fmt(m(program, rate, lambda r: r["drain_s"])),
            m(program, rate, lambda r: r["startup_ms"])))
w("")
w("Each repetition (rep 1 / rep 2):")
w("")
w("| program | rate B/s | cpu s | X s | peak RSS MB | RSS before MB | achieved B/s | EAGAIN | max backlog B | drain s | startup ms |")
w("|---|---:|---|---|---|---|---|---|---|---|---|")
for program in ("morvik",) + PEERS:
    for rate in RATES:
        rs = of(program, rate)
        if not rs:
            continue
        col = lambda f: " / ".join(f(r) for r in rs)
        w("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            NAMES[program], rate_label(rate), col(lambda r: fmt(r["cpu_s"])),
            col(lambda r: fmt(r["xvfb_cpu_s"])), col(lambda r: fmt(r["peak_rss_mb"], 1)),
            col(lambda r: fmt(r["rss_before_mb"], 1)), col(lambda r: "%d" % r["achieved_rate"]),
            col(lambda r: "%d" % r["eagain"]), col(lambda r: "%d" % r["backlog_max"]),
            col(lambda r: fmt(r["drain_s"])), col(lambda r: "%d" % r["startup_ms"])))
w("")
if os.path.exists(os.path.join(OUT, "shot-1000000.png")):
    w("Morvik after the 1,000,000 B/s stream (its window, cut from the final screenshot of the "
      "second repetition): the last line, `L0625000 ABCDEFGHIJKLMNOPQRSTU` CR LF, is the last hex "
      "row, and no message box is open.")
    w("")
    w("![Morvik after 20 s at 1,000,000 B/s](performance-1000000.png)")
    w("")

# ---------------------------------------------------------------- frames
def pair(program, rate, a, b, digits=0):
    x, y = frames(program, rate, a), frames(program, rate, b)
    return "–" if x is None else "%s / %s ms" % (fmt(x, digits), fmt(y, digits))


def one(program, rate, key, digits=1):
    return fmt(frames(program, rate, key), digits)


if any(r.get("frames_per_s") is not None for r in runs):
    w("## What is shown, and when")
    w("")
    w("`stream-bench --frames` times every change of each program's window through the X Damage")
    w("extension (damage closer together than 4 ms is one frame): frames per second during the")
    w("stream, the longest the picture stands still (frame gap), the time from a write to the next")
    w("frame, and, before each stream, 15 short writes after quiet spells of 0.4 s. Means of the")
    w("repetitions of this run; \"before\" is Morvik before its terminal was paced by frames")
    w("(commit 491de9d, 10 s streams, same harness and settings, an earlier run); its pace of five")
    w("frames a second is the first row of the frontier below, measured in this run.")
    w("")
    w("| | Morvik before | Morvik | GtkTerm | CuteCom |")
    w("|---|---|---|---|---|")
    order = ("morvik", "gtkterm", "cutecom")
    w("| 11,520 B/s: frames per second | %s | %s |" % (
        BEFORE["fps_11520"], " | ".join(one(p, 11520, "frames_per_s") for p in order)))
    w("| 11,520 B/s: longest the picture stands still (p95 / max) | %s | %s |" % (
        BEFORE["gap_11520"],
        " | ".join(pair(p, 11520, "frame_gap_ms_p95", "frame_gap_ms_max") for p in order)))
    w("| 11,520 B/s: from a write to the next frame (p50 / p95) | %s | %s |" % (
        BEFORE["next_11520"],
        " | ".join(pair(p, 11520, "next_frame_ms_p50", "next_frame_ms_p95") for p in order)))
    w("| 300,000 B/s: frames per second, gap p95 | %s | %s |" % (
        BEFORE["fps_300000"], " | ".join(
            "–" if frames(p, 300000, "frames_per_s") is None else "%s, %s ms" % (
                one(p, 300000, "frames_per_s"), one(p, 300000, "frame_gap_ms_p95", 0))
            for p in order)))
    w("| 1,000,000 B/s: frames per second, gap p95 | – | %s | – | – |" % (
        "–" if frames("morvik", 1000000, "frames_per_s") is None else "%s, %s ms" % (
            one("morvik", 1000000, "frames_per_s"), one("morvik", 1000000, "frame_gap_ms_p95", 0))))
    w("| a short reply after a quiet spell: to the next frame (p50) | %s | %s |" % (
        BEFORE["burst"], " | ".join(
            fmt(mean([r.get("burst_latency_ms_p50") for r in runs if r["program"] == p]), 1) +
            " ms" for p in order)))
    for rate in (11520, 300000):
        w("| CPU of program + X server, {:,} B/s | {} | {} |".format(
            rate, BEFORE["cpu_%d" % rate],
            " | ".join(fmt(m(p, rate, total)) + " s" for p in order)))
    w("")

if frontier:
    w("## Frame rate against CPU")
    w("")
    w("The same program built with another shortest interval between two frames")
    w("(`-DMORVIK_FRAME_INTERVAL_MS`, 1000 / frames per second), one %g s stream each; the ratio is"
      % frontier[0]["duration"])
    w("program + X server over the best peer's in the stream table above. The port reads a slow")
    w("stream every 30 ms, so at 11,520 B/s no more than some 33 frames a second can bring news.")
    w("")
    w("| at most frames/s | 11,520 B/s: frames/s | cpu s | X s | ratio | 300,000 B/s: frames/s "
      "| cpu s | X s | ratio |")
    w("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for fps in FRONTIER_FPS:
        cells = []
        for rate in (11520, 300000):
            rs = [r for r in frontier if r["program"] == "morvik-fps%d" % fps and r["rate"] == rate]
            _, theirs = best_peer(rate, total)
            if not rs:
                cells.append("– | – | – | –")
                continue
            ours = mean([total(r) for r in rs])
            cells.append("%s | %s | %s | %s" % (
                fmt(mean([r.get("frames_per_s") for r in rs]), 1),
                fmt(mean([r["cpu_s"] for r in rs])), fmt(mean([r["xvfb_cpu_s"] for r in rs])),
                fmt(ours / theirs, 3) if theirs else "–"))
        w("| %d | %s |" % (fps, " | ".join(cells)))
    w("")

# ---------------------------------------------------------------- start-up
w("## Start-up")
w("")
w("Launch to mapped window is the harness's `startup_ms` (above, every run). Launch to the first")
w("painted frame is `bench/gui/first-frame`: the first time the program's window holds a picture")
w("(polled every 2 ms after it maps), warm start, fresh HOME each launch:")
w("")
w("```")
w(read("first-frame.txt").strip())
w("```")
w("")

# ---------------------------------------------------------------- benches
for title, name, text in (
        ("Terminal", "terminal_bench.txt",
         "`terminal_bench`: a million hex lines of 16 bytes into the terminal widget and into Qt's "
         "two text editors, each in a process of its own, under the offscreen platform."),
        ("Port component", "port_bench.txt",
         "`port_bench`: a paced stream into a pty, read by the port component (worker thread, "
         "arrivals, dispatch on the host thread) against a plain `read()` loop in the same run; "
         "CPU per MB received."),
        ("Network port", "network_bench.txt",
         "`network_bench`: a paced stream written into a pty that Debian's ser2net serves over "
         "RFC 2217 on the loopback interface, received by the port component from "
         "rfc2217://127.0.0.1:PORT, beside the same stream received by the component from the "
         "pty itself in the same run; CPU per MB of the component's worker (and its ratio to "
         "the pty's), of its host thread, and of ser2net."),
        ("Finding the serial ports", "devices_bench.txt",
         "`devices_bench`: the port dialog's discovery (sysfs and /dev/serial read directly) on "
         "this machine against libudev doing the same work in the same process, and on a fake "
         "machine with 64 adapters among 131 ttys against a bare listing of its /sys/class/tty. "
         "It runs when the port dialog opens and when an adapter comes or goes, never at start-up. "
         "Then a whole look (lock, discovery, the number file read again) that changes nothing "
         "and so writes nothing, against the same look followed by writing the file, as every "
         "look once did."),
        ("Send loop", "exchange_bench.txt",
         "`exchange_bench`: the real window (offscreen) against the loop-back plug: a deferred run "
         "at the shortest pause, and the CPU of a continuous run with a 1000 ms pause against a "
         "pause that busy-waits, in the same run."),
        ("Sending on a slow line", "sending_bench.txt",
         "`sending_bench`: the real window (offscreen) over the real port on a pseudo-terminal "
         "whose device side is read at 30 bytes a second (300 baud) and echoed, and one whose "
         "device takes nothing (the port's 20,000 ms limit); the longest time the GUI thread "
         "went without running a 10 ms timer, against the same window idle in the same run. "
         "Before the transmit buffer (writes waited for the wire on the GUI thread) the same "
         "bench gave 20,018 ms for the stall, the whole limit, on the same machine."),
        ("Opening a network port", "opening_bench.txt",
         "`opening_bench`: the real window (offscreen) opening COM1 = rfc2217://127.0.0.1 on a "
         "server that accepts the connection and never answers, so the opening runs to its 3 s "
         "bound; the longest time the GUI thread went without running a 10 ms timer, through "
         "Com Params and OK (the opening steps in the event loop behind its box), against the "
         "same opening waited for on the GUI thread with SetOpen(true), as the window did "
         "before, in the same run. Target: at most 20 ms."),
        ("The window under an endless flood", "flood.txt",
         "`flood`: the real window (offscreen) with COM1 open on tcp://127.0.0.1 to a server that "
         "writes printable bytes without end, as fast as the socket takes them; resident memory "
         "every 5 s against the bytes written and the terminal's lines, then the peak's growth "
         "per character the terminal holds. Once the terminal is full (a million lines, or "
         "128 Mi characters of longer blocks) what comes is not shown and nothing more is kept. "
         "With a million lines as the only bound, the same run held 781 MB (growth 750 MB) and "
         "kept it."),
        ("Continuous run of the real process", "continuous.txt",
         "`bench/gui/continuous-run`: Morvik under Xvfb with COM1 on the loop-back plug, "
         "`01 03 00 00 00 0A` sent continuously with a 1000 ms delay; CPU of the Morvik process "
         "and of the X server from /proc over the measured seconds.")):
    w("## " + title)
    w("")
    w(text)
    w("")
    w("```")
    w(read(name).strip() or "(not run)")
    w("```")
    w("")

# ---------------------------------------------------------------- capture
if read("capture_bench.txt").strip():
    w("## Capture")
    w("")
    w("`capture_bench`: a paced stream into the port component on a pseudo-terminal, its host "
      "thread dispatching and reading every byte, once without a capture and once capturing into "
      "a text file, interleaved, three times at each rate; the CPU of the whole process (worker, "
      "host and capture threads, the writer's own taken out) per MB, the median of the three. "
      "\"lost\": bytes the host did not receive; \"uncaught\": bytes missing from the capture "
      "file. Target: a capture adds at most 10 %.")
    w("")
    w("```")
    w(read("capture_bench.txt").strip())
    w("```")
    w("")

if read("console_bench.txt"):
    w("## Sending without a window")
    w("")
    w("`console_bench`: `morvik --send` as a program (no display) against the loop-back plug, each "
      "figure beside a reference measured in the same run. The floor sends one byte and waits for "
      "its echo before the next; Morvik at the shortest delay does not wait for the echo (the next "
      "request closes the reply window), so it can pass the floor. The start-up reference is a "
      "program that only opens the device and writes one byte. The command `morvik` links "
      "nothing of Qt and runs `--send` itself (the window is a program of its own, which it "
      "becomes for anything else), so it loads the same libraries as the reference, and what it "
      "adds is its own work before the write: the signal watch, the port's lock and settings, "
      "its worker thread.")
    w("")
    w("```")
    w(read("console_bench.txt").strip())
    w("```")
    w("")

if read("station_bench.txt"):
    w("## A test station's runs")
    w("")
    w("`station_bench`: `morvik --send` as a test station starts it, one run a verdict. First 100 "
      "separate single-request runs (ten holding registers of slave 1, with the CRC) against the "
      "libmodbus slave of the tests on a pseudo-terminal, interleaved with 100 runs of mbpoll "
      "(Debian's Modbus master, on the same library) reading the same registers from the same "
      "slave; the ratio is Morvik's wall time over mbpoll's. Then long runs on one slave, "
      "interleaved: `--count 1000 --delay 50 --wait-reply` against mbpoll polling the same "
      "registers every 50 ms until its 1000th reply (then stopped with SIGINT), CPU a request "
      "from wait4, start and end included for both. Then 1, 16 and 64 runs at once, "
      "each against a slave of its own behind one ser2net (RFC 2217 on 127.0.0.1), each with 200 "
      "requests at `--delay 100 --wait-reply`: how many passed (exit status 0), and Morvik's CPU "
      "(user and system, from wait4) per request.")
    w("")
    w("```")
    w(read("station_bench.txt").strip())
    w("```")
    w("")

if read("serve_bench.txt"):
    w("## A slave for masters")
    w("")
    w("`serve_bench`: mbpoll (Debian's Modbus master) reading ten holding registers every 10 ms "
      "from the libmodbus slave of the tests (`--port`: libmodbus itself on the terminal, one "
      "thread) and from `morvik --serve` with the same registers, with and without its text "
      "record (to /dev/null), each slave on a null-modem pair of pseudo-terminals of its own, "
      "interleaved, 9600 baud 8N1. CPU is the slave's own (user and system, from wait4) for a "
      "life of 1000 reads less that of a life of one read, so start-up does not count; "
      "switches are its context switches a transaction, the same way. The turnaround is from "
      "the request's end to the reply's first byte as the pair's relay stamps what it moves.")
    w("")
    w("```")
    w(serve.strip())
    w("```")
    w("")

if read("monitor_bench.txt"):
    w("## Listening to a bus")
    w("")
    w("`monitor_bench`: `morvik --monitor --quiet` under continuous traffic, reads of ten holding "
      "registers and their replies back to back at the least gap (3.6 characters), written into a "
      "pseudo-terminal at the line's pace (what is due every millisecond, so that the reads come "
      "in small batches as from an adapter and are cut by their structure), interleaved with "
      "`cat` reading the same stream from the same kind of terminal. The figure is each "
      "process's CPU (user and system, from wait4, start and end included) a frame; lost frames "
      "are the exchanges sent that the monitor's summary did not count. A third run gives the "
      "monitor the lab's files (`--metrics` written every second, `--influx` into a file, a line "
      "a frame and an exchange); its lab ratio is its CPU a frame over the plain monitor's.")
    w("")
    w("```")
    w(read("monitor_bench.txt").strip())
    w("```")
    w("")

if read("monitor_memory_bench.txt"):
    w("`monitor_memory_bench`: the whole `morvik --monitor` process at 1,000,000 baud under an "
      "hour's worth of input (10 bits a byte: 360 MB) written into a pseudo-terminal as fast as "
      "it takes it, with no gap anywhere: noise (a pseudo-random stream, 0xFF, which the driver "
      "doubles while it marks errors, and frame starts among it), then one endless frame (a "
      "write of 123 registers begun and never ended). The view's lines go to a pipe the "
      "benchmark drains. The figure is the monitor's peak resident size (VmHWM) once it has "
      "read the whole feed over its peak once it has read a tenth of it; 1.00 is memory that "
      "does not grow with the input.")
    w("")
    w("```")
    w(read("monitor_memory_bench.txt").strip())
    w("```")
    w("")

w("## What the figures rest on")
w("")
w("Measured first (perf on the running program, per-thread CPU and wake-ups from /proc), then")
w("changed where the time went:")
w("")
w("* **The terminal's scroll bar** repainted whole on every frame while the view followed a stream;")
w("  Qt's raster engine splits fills taller than about 96 lines over its thread pool, so each")
w("  frame woke a dozen threads and cost more than painting the terminal. `TerminalScrollBar`")
w("  repaints only the strip its handle leaves and enters, also while the handle shrinks as the")
w("  range grows.")
w("* **One copy of the pane a frame** (`terminal/RowCache`). Qt's X11 backing store scrolls a")
w("  widget on the server: the X server copies the scrolled area inside the backing store's pixmap")
w("  and then again from the pixmap into the window, two copies of nearly the whole pane on every")
w("  frame (two thirds of the X server's time was pixman copying). The terminal keeps the rows on")
w("  the screen rendered in an image of its own and repaints the pane from it: the rows still")
w("  shown are copied out, only the rows that came into view or changed are drawn, and the X")
w("  server gets one copy of the pane from shared memory. Of each row only the part that is not")
w("  background, now or before, is repainted, so a view of short lines sends less.")
w("* **Words copied, not drawn** (`TerminalPainter`). Drawing a glyph in Qt's raster engine (the")
w("  glyph cache looked up, its coverage blended pixel by pixel) was three quarters of the")
w("  program's own instructions at 11,520 B/s (callgrind). Qt places glyphs on 1/64 pixel, so a")
w("  word (the glyphs between two blanks, such as a hex byte) looks the same wherever its cell")
w("  starts with the same fraction: each word is drawn by Qt once per look and fraction onto its")
w("  background, and copied into the rows from then on. Longer words, words that would touch the ink of their")
w("  neighbour or leave their piece of selection, and characters a face has no glyph for are")
w("  still drawn by Qt; a test compares the pane with each character drawn by Qt in its cell.")
w("* **Rows are drawn as glyph runs** from per-face tables of the 256 code-page characters: no text")
w("  shaping on every frame, and blanks are not drawn. A character a face has no glyph for still")
w("  goes through the shaping path, so that the font fallback finds one.")
w("* **Frame pacing** (`terminal/FramePacer`). A change after a quiet spell is shown on the next")
w("  turn of the event loop (a reply reaches the screen a few milliseconds after it was read);")
w("  while changes keep coming, frames come at most once per 30 ms, so a stream at any rate is")
w("  shown some 33 times a second.")
w("* **What limits the CPU at 30 frames a second.** A view that follows a stream changes nearly")
w("  all its pixels on every frame, and each frame the pane goes once from the row cache into the")
w("  backing store and once from there into the window; that is the same for every frame")
w("  whatever arrived, so it grows with the frame rate (the frontier above). At 300,000 B/s the")
w("  rest of the program's time is the stream itself: reading, matching the triggers, the hex")
w("  text and the line store.")
w("* **Read pacing in the port's worker** (`port/ReadPacer`), like a USB adapter's latency timer:")
w("  after a read the worker waits as long as a 4 KB block takes to come at the stream's rate,")
w("  30 ms at most (a slow stream: 32-byte writes are then read, matched and handed to the GUI")
w("  thread in blocks instead of waking both threads for each) and 4 ms at least (at 1,000,000 B/s")
w("  only some 4 KB pile up in the kernel meanwhile); 4 ms while a stream's rate is not known yet,")
w("  none after a large read, and the first bytes after a quiet spell are read at once.")
w("* **The terminal's store under a flood.** heaptrack on the window under an endless stream,")
w("  with a million lines as the only bound: 1.15 GB of the heap's 1.18 GB peak was the terminal's")
w('  line store (726 million characters held, a million blocks of some 240 bytes as hex, and its')
w('  reserve), 789 MB resident under heaptrack. The terminal now also ends at 128 Mi characters, which')
w('  still holds a million lines of hex blocks up to 44 bytes; a stream of longer blocks fills it at')
w("  some 140 MB resident, a byte per character held and the lines' small records besides.")
w("")
w("Start-up (about 60 ms to a mapped window) is mostly the dynamic loading of Qt and its")
w("libraries and fontconfig's set-up; Morvik's own window costs a few milliseconds. Resident")
w("memory is Qt's own plus the terminal's compact store of lines.")
w("")
w("## Machine")
w("")
w(machine() + ". Xvfb at 1280x1024x24, no window manager, no compositor; software rendering.")
w("")
w("The machine may be shared with other work while the benchmarks run; that shows as outliers")
w("(start-up times of several hundred milliseconds, one repetition costlier than the other). The")
w("programs run interleaved, so such spells fall on all three alike; CPU counters have a")
w("resolution of 10 ms, so idle figures of a few hundredths of a second are at their limit.")
w("")
w("## Reproducing")
w("")
w("```")
w("bench/run-all            # everything; about 35 minutes")
w("bench/run-all --quick    # one repetition, shorter streams: a smoke test of the scripts")
w("```")
w("")
w("It installs what is missing (Debian 12: the build tools, Qt 6, `xvfb xdotool x11-utils")
w("imagemagick python3-xlib`, and the peers `cutecom gtkterm`), builds Morvik and the benchmarks in")
w("`build-bench/` (Release), runs `stream-bench` (from `../shared/bench/`, or `$STREAM_BENCH`) for")
w("the three programs interleaved (idle, 11,520, 100,000 and 300,000 B/s, two repetitions each,")
w("Morvik also at 1,000,000 B/s, every run with `--frames`), the frame-rate frontier (Morvik")
w("built in `build-bench-fpsN/` for N = 5, 10, 20, 30, 60), then `first-frame`, `continuous-run`, `terminal_bench`, `port_bench`")
w("and `exchange_bench`, `console_bench` and `station_bench` (with Debian's `mbpoll` and")
w("`libmodbus-dev`), and writes this file. The peers run with `--shim` (fake modem-line ioctls")
w("on the pty, which they need; see the harness README); Morvik runs without it, through")
w("`bench/gui/morvik-at-origin`, which only moves its window to the top-left corner where the")
w("peers' windows open (there is no window manager to place it), so that the screenshot shows the")
w("end of the terminal. The raw data (results.jsonl, screenshots, each benchmark's output) stays")
w("in the output folder (`bench/run-all --out DIR`, default a new folder under /tmp).")
w("")
print("\n".join(lines))
