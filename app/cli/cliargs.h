// Command line of `korvel convert`: options into a conversion job and inputs.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/batch/batchinputs.h"
#include "app/batch/conversionjob.h"

// Bad usage: the message says what is wrong (exit status 2).
class ECliUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TConvertArgs {
  TConversionJob Job;
  std::vector<std::string> Inputs;
  bool Help = false;
  // Print what would be written, write nothing.
  bool DryRun = false;
  // Photo libraries: how folders are walked, a list file of more inputs
  // ("-": standard input; NulSeparated: -0), and the share of the input list
  // this run takes (ShardCount 0: all of it).
  TInputWalk Walk;
  std::string FilesFrom;
  bool NulSeparated = false;
  int ShardIndex = 0, ShardCount = 0;
  // --quiet: no log and no completion line on standard output.
  bool Quiet = false;
};

// Parses the arguments after "convert". Options take their value as the next
// argument or after "="; "--" ends the options. Raises ECliUsage.
TConvertArgs ParseConvertArgs(const std::vector<std::string>& args, int defaultJobs);

// The help lines of the formats' writing options (one option per name).
std::string WritingOptionsHelp();

// The output extensions --type accepts (without the dot, lower case).
bool IsOutputType(const std::string& ext);
