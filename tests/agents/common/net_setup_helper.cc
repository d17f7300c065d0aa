// Start-up's network step alone: sets up the network with the proxy setting
// given as the only argument and ends as start-up does on an error.
#include "agents/common/fatal.h"
#include "agents/common/net_setup.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  if (auto err = rza::agents::common::NetSetup(argv[1], false)) {
    rza::agents::common::Fatalln(4, "bad proxy:", err);
  }
  return 0;
}
