#include <string>
#include <vector>

#include "app/cli/korvelmain.h"

int main(int argc, char** argv) { return KorvelMain(std::vector<std::string>(argv + 1, argv + argc)); }
