// `korvel info` and `korvel detect`: what the library says about files
// without converting them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// The files info looks at: each folder argument stands for the readable files
// in it (by name; with recursive, in its subfolders too), any other argument
// for itself.
std::vector<std::string> InfoInputs(const std::vector<std::string>& args, bool recursive);

// Prints what each file states (text, or a JSON array with --json): only
// values read from the file, no writer defaults. Returns the exit status: 0
// when every file was read, 1 otherwise.
int RunInfo(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& err);

// Prints "FILE: CODE NAME" with the content-detected type of each file; a
// missing file gets "korvel: FILE: no such file" on err. Returns 0 when every
// type was recognised, 1 otherwise.
int RunDetect(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);
