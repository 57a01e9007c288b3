// Runs the korvel program built beside the tests.
#pragma once

#include <string>
#include <vector>

#include "tests/support/peer.h"

inline TPeerResult Korvel(std::vector<std::string> args) {
  args.insert(args.begin(), KORVEL_BUILD_DIR "/korvel");
  return RunPeer(args);
}
