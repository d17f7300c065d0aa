#!/usr/bin/env bash
# Soak and fault run of the real agent binary with the project's own peers
# (tests/soak/soak.py says what it injects and checks), followed by the
# secrets check.
#
#   tests/soak/soak.sh [--duration SECONDS] [--build DIR]
#
# One hour by default; CI runs two minutes (scripts/test.d/soak.sh). The
# build tree defaults to build/release when it holds the agent, else
# build/asan. Everything runs on loopback inside a network and PID namespace
# of its own where the machine allows it, so no port can collide and no
# process outlives the run.
set -euo pipefail

# The whole script is one function, read before it runs: editing the file
# during an hour-long run cannot change what the running copy does.
main() {
cd "$(dirname "$0")/../.."
duration=3600
build=
while (($#)); do
  case "$1" in
    --duration) duration=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--duration SECONDS] [--build DIR]" >&2; exit 2 ;;
  esac
done
agent=src/agents/ro-zavur-azereza/ro-zavur-azereza
if [[ -z $build ]]; then
  build=build/asan
  [[ -x build/release/$agent ]] && build=build/release
fi
build=$(realpath "$build")
if [[ ! -x $build/$agent || ! -x $build/tests/support/apiserver/test-api-server ]]; then
  echo "soak: $build holds no agent or API test server; build it first" >&2
  exit 1
fi
# The same test as the C++ tests' (JolokiaPeer::Available): with a jar gone
# since the build, Java cannot start the peer and the run would only fail.
for need in "$build/tests/peers/jolokia/classes/CassandraJolokiaPeer.class" \
  /usr/share/java/jolokia-core.jar /usr/share/java/json-simple.jar; do
  if [[ ! -e $need ]]; then
    echo "soak: SKIPPED, the Jolokia test server is not built (javac or the Jolokia jars missing)"
    exit 0
  fi
done

# Under AddressSanitizer a small quarantine, so freed memory is reused
# within the first minute and the memory curve shows leaks, not the
# quarantine filling up. Even so ASan's own bookkeeping (its allocator's
# size-class regions, the allocation stacks it keeps) grows by about a
# megabyte a minute under this load while its count of live heap bytes
# stays flat (about 0.6 MB): its bound grows with the run, and the release
# build (the default when built) is the one to judge memory over an hour.
# Appended, since the test script sets its own options: later ones win.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:quarantine_size_mb=4:thread_local_quarantine_size_kb=64:abort_on_error=0"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export PYTHONDONTWRITEBYTECODE=1
bound=4096
[[ $build == */asan ]] && bound=$((16384 + 1024 * (duration > 120 ? (duration - 120) / 60 : 0)))

work=$(mktemp -d "${TMPDIR:-/tmp}/rza-soak.XXXXXX")
pid=
cleanup() {
  trap - EXIT INT TERM
  if [[ -n $pid ]]; then
    # unshare ignores SIGTERM while it waits, and the harness is the
    # namespace's init: only SIGKILL ends it, and with it the namespace.
    kill -TERM -- "-$pid" 2>/dev/null || true
    sleep 1
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [[ ${keep:-} != 1 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

run=(python3 -u tests/soak/soak.py --build "$build" --work "$work" --duration "$duration"
  --memory-bound-kib "$bound")
ns=()
if command -v ip >/dev/null; then
  for try in "" --map-root-user; do
    if unshare $try --net --pid --fork --mount-proc true 2>/dev/null; then
      ns=(unshare $try --net --pid --fork --mount-proc --kill-child)
      break
    fi
  done
fi
if ((${#ns[@]})); then
  # Loopback up, then the harness as the namespace's first process: when it
  # ends, the kernel ends every process it started.
  setsid "${ns[@]}" bash -c 'ip link set lo up && exec "$@"' _ "${run[@]}" &
else
  echo "soak: no namespaces here; running on the host's loopback"
  setsid "${run[@]}" &
fi
pid=$!
set +e
wait "$pid"
status=$?
set -e
pid=
if ((status != 0)); then
  keep=1
  echo "soak: FAILED; the run's files are in $work"
  for f in "$work"/*/log*/*.log; do
    [[ -e $f ]] || continue
    echo "== last lines of $f"
    tail -n 30 "$f"
  done
fi
exit "$status"
}

main "$@"
