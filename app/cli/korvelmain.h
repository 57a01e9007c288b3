// The korvel command line as a function, for the program's main and for tests
// that run it in their own process.
#pragma once

#include <string>
#include <vector>

// Runs one command line (the arguments after the program name): the log and
// listings on standard output, failures on standard error. The exit status.
int KorvelMain(std::vector<std::string> args);
