"""The secrets check: the API token, the Jolokia password and the proxy
password never show in a log line, standard output or error, usage
output, error text, or request to the API or to Jolokia. The only places
allowed are the token in the API requests' Authorization header and the
Jolokia login in the Basic header of the requests to Jolokia."""

import base64
import os
import subprocess

PROGRAM = "ro-zavur-azereza"


def _run(agent_bin, args, env, timeout=60):
    p = subprocess.run(
        [agent_bin] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True,
        timeout=timeout,
    )
    return p.returncode, p.stdout.decode("latin-1") + p.stderr.decode("latin-1")


def usage_and_errors(agent_bin, sec, work):
    """Usage output and start-up failures with every secret given, on the
    command line and in the environment. Returns [(label, text)]."""
    env = dict(os.environ, QM_API_TOKEN=sec.token, QM_PROXY_URI=sec.proxy_uri)
    env.pop("__QM_SUPERVISOR", None)
    base = [
        "--config-file=", "--host-id=7", "--log-type=stderr",
        f"--lock-dir={os.path.join(work, 'usage-lock')}",
        f"--run-dir={os.path.join(work, 'usage-run')}",
    ]
    bad_proxy = f"ftp://soakproxy:{sec.proxy_password}@127.0.0.1:21"
    unparsable = f"http://soakproxy:{sec.proxy_password}@[127.0.0.1:3128"
    cases = [
        ("--help", ["--help"], 0),
        ("--help-secret", ["--help-secret"], 0),
        ("--help with the secrets as options",
         ["--help-secret", f"--api-token={sec.token}", f"--proxy-uri={sec.proxy_uri}"], 0),
        ("bad proxy scheme", [f"--proxy-uri={bad_proxy}"], 4),
        ("unparsable proxy", [f"--proxy-uri={unparsable}"], 4),
        ("configuration fetch refused", ["--api-uri=http://127.0.0.1:1"], 7),
        ("bad option next to the secrets",
         [f"--api-token={sec.token}", f"--proxy-uri={sec.proxy_uri}", "--host-id=x"], 1),
    ]
    out = []
    for label, args, want in cases:
        status, text = _run(agent_bin, base + args, env)
        out.append((label, text, status, want))
    return out


def _strip_header(head, line):
    """The request head without one exact header line (at most once)."""
    return head.replace(line, b"", 1) if line in head else head


def check_all(worlds, usage, sec, check):
    plain = {
        "API token": sec.token.encode(),
        "Jolokia password": sec.jolokia_password.encode(),
        "proxy password": sec.proxy_password.encode(),
    }
    basic = base64.b64encode(f"{sec.jolokia_user}:{sec.jolokia_password}".encode())
    forbidden = dict(plain, **{"Jolokia login (base64)": basic})

    def scan(where, data, allowed=()):
        for name, secret in forbidden.items():
            if name in allowed:
                continue
            check(secret not in data, f"secrets: the {name} shows in {where}")

    scanned = {"usage and error texts": 0, "files": 0, "API requests": 0, "Jolokia requests": 0}
    for label, text, status, want in usage:
        check(status == want, f"secrets: {label} ended with status {status}, not {want}")
        scan(f"the output of {label}", text.encode("latin-1"))
        scanned["usage and error texts"] += 1
    for w in worlds:
        for root, _, files in os.walk(w.dir):
            for name in files:
                path = os.path.join(root, name)
                if name in ("token", "credentials.json", "agg.sock", "ipc") or name.startswith("api"):
                    continue  # the peers' own copies, sockets
                with open(path, "rb") as f:
                    scan(path, f.read())
                scanned["files"] += 1
        auth = b"Authorization: Bearer " + sec.token.encode() + b"\r\n"
        for r in w.api.requests:
            head = r.raw_head + b"\r\n"
            check(auth in head, f"secrets: an API request without the token: {r.method} {r.target}")
            scan(f"the API request {r.method} {r.target}", _strip_header(head, auth) + r.plain_body())
            scanned["API requests"] += 1
        login = b"Authorization: Basic " + basic + b"\r\n"
        for r in w.jolokia.requests:
            head = r.raw_head + b"\r\n"
            check(login in head, f"secrets: a Jolokia request without the login: {r.target}")
            scan(f"the Jolokia request {r.target}", _strip_header(head, login) + r.plain_body())
            scanned["Jolokia requests"] += 1
        for _, _, points in w.aggregator.snapshot():
            scan("a metric name", "\n".join(points).encode("latin-1"))
    print("secrets: scanned " + ", ".join(f"{n} {k}" for k, n in scanned.items()), flush=True)
