// The plan of a run before anything is written: every selected input's
// output, and the inputs that would share one (each of them fails, naming
// the other, and nothing is written for them). The CLI (run and --dry-run)
// and the main window use the same plan.
//
// Names that use {w}, {h} or {date} are known only once the input is read:
// the plan holds them with "?" for those fields and checks no clash for
// them; the run claims each such output just before writing it, and a file whose
// output another input of the same run has claimed fails with a reason
// naming that input (a file written in this run is never replaced).
#pragma once

#include <string>
#include <vector>

#include "app/batch/batchnaming.h"
#include "app/batch/batchrun.h"

struct TPlannedOutput {
  int Item = -1;        // index in the item list
  std::string Output;   // "" when Reason says why there is none
  std::string Reason;   // a clash or a name the template cannot give
  int ClashWith = -1;   // the item that would share the output
  bool Late = false;    // the name needs the output size or capture date
  // An existing file with a reader: the others (a notes.txt beside
  // notes.jpg) fail on their own and write nothing, so they clash with none.
  bool Source = true;
};

struct TBatchPlan {
  std::vector<TPlannedOutput> Files;  // the selected items, in list order
  int Clashes = 0;                    // inputs failed for sharing an output
  int BadNames = 0;                   // inputs the name template gives no name for
};

// The output path of one input: the output folder, the item's subfolder,
// the name (template or base name with the suffix), the output extension.
// position: the item among the selected ones, from 0 ({n} is its Number, or
// position + 1). late: the fields known after reading (nullptr: "?").
// "" with reason when the template gives no usable name.
std::string PlannedOutputOf(const TConversionJob& job, const TBatchItem& item, int position,
                            const TNameFields* late, std::string& reason);

// Plans the selected items of a list.
TBatchPlan PlanOutputs(const TConversionJob& job, const std::vector<TBatchItem>& items);

// Marks the inputs of files whose outputs are the same (Output compared as
// the same file) with ClashWith and Reason; the number marked. Files with
// Late names, no output or no Source are left out. Used again by --dry-run with the
// names it could complete.
int MarkClashes(std::vector<TPlannedOutput>& files, const std::vector<TBatchItem>& items);

// The fields a name template may need after reading: the output size and
// the capture date from the EXIF date texts (else the file's time).
TNameFields LateNameFields(const std::string& input, long number, int width, int height,
                           const std::string& dateOriginal, const std::string& dateTime);
