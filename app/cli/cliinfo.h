// `korvel info` and `korvel detect`: what the library says about files
// without converting them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Prints the parameters of each file (text, or a JSON array with --json).
// Returns the exit status: 0 when every file was read, 1 otherwise.
int RunInfo(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& err);

// Prints "FILE: CODE NAME" with the content-detected type of each file.
// Returns 0 when every type was recognised, 1 otherwise.
int RunDetect(const std::vector<std::string>& files, std::ostream& out);

// A JSON string literal for s (quotes, backslashes and control characters escaped).
std::string JsonString(const std::string& s);
