// The main window's destination controls as a conversion job: the item
// indexes of its drop-down lists, its size fields and radio groups mapped
// onto the job's terms.
#pragma once

#include <string>

#include "app/batch/conversionjob.h"

class TForm1;

TConversionJob MainWindowJob(const TForm1& form);

// A size field as the run reads it: the decimal number of the whole text
// (blanks around it allowed), else 0.
int SizeFieldValue(const std::string& text);
