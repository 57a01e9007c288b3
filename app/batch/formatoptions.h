// The job's writing options (FormatOptions) onto the writing parameters of
// one output format, and the paper of PostScript and PDF outputs.
#pragma once

struct TConversionJob;
struct TPageOptions;
class TIOParamsVals;

// Sets the fields of params that the job's FormatOptions give for an output
// of type destType (an lxft code); options of other formats and absent keys
// leave params as they are.
void ApplyFormatOptions(const TConversionJob& job, int destType, TIOParamsVals& params);

// The paper, when the job gives one, into both the PostScript and the PDF
// fields.
void ApplyPaper(const TPageOptions& pages, TIOParamsVals& params);
