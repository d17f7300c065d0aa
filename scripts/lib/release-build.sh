# Builds, in build/release, the agent and the peers it polls and reports
# to, not the whole tree's tests; sets b to the build tree. Source it from
# the repository's root.
build_agent_and_peers() {
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRZA_BUILD_TESTS=ON \
    -DRZA_BUILD_BENCH=ON >/dev/null
  cmake --build build/release -j "${RZA_JOBS:-$(nproc)}" --target ro-zavur-azereza \
    test-api-server test-aggregator rza_jolokia_peer >/dev/null
  b=$PWD/build/release
}
