#!/usr/bin/env python3
"""Soak and fault run of the real ro-zavur-azereza binary.

Two agents run side by side, each with peers of its own (see peers.py),
both reaching the one Jolokia test server (with Basic authentication)
through their fronts:

- the long-lived agent A runs for the whole duration while faults come on
  a 45-second schedule (Jolokia down, garbage, 403 in the body, 59 seconds
  slow; the API down, slow, 500, 302; the aggregator socket removed and
  re-created; the capture agent flooding at 10 000 records per second,
  writing garbage, announcing a 2 GiB message, hanging up mid-message).
  It must stay up, keep its private memory flat after the first minute,
  deliver every sample it queued while the aggregator was there, account
  for every query sample (uploaded, failed upload or counted as discarded),
  and stop on SIGTERM within the limit with status 0 and a clean exit line;
- agent B is started again and again, each life ending with SIGHUP while
  one of those faults is on: status 0 within the limit, and a clean exit
  line unless a task was busy in a held answer (then the timeout marker).

Afterwards every log line, standard output and error, usage output, error
text and request to the API and Jolokia is searched for the API token,
the Jolokia password and the proxy password (secrets.py).

    soak.py --build BUILD_DIR --work DIR --duration SECONDS
"""

import argparse
import json
import os
import queue
import re
import secrets as pyrandom
import shutil
import signal
import subprocess
import sys
import threading
import time

import peers
import secretcheck

PROGRAM = "ro-zavur-azereza"
CYCLE = 45
EXIT_LIMIT = 6.5  # the agent's own 5.5 seconds, and room for a loaded machine
HEARTBEAT = "agents.ro_zavur_azereza.api.total.req_count"
DROPPED_HEARTBEAT = "agents.ro_zavur_azereza.getapitraffic.dropped_ticks"
CASSANDRA = "divoz.status."
GOB = os.path.join(os.path.dirname(__file__), "../agents/metricagent/testdata/gob/many.gob")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return ok


def note(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for(cond, limit, step=0.05):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(step)
    return cond()


def line_with(path, prefix, proc, limit=60):
    """What follows `prefix` on the first line of the file that starts with
    it. `proc` writes the file: once it has ended without the line, waiting
    longer cannot bring it."""
    deadline = time.monotonic() + limit
    while True:
        ended = proc.poll() is not None  # before the read, so the read sees all it wrote
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    if line.startswith(prefix) and line.endswith("\n"):
                        return line[len(prefix) :].strip()
        if ended:
            raise RuntimeError(f"no {prefix!r} in {path}: its writer ended ({proc.returncode})")
        if time.monotonic() >= deadline:
            raise RuntimeError(f"timed out waiting for {prefix!r} in {path}")
        time.sleep(0.1)


class Secrets:
    def __init__(self):
        self.token = "soaktok" + pyrandom.token_hex(12)
        self.jolokia_user = "soakjmx"
        self.jolokia_password = "soakjpw" + pyrandom.token_hex(8)
        self.proxy_password = "soakppw" + pyrandom.token_hex(8)
        self.proxy_uri = f"http://soakproxy:{self.proxy_password}@127.0.0.1:9"


class World:
    """One agent's peers: the API test server behind a front, a Jolokia
    front before the shared Jolokia server, an aggregator, a capture agent."""

    def __init__(self, name, host_id, build, work, jolokia_port, sec, gob_header, gob_values):
        self.name, self.host_id, self.build, self.sec = name, host_id, build, sec
        self.dir = os.path.join(work, name)
        for sub in ("lock", "run", "out"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        self.jolokia = peers.HttpFront(f"{name}-jolokia", ("127.0.0.1", jolokia_port), 59)
        token_file = os.path.join(self.dir, "token")
        with open(os.open(token_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(sec.token)
        creds = os.path.join(self.dir, "credentials.json")
        with open(creds, "w") as f:
            url = f"http://{sec.jolokia_user}:{sec.jolokia_password}@127.0.0.1:{self.jolokia.port}"
            f.write('{"jolokia":"%s"}\n' % url)
        api_out = os.path.join(self.dir, "api.out")
        self.api_server = subprocess.Popen(
            [
                os.path.join(build, "test-api-server"),
                "--host", "127.0.0.1", "--port", "0", "--token-file", token_file,
                "--credentials", creds, "--credential-type", "host",
                "--record", os.path.join(self.dir, "api-requests.jsonl"),
            ],
            stdout=open(api_out, "w"), stderr=subprocess.STDOUT,
        )
        api_uri = line_with(api_out, "listening on ", self.api_server)
        api_port = int(api_uri.rsplit(":", 1)[1])
        self.api = peers.HttpFront(f"{name}-api", ("127.0.0.1", api_port), 10)
        self.aggregator = peers.Aggregator(os.path.join(self.dir, "agg.sock"))
        sock = os.path.join(self.dir, "run", f"{PROGRAM}_{host_id}", "ipc")
        self.capture = peers.Capture(sock, gob_header, gob_values)
        self.capture_queue = queue.Queue()
        self.capture_hold = 0.5  # how long a bad stream's connection stays open
        threading.Thread(target=self._capture_worker, daemon=True).start()
        self.lives = 0
        self.agent = None
        self.log_dir = None

    def start_agent(self, env_extra=None):
        self.lives += 1
        self.log_dir = os.path.join(self.dir, f"log{self.lives}")
        os.makedirs(self.log_dir, exist_ok=True)
        out = os.path.join(self.dir, "out", f"life{self.lives}")
        env = dict(os.environ, QM_API_TOKEN=self.sec.token)
        env.pop("__QM_SUPERVISOR", None)
        env.update(env_extra or {})
        args = [
            os.path.join(self.build, PROGRAM),
            "--config-file=", f"--host-id={self.host_id}",
            f"--api-uri=http://127.0.0.1:{self.api.port}",
            f"--aggr-uri={self.aggregator.path}", "--log-type=file",
            f"--log-dir={self.log_dir}", f"--lock-dir={os.path.join(self.dir, 'lock')}",
            f"--run-dir={os.path.join(self.dir, 'run')}", f"--proxy-uri={self.sec.proxy_uri}",
        ]
        self.agent = subprocess.Popen(
            args, env=env, stdin=subprocess.DEVNULL, stdout=open(out + ".out", "w"),
            stderr=open(out + ".err", "w"),
        )
        self.started = time.time()
        return self.agent

    def _capture_worker(self):
        while True:
            act = self.capture_queue.get()
            try:
                act()
            except OSError as e:
                note(f"{self.name}: the capture agent could not write: {e}")
            finally:
                self.capture_queue.task_done()

    def capture_idle(self, limit):
        return wait_for(lambda: self.capture_queue.unfinished_tasks == 0, limit)

    def drop_runs_closed(self):
        """Whether every run of discarded query samples has been reported
        with its count (the relay reports a run when queueing works again)."""
        log = self.log()
        return log.count("collectQuerySamples: cannot queue sample") == log.count(
            "collectQuerySamples: queued sample successfully after discarding"
        )

    def log(self):
        path = os.path.join(self.log_dir, f"{PROGRAM}_{self.host_id}.log")
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def heartbeats(self, since=0):
        return sorted(
            {ts for host, ts, p in self.aggregator.snapshot() if HEARTBEAT in p and ts >= since}
        )

    def wait_running(self, limit=60):
        since = int(self.started)
        ok = wait_for(
            lambda: "] connected to Jolokia " in self.log() and len(self.heartbeats(since)) >= 2,
            limit,
        )
        return check(ok, f"{self.name} life {self.lives}: not polling after {limit} s")

    def stop(self, sig):
        """Signals the agent; returns (status, seconds until it ended)."""
        t0 = time.monotonic()
        self.agent.send_signal(sig)
        try:
            status = self.agent.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.agent.kill()
            status = self.agent.wait()
            check(False, f"{self.name} life {self.lives}: still running 20 s after the signal")
        return status, time.monotonic() - t0

    def close(self):
        if self.agent and self.agent.poll() is None:
            self.agent.kill()
            self.agent.wait()
        self.api_server.send_signal(signal.SIGTERM)
        try:
            self.api_server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.api_server.kill()


def private_kib(pid):
    total = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
    return total


# The faults, by lane. Each entry: (switch on, switch off). The capture
# agent's acts run one after the other on a worker of their own; switching
# them off does nothing, they end by themselves.
def fault_actions(w):
    def capture(fn):
        return lambda: w.capture_queue.put(fn)

    def mode(front, m):
        return lambda: front.set_mode(m)

    def none():
        pass

    return {
        "jolokia-down": (mode(w.jolokia, "down"), mode(w.jolokia, "ok")),
        "jolokia-slow": (mode(w.jolokia, "slow"), mode(w.jolokia, "ok")),
        "jolokia-garbage": (mode(w.jolokia, "garbage"), mode(w.jolokia, "ok")),
        "jolokia-403": (mode(w.jolokia, "403body"), mode(w.jolokia, "ok")),
        "api-down": (mode(w.api, "down"), mode(w.api, "ok")),
        "api-slow": (mode(w.api, "slow"), mode(w.api, "ok")),
        "api-500": (mode(w.api, "500"), mode(w.api, "ok")),
        "api-302": (mode(w.api, "302"), mode(w.api, "ok")),
        "aggregator-removed": (w.aggregator.remove, w.aggregator.start),
        "capture-flood": (capture(lambda: w.capture.flood(settled=w.drop_runs_closed)), none),
        "capture-garbage": (capture(w.capture.garbage), none),
        "capture-2gib": (capture(lambda: w.capture.huge_length(w.capture_hold)), none),
        "capture-cut": (capture(lambda: w.capture.cut_mid_message(w.capture_hold)), none),
    }


# Agent A's cycle: (offset, fault, seconds on). Capture floods keep clear of
# the slow API, which would hold the uploader while the queue overflows.
CYCLE_EVENTS = [
    (2, "capture-flood", 0),
    (3, "jolokia-down", 4),
    (5, "api-down", 4),
    (7, "capture-garbage", 0),
    (8, "capture-2gib", 0),
    (9, "jolokia-garbage", 4),
    (10, "aggregator-removed", 4),
    (11, "capture-cut", 0),
    (12, "api-500", 4),
    (15, "jolokia-403", 4),
    (17, "capture-flood", 0),
    (18, "api-302", 4),
    (25, "aggregator-removed", 3),
    (30, "api-slow", 3),
    (35, "jolokia-slow", 2),
]


def timeline(duration):
    """Switch-on and switch-off times, in seconds from the start. Nothing
    starts in the last 15 seconds, and no 59-second Jolokia answer can still
    be pending at the end."""
    out = []
    start = 0
    while start + CYCLE <= duration - 15:
        for offset, fault, length in CYCLE_EVENTS:
            t = start + offset
            if fault == "jolokia-slow" and t + length + 61 > duration - 10:
                continue
            out.append((t, fault, True))
            out.append((t + length, fault, False))
        start += CYCLE
    return sorted(out, key=lambda e: (e[0], not e[2]))


def run_long(w, duration, mem_bound_kib, done):
    """Agent A: the schedule, memory, and at the end SIGTERM and the checks."""
    actions = fault_actions(w)
    agent = w.start_agent()
    if not w.wait_running():
        done.set()
        return
    t0 = time.monotonic()
    wall0 = time.time()
    events = timeline(duration)
    windows = []  # aggregator outages (wall-clock start, end)
    memory = []  # (seconds since start, KiB)
    exited_early = None
    next_mem = 0
    for at, fault, on in events + [(duration, None, None)]:
        while True:
            now = time.monotonic() - t0
            if agent.poll() is not None and exited_early is None:
                exited_early = now
            if now >= next_mem and agent.poll() is None:
                try:
                    memory.append((now, private_kib(agent.pid)))
                except OSError:
                    pass  # it has just ended; noted on the next turn
                next_mem += 2
            if now >= at:
                break
            time.sleep(min(0.05, at - now))
        if fault is None:
            break
        note(f"A t={at:5.1f} {fault} {'on' if on else 'off'}")
        if fault == "aggregator-removed":
            if on:
                windows.append([time.time(), None])
            else:
                windows[-1][1] = time.time()
        actions[fault][0 if on else 1]()
    # The capture agent's last act ends before the signal: records still
    # arriving while the uploader makes its last pass would be lost.
    check(w.capture_idle(120), "A: the capture agent's acts did not end")
    time.sleep(3)
    if agent.poll() is not None and exited_early is None:
        exited_early = time.monotonic() - t0
    check(exited_early is None, f"A ended by itself after {exited_early} s, status {agent.poll()}")
    if exited_early is not None:
        done.set()
        return
    signalled = time.time()
    status, took = w.stop(signal.SIGTERM)
    note(f"A stopped: status {status} after {took:.2f} s")
    done.set()
    time.sleep(0.5)  # the aggregator reads the last batches
    log = w.log()
    check(status == 0, f"A: exit status {status} on SIGTERM")
    check(took <= EXIT_LIMIT, f"A: took {took:.2f} s to end after SIGTERM")
    check(
        f"{PROGRAM} version 1.0.0 exiting on terminated [event:sent] [extra:clean]" in log,
        "A: no clean exit line",
    )
    with open(os.path.join(w.dir, "memory.tsv"), "w") as f:
        f.writelines(f"{t:.1f}\t{kib}\n" for t, kib in memory)
    check_memory(memory, mem_bound_kib)
    check_delivery(w, wall0, signalled, windows)
    check_relay(w, log)
    check(
        any(CASSANDRA in n and ts > signalled - 8 for _, ts, p in w.aggregator.snapshot() for n in p),
        "A: no Cassandra metrics in the quiet end of the run",
    )


def check_memory(memory, bound_kib):
    """Private memory at the quiet end against the second half of the first
    minute, each the median of its samples: a leak stays, while the
    short peaks of a flood or a burst of requests come and go."""

    def median(xs):
        return sorted(xs)[len(xs) // 2]

    end = memory[-1][0] if memory else 0
    early = [kib for t, kib in memory if 30 < t <= 60]
    late = [kib for t, kib in memory if t > max(60, end - 30)]
    if not early or not late:
        note("memory: the run is too short to compare the first minute with the rest")
        return
    growth = median(late) - median(early)
    note(
        f"memory: private {median(early)} KiB after the first minute, {median(late)} KiB at the "
        f"end, growth {growth} KiB (peak {max(k for _, k in memory)} KiB, {len(memory)} samples)"
    )
    check(growth <= bound_kib, f"A: private memory grew {growth} KiB after the first minute")


def check_delivery(w, wall0, signalled, windows):
    """Every second's API-traffic sample arrives, except around the
    aggregator's outages (the batch whose write failed when it went, and
    the ones written while it was away) and ticks the reporter missed."""
    got = set(w.heartbeats(int(wall0)))
    dropped = max(
        [p[DROPPED_HEARTBEAT][0] for _, _, p in w.aggregator.snapshot() if DROPPED_HEARTBEAT in p],
        default=0,
    )
    missing = []
    for s in range(int(wall0) + 1, int(signalled)):
        if any(start - 2 <= s <= (end or signalled) + 2 for start, end in windows):
            continue
        if s not in got:
            missing.append(s)
    note(
        f"delivery: {len(got)} API-traffic samples, {len(windows)} aggregator outages, "
        f"missing outside them {missing}, ticks the reporter dropped {int(dropped)}"
    )
    check(len(missing) <= dropped, f"A: samples lost while the aggregator was there: {missing}")
    check(not w.aggregator.errors, f"A: malformed batches: {w.aggregator.errors[:3]}")


def check_relay(w, log):
    uploaded = 0
    for r in w.api.requests:
        if r.target.startswith("/v2/queries/samples") and r.status and r.status < 300:
            uploaded += len(json.loads(r.plain_body() or b"[]"))
    failed = sum(int(n) for n in re.findall(r"error sending (\d+) samples to API: ", log))
    discarded = [int(n) for n in re.findall(r"queued sample successfully after discarding (\d+)", log)]
    warned = log.count("collectQuerySamples: cannot queue sample")
    note(
        f"relay: sent {w.capture.sent}, uploaded {uploaded}, lost in failed uploads {failed}, "
        f"discarded {sum(discarded)} in {len(discarded)} runs ({warned} warnings); floods at "
        + ", ".join(f"{r:.0f}" for r in w.capture.flood_rates) + " records/s"
    )
    check(warned == len(discarded), "A: discard warnings and counts do not pair up")
    check(
        w.capture.sent == uploaded + failed + sum(discarded),
        "A: query samples unaccounted for: sent != uploaded + failed + discarded",
    )
    for text in ("error reading sample:", "error retrieving", "error sending gob"):
        check(text in log, f"A: the log never says {text!r}")


# The exit line's markers, by fault: a task busy in a held answer overruns
# the limit; otherwise the shutdown is clean.
EXPECTED = {
    # A 59-second Jolokia answer holds the poller, and with it the ticker.
    "jolokia-slow": ("[event:sent]", "[extra:timeout:polytick.Ticker{"),
    # The shutdown event itself is held, and so may be a check-in or an
    # upload in flight (then the ticker waits for its task).
    "api-slow": ("[event:timeout]", "[extra:"),
}
CLEAN = ("[event:sent]", "[extra:clean]")


def run_hup(w, deadline, done):
    """Agent B: one life per fault, each ended by SIGHUP while it is on."""
    actions = fault_actions(w)
    w.capture_hold = 4  # the signal comes while the connection is open
    names = ["jolokia-down-at-start"] + list(actions)
    i = 0
    results = []
    while time.monotonic() < deadline or i < len(names):
        if done.is_set() and i >= len(names):
            break
        fault = names[i % len(names)]
        i += 1
        if fault == "jolokia-down-at-start":
            # The connection loop's failures (its event and log lines carry
            # the Jolokia URL) before it connects; the signal comes while polling.
            w.jolokia.set_mode("down")
            w.start_agent()
            credentials = lambda: sum("/credentials" in r.target for r in w.api.requests)
            before = credentials()
            wait_for(lambda: credentials() >= before + 2, 30)
            w.jolokia.set_mode("ok")
        else:
            w.start_agent()
        if not w.wait_running():
            w.stop(signal.SIGKILL)
            continue
        if fault in actions:
            actions[fault][0]()
        time.sleep(2.5 if fault.endswith("slow") else 1.5)
        alive = check(w.agent.poll() is None, f"B {fault}: ended by itself, status {w.agent.poll()}")
        status, took = w.stop(signal.SIGHUP) if alive else (w.agent.returncode, 0)
        if fault in actions:
            actions[fault][1]()
        w.capture_idle(60)
        log = w.log()
        m = re.search(rf"{PROGRAM} version 1\.0\.0 exiting on hangup (\[event:\w+\]) (\[extra:[^\n]*)", log)
        markers = f"{m.group(1)} {m.group(2)}" if m else "(no exit line)"
        results.append((fault, status, took, markers))
        note(f"B {fault}: status {status} after {took:.2f} s, {markers}")
        check(status == 0, f"B {fault}: exit status {status} on SIGHUP")
        check(took <= EXIT_LIMIT, f"B {fault}: took {took:.2f} s to end after SIGHUP")
        if check(m is not None, f"B {fault}: no exit line"):
            event, extra = EXPECTED.get(fault, CLEAN)
            check(
                m.group(1) == event and m.group(2).startswith(extra),
                f"B {fault}: the exit line ends {markers}, not {event} {extra}",
            )
            check(
                m.group(2) == "[extra:clean]" or m.group(2).startswith("[extra:timeout:"),
                f"B {fault}: extra marker {m.group(2)}",
            )
    return results


def check_outputs(worlds):
    """The agents' standard output and error: no fault caught by the
    task runner, no sanitizer report."""
    for w in worlds:
        out = os.path.join(w.dir, "out")
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), errors="replace") as f:
                text = f.read()
            for bad in ("[robustly]", "PANIC:", "Sanitizer", "runtime error:"):
                check(bad not in text, f"{w.name} {name}: {bad} in the agent's output")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--duration", type=int, default=3600)
    ap.add_argument("--memory-bound-kib", type=int, default=16384)
    a = ap.parse_args()
    # As a namespace's first process the harness gets only the signals it
    # handles: a SIGTERM ends it through its clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if a.duration < 90:
        sys.exit("soak: --duration must be at least 90 seconds")
    sec = Secrets()
    with open(GOB, "rb") as f:
        gob_header, gob_values = peers.split_gob_stream(f.read())
    # Copies of the programs: a rebuild of the tree during an hour-long run
    # must not pull them from under the running agents.
    bin_dir = os.path.join(a.work, "bin")
    os.makedirs(bin_dir)
    for path in (f"src/agents/{PROGRAM}/{PROGRAM}", "tests/support/apiserver/test-api-server"):
        shutil.copy2(os.path.join(a.build, path), bin_dir)
    agent_bin = os.path.join(bin_dir, PROGRAM)
    texts = secretcheck.usage_and_errors(agent_bin, sec, a.work)

    classes = os.path.join(a.build, "tests/peers/jolokia/classes")
    jars = "/usr/share/java/jolokia-core.jar:/usr/share/java/json-simple.jar"
    jout = os.path.join(a.work, "jolokia.out")
    java = subprocess.Popen(
        ["java", "-Xshare:auto", "-XX:-UsePerfData", "-XX:TieredStopAtLevel=1", "-cp", f"{classes}:{jars}",
         "CassandraJolokiaPeer", "--auth", f"{sec.jolokia_user}:{sec.jolokia_password}"],
        stdout=open(jout, "w"), stderr=subprocess.STDOUT,
    )
    worlds = []
    try:
        jport = int(line_with(jout, "PORT ", java))
        a_world = World("a", 1, bin_dir, a.work, jport, sec, gob_header, gob_values)
        b_world = World("b", 2, bin_dir, a.work, jport, sec, gob_header, gob_values)
        worlds = [a_world, b_world]
        done = threading.Event()
        long_run = threading.Thread(
            target=run_long, args=(a_world, a.duration, a.memory_bound_kib, done)
        )
        long_run.start()
        lives = run_hup(b_world, time.monotonic() + a.duration, done)
        if lives:
            fault, _, took, _ = max(lives, key=lambda r: r[2])
            note(f"B: {len(lives)} lives ended by SIGHUP, the longest end {took:.2f} s ({fault})")
        long_run.join()
        for w in worlds:
            if w.agent and w.agent.poll() is None:
                w.stop(signal.SIGTERM)
        time.sleep(0.5)
        check_outputs(worlds)
        secretcheck.check_all(worlds, texts, sec, check)
    finally:
        for w in worlds:
            w.close()
        java.kill()
        java.wait()
    if failures:
        print(f"soak: {len(failures)} failures", flush=True)
        for f in failures:
            print("  - " + f)
        sys.exit(1)
    print("soak: passed", flush=True)


if __name__ == "__main__":
    main()
