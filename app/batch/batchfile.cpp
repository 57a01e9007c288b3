// One file of the batch run, step by step: plan (is it a source, where does
// it go), read, transform (colour, writing options, size, adjustments),
// write, report (the written file's parameters, read back).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "app/batch/batchcolor.h"
#include "app/batch/batchcombine.h"
#include "app/batch/batchlimits.h"
#include "app/batch/batchjsonl.h"
#include "app/batch/batchpaths.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchprofile.h"
#include "app/batch/batchread.h"
#include "app/batch/batchrun.h"
#include "app/batch/batchsink.h"
#include "app/batch/batchsize.h"
#include "app/batch/batchtexts.h"
#include "app/batch/batchvideo.h"
#include "imaging/io/iodetect.h"
#include "imaging/io/ioformat.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/processing/lumivexproc.h"
#include "imaging/processing/sharpen.h"
#include "imaging/processing/orientation.h"
#include "imaging/processing/sampledepth.h"
#include "imaging/view/lumivexview.h"

namespace fs = std::filesystem;

// One input on its way through the steps.
struct TBatchRun::TFileWork {
  TLumivexView& Source;
  TLumivexView& Dest;
  TBatchSink& Sink;
  int Position = 0;  // among the selected files (the progress bar)
  TBatchFileResult Res;
  std::string Output;  // the file written (or the combined document)
  int DestType = lxftUnknown;
  TShrinkPlan Shrink;
  // A step changed the decoded pixels (turned, shrunk on load, colour,
  // size, adjustments).
  bool PixelsChanged = false;

  std::string Name() const { return fs::path(Res.File).filename().string(); }
  TIOParamsVals& Params() { return Dest.IO().Params(); }
  // The file ends here: its closing log lines.
  void End(TBatchOutcome outcome) {
    Sink.Log("");
    Sink.Repaint();
    Res.Outcome = outcome;
  }
};

TBatchFileResult TBatchRun::ConvertFile(int index, int position, TLumivexView& source, TLumivexView& dest,
                                        TBatchSink& sink, const std::vector<std::string>& sources,
                                        const std::function<void()>& beforeWrite) {
  const auto start = std::chrono::steady_clock::now();
  TFileWork f{source, dest, sink, position, {}, {}, lxftUnknown, {}, false};
  f.Res.Index = index;
  f.Res.File = Items[index].Path;
  auto steps = [&] {
    if (static_cast<size_t>(index) < refusals_.size() && !refusals_[index].empty()) {
      // Planned to fail (a name clash, a name the template cannot give): not read.
      f.Res.Reason = refusals_[index];
      f.Res.OutputFile = outputs_[index];
      f.Sink.Log("Error: " + f.Res.File + ": " + f.Res.Reason + " ...");
      f.End(clashes_[index] ? boClash : boRefused);
      f.Sink.Progress(f.Position);
      return;
    }
    // The run's limits: room for the image buffers, and a deadline whose
    // passing aborts the file's reads and writes.
    int64_t held = 0;
    if (memory_ && !MemoryStep(f, held)) return;
    // Views of a job's own (or any, under a memory limit) give their image
    // buffers back when the file ends, before its memory counts as free: a
    // finished image must not sit beside the next file's.
    struct TLimits {
      TBatchMemory* Memory;
      int64_t Held;
      TBatchTimer* Timer;
      std::optional<TBatchTimer::THandle> Watch;
      TLumivexView* Source;
      TLumivexView* Dest;
      ~TLimits() {
        if (Source != nullptr) {
          Source->Clear();
          Dest->Clear();
        }
        if (Memory != nullptr && Held > 0) Memory->Release(Held);
        if (Watch) Timer->Finish(*Watch);
      }
      bool Expired() const { return Watch && Timer->Expired(*Watch); }
    } limits{memory_.get(), held, timer_.get(), std::nullopt, nullptr, nullptr};
    if (memory_ || (&source != &source_ && &dest != &dest_)) {
      limits.Source = &source;
      limits.Dest = &dest;
    }
    if (timer_) limits.Watch = timer_->Start(&source.IO().Aborting, &dest.IO().Aborting);
    auto inTime = [&] { return !limits.Expired(); };
    if (!PlanStep(f)) return;
    if (!ReadStep(f) || !inTime() || !TargetStep(f, sources) || !TransformStep(f) || !inTime()) {
      if (limits.Expired()) TimeoutStep(f);
      return;
    }
    if (combiner_) {
      AddCombinedPage(f);
      return;
    }
    if (beforeWrite) beforeWrite();
    if (!ClaimStep(f, sources)) return;
    WriteStep(f);
    if (f.Res.Outcome != boWritten && limits.Expired()) TimeoutStep(f);
    if (f.Res.Outcome == boWritten) TimesStep(f);
    ReportStep(f);
  };
  steps();
  // The figures of the report.
  struct stat st {};
  if (stat(f.Res.File.c_str(), &st) == 0) f.Res.SourceBytes = st.st_size;
  if (f.Res.Outcome == boWritten && !combiner_ && stat(f.Output.c_str(), &st) == 0) f.Res.OutputBytes = st.st_size;
  f.Res.Milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (report_) report_->Add(f.Res);
  return f.Res;
}

// Waits for room for the file's image buffers (the source decoded in full,
// and the output when the size step makes one); fails a file that alone
// needs more than the limit.
bool TBatchRun::MemoryStep(TFileWork& f, int64_t& held) const {
  TPlan plan;
  int64_t bytes = 0;
  if (PlanFile(f.Res.File, plan)) {
    const int64_t perPixel = std::max<int64_t>(3, (plan.SourceBits + 7) / 8);
    bytes = int64_t(plan.SourceWidth) * plan.SourceHeight * perPixel;
    if (plan.Width != plan.SourceWidth || plan.Height != plan.SourceHeight)
      bytes += int64_t(plan.Width) * plan.Height * perPixel;
  }
  if (memory_->Acquire(f.Position, bytes, [this] { return StopRequested(); })) {
    held = bytes;
    return true;
  }
  f.Sink.Log("Reading " + f.Res.File + " ...");
  f.Sink.Log("Error reading " + f.Name() + " ...");
  f.Res.Reason = "its image buffers need " + std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB (" +
                 std::to_string(plan.SourceWidth) + " x " + std::to_string(plan.SourceHeight) +
                 " pixels), more than the memory limit of " + std::to_string(memory_->Limit() >> 20) + " MB";
  f.End(boReadError);
  return false;
}

// The file's time ran out: whatever a step wrote in the log, it failed.
void TBatchRun::TimeoutStep(TFileWork& f) const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", Job.Run.TimeoutSeconds);
  f.Res.Reason = std::string("it took longer than the time limit of ") + seconds + " seconds";
  // A step that failed by the abort has ended the file already.
  if (f.Res.Outcome == boNotAFile) {
    f.Sink.Log("Error converting " + f.Name() + ": " + f.Res.Reason + " ...");
    f.End(boReadError);
  }
}

// Not a file, an output to skip, or no reader: the file ends here.
// Otherwise the output and its type.
bool TBatchRun::PlanStep(TFileWork& f) const {
  const std::string& current = f.Res.File;
  if (!IsFile(current)) {
    f.Res.Reason = "no such file";
    return false;
  }
  const std::string& planned = outputs_[f.Res.Index];
  if (Job.Naming.SkipExisting && !combiner_ && !lateNames_ && IsFile(planned)) {
    f.Res.OutputFile = planned;
    f.Sink.Log("Skipping " + current + ": " + f.Res.OutputFile + " exists ...");
    f.End(boSkipped);
    f.Sink.Progress(f.Position);
    f.Res.Reason = "the output exists";
    return false;
  }
  f.Sink.Log("Reading " + current + " ...");
  f.Sink.Repaint();
  f.Dest.Blank();
  if (!IsSourceFile(Job, current)) {
    f.Sink.Log("Error reading " + f.Name() + " ...");
    f.Sink.Log(UpperExtension(current) + " files are not supported ...");
    f.End(boUnsupported);
    f.Res.Reason = UnsupportedReason(current);
    return false;
  }
  f.Output = combiner_ ? combiner_->FileName() : planned;
  const TIOFormatEntry* entry = FindFormatByExtension(LXExtractFileExt(f.Output));
  f.DestType = combiner_ ? CombineFileType(f.Output) : (entry != nullptr ? entry->FileType : lxftUnknown);
  return true;
}

// A failed read or copy skips the file: nothing is written for it.
bool TBatchRun::ReadStep(TFileWork& f) const {
  // Nothing can undo inside a batch: no snapshots.
  f.Dest.Proc().AutoUndo = false;
  // Every file starts from the default writing options, so that no option
  // set for one file (the gray JPEG color space, say) reaches another.
  f.Params().SetDefaults();
  // One copy of the photo where the source view is not shown.
  const bool move = &f.Source != &source_ || !Job.Run.KeepSourceImage;
  if (!ReadInput(Job, f.Res.File, f.Source, f.Dest, move, f.Shrink, f.Res.Reason)) {
    f.Sink.Log("Error reading " + f.Name() + " ...");
    f.End(boReadError);
    return false;
  }
  f.Res.Warnings = f.Source.IO().Params().Warnings;
  for (const std::string& w : f.Res.Warnings) f.Sink.Log(WarningLine(f.Res.File, w));
  if (Job.Run.Strict && !f.Res.Warnings.empty()) {
    f.Res.Reason = "warning: " + f.Res.Warnings.front() + " (strict: not converted)";
    f.Sink.Log("Error reading " + f.Name() + " ...");
    f.End(boReadError);
    return false;
  }
  f.Res.OutputFile = f.Output;
  f.Res.SourceWidth = f.Source.IO().Params().Width;
  f.Res.SourceHeight = f.Source.IO().Params().Height;
  f.PixelsChanged = f.Shrink.Planned || TurnsUpright(Job, f.Source.IO().Params());
  return true;
}

// An output never replaces a selected source file, however its path names
// it: by canonical path, or by device and inode (a hard link, the letter
// case on a case-insensitive file system).
bool TBatchRun::TargetStep(TFileWork& f, const std::vector<std::string>& sources) const {
  if (combiner_) return true;
  TFileId id;
  const bool exists = FileIdOf(f.Output, id);
  const bool source = std::find(sources.begin(), sources.end(), CanonicalPath(f.Output)) != sources.end() ||
                      (exists && std::find(sourceIds_.begin(), sourceIds_.end(), id) != sourceIds_.end());
  if (!source) return true;
  f.Res.Reason = "the output " + f.Output + " is a source file";
  f.Sink.Log("Error writing " + f.Output + ": it would replace a source file ...");
  f.End(boRefused);
  return false;
}

// A 16-bit run keeps a 16-bit image for an output format that writes 16 bits
// and a colour mode that leaves the colours (as read, or true colour: 16-bit
// gray becomes 16-bit RGB), without brightness or contrast; otherwise it goes on as 8 bits, every sample
// rounded. True when the image stays 16-bit.
bool TBatchRun::DepthStep(TFileWork& f) const {
  TLXBitmap& image = *f.Dest.ImageBuffer();
  if (Job.OutputDepth != 16 || !LXIs16BitFormat(image.PixelFormat())) return false;
  const TLXFormatDescriptor* format = LXFindFormat(f.DestType);
  const bool keep = format != nullptr && format->Writes16Bit && !combiner_ &&
                    (Job.Color == TColorMode::Unchanged || Job.Color == TColorMode::TrueColor) &&
                    !Job.Adjust.Brightness && !Job.Adjust.Contrast;  // these work on 8-bit RGB
  if (keep && Job.Color == TColorMode::TrueColor && image.PixelFormat() == lx16g) image.SetPixelFormat(lxRGB48);
  if (!keep) {
    LXReduceTo8Bit(image);
    f.Sink.Log("Reducing to 8 bits per sample ...");
    f.PixelsChanged = true;
  }
  f.Dest.Update();
  return keep;
}

bool TBatchRun::TransformStep(TFileWork& f) const {
  TIOParamsVals& params = f.Params();
  const bool wide = DepthStep(f);
  // Colour profiles first: palette and gray outputs are made from converted pixels.
  const TProfileStepResult profile =
      ApplyProfileRule(Job, f.DestType, f.Source.IO().Params(), *f.Dest.ImageBuffer(), params);
  for (const std::string& line : profile.Log) f.Sink.Log(line);
  if (!profile.Ok) {
    f.Res.Reason = profile.Reason;
    f.Sink.Log("Error writing " + f.Output + ": " + f.Res.Reason + " ...");
    f.End(boWriteError);
    return false;
  }
  if (profile.PixelsChanged) {
    f.PixelsChanged = true;
    f.Dest.Update();
  }
  // True color (the command line's default) leaves a 24-bit image as it is,
  // and a 16-bit one kept as such.
  const bool keeps24 = Job.Color == TColorMode::TrueColor && f.Dest.ImageBuffer()->PixelFormat() == lx24RGB;
  const std::string colorLine = wide ? std::string() : ConvertColor(Job.Color, f.Dest, params);
  if (!colorLine.empty()) {
    f.Sink.Log(colorLine);
    if (!keeps24) f.PixelsChanged = true;
  }
  const TLXFormatDescriptor* format = LXFindFormat(f.DestType);
  if (format != nullptr) LXApplyFormatOptions(*format, Job.FormatOptions, params);
  if (Job.Dpi > 0) {
    params.SetDpiX(Job.Dpi);
    params.SetDpiY(Job.Dpi);
  }
  std::optional<TIOICOSize> icoSize;
  if (Job.Size.Mode != TSizeMode::None && Job.Filter && !ResizeStep(f, icoSize)) return false;
  if (format != nullptr && format->ApplyChoices != nullptr)
    format->ApplyChoices(WriteChoices(Job.Color, icoSize, Job.Pages), params);
  AdjustStep(f);
  if (TLXBitmap& image = *f.Dest.ImageBuffer(); wide && LXIs16BitFormat(image.PixelFormat())) {
    params.BitsPerSample = 16;
    params.SamplesPerPixel = image.PixelFormat() == lxRGB48 ? 3 : 1;
  }
  if (params.EXIF_HasEXIFData) {
    params.EXIF_ExifImageWidth = f.Dest.ImageBuffer()->Width();
    params.EXIF_ExifImageHeight = f.Dest.ImageBuffer()->Height();
  }
  return true;
}

// The size rule with the job's filter. icoSize: what an icon output is
// written at. False when the size is beyond the pixel limit.
bool TBatchRun::ResizeStep(TFileWork& f, std::optional<TIOICOSize>& icoSize) const {
  f.Sink.Log("Resizing output file ...");
  f.Sink.Repaint();
  TLXBitmap& image = *f.Dest.ImageBuffer();
  TLumivexProc& proc = f.Dest.Proc();
  const TSizeRule& rule = Job.Size;
  const TResampleFilter filter = *Job.Filter;
  auto resample = [&](int width, int height) {
    proc.Resample(width, height, filter, Job.ResampleStyle, Job.LinearLight);
    f.PixelsChanged = true;
  };
  const int w = rule.Width, h = rule.Height;
  TIOICOSize ico{w, h};
  int tw = 0, th = 0;
  const int sw = image.Width(), sh = image.Height();
  const bool sized = BatchTargetSize(rule, sw, sh, tw, th);
  if (f.Shrink.Planned) {
    // Decoded at a reduced scale: the size a full decode gives (a metafile
    // is drawn at that size already).
    if (sw != f.Shrink.Width || sh != f.Shrink.Height) resample(f.Shrink.Width, f.Shrink.Height);
    ico = {image.Width(), image.Height()};
  } else if (rule.Mode != TSizeMode::Exact || rule.ShrinkOnly) {
    // The sizes that fit; the exact size below stays as it always was.
    if (sized && static_cast<int64_t>(tw) * th > LXMaxPixels) {
      f.Res.Reason =
          "the output size of " + std::to_string(tw) + " x " + std::to_string(th) + " exceeds the pixel limit";
      f.Sink.Log("Error writing " + f.Output + ": " + f.Res.Reason + " ...");
      f.End(boWriteError);
      return false;
    }
    if (sized && (tw != sw || th != sh)) resample(tw, th);
    ico = {image.Width(), image.Height()};
  } else if (w > 0 && h > 0) {
    resample(w, h);
  } else if (rule.KeepAspect && (w > 0) != (h > 0) && std::min(w, h) >= -1) {
    resample(w > 0 ? w : -1, h > 0 ? h : -1);
    ico = {image.Width(), image.Height()};
  }
  icoSize = ico;
  f.Sink.Log("Image resized sucessfully ...");
  SharpenStep(f, sw, sh);
  return true;
}

// --sharpen: after a reduction, an unsharp mask whose radius follows the
// reduction the filter made (from the decoded size, which a shrink on load
// has already made smaller).
void TBatchRun::SharpenStep(TFileWork& f, int sourceWidth, int sourceHeight) const {
  TLXBitmap& image = *f.Dest.ImageBuffer();
  const int w = image.Width(), h = image.Height();
  if (Job.Sharpen <= 0.0 || w <= 0 || h <= 0 || (w >= sourceWidth && h >= sourceHeight)) return;
  const double reduction = std::max(double(sourceWidth) / w, double(sourceHeight) / h);
  if (LXUnsharpMask(image, Job.Sharpen, LXSharpenSigma(reduction))) f.Sink.Log("Image sharpened ...");
}

void TBatchRun::AdjustStep(TFileWork& f) const {
  TLumivexProc& proc = f.Dest.Proc();
  const TAdjustments& a = Job.Adjust;
  if (a.Rotate90 || a.Brightness || a.Contrast) f.PixelsChanged = true;
  TLXBitmap& image = *f.Dest.ImageBuffer();
  if (a.Rotate90) {
    // A 16-bit image turns in its own format.
    if (LXIs16BitFormat(image.PixelFormat()) && LXTurn90(image))
      f.Dest.Update();
    else
      proc.Rotate(90.0, true, 0, static_cast<TColor>(-1));
    f.Sink.Log("Image rotated 90 degrees ...");
  }
  if (a.Brightness) {
    proc.IntensityRGBall(*a.Brightness, *a.Brightness, *a.Brightness);
    f.Sink.Log(*a.Brightness >= 0 ? "Increasing image brightness ..." : "Decreasing image brightness ...");
  }
  if (a.Contrast) {
    proc.Contrast(*a.Contrast);
    f.Sink.Log(*a.Contrast >= 0 ? "Increasing image contrast ..." : "Decreasing image contrast ...");
  }
}

// A JPEG XL output recompresses an unchanged JPEG source losslessly when
// --jxl-from-jpeg asks for it: the writer then gets the source's bytes. Not
// when the metadata are stripped, since those bytes carry them.
void TBatchRun::HandOverSourceJpeg(TFileWork& f) const {
  TIOParamsVals& params = f.Params();
  params.JXL_SourceJpeg.reset();
  const auto it = params.FormatOptions.find("jxl-from-jpeg");
  if (f.DestType != lxftJXL || it == params.FormatOptions.end() || it->second == 0) return;
  if (f.PixelsChanged || !Job.Metadata.KeepMetadata || f.Source.IO().Params().FileType != lxftJPEG) return;
  std::ifstream in(f.Res.File, std::ios::binary);
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                      std::istreambuf_iterator<char>());
  if (in.bad() || bytes->empty()) return;
  params.JXL_SourceJpeg = std::move(bytes);
}

// The name of a template that waits for the read ({w} {h} {date}), and the
// claim on the output: a file written in this run is never written again
// (the later input fails, naming the earlier); its folder is made.
bool TBatchRun::ClaimStep(TFileWork& f, const std::vector<std::string>& sources) const {
  auto fail = [&](TBatchOutcome outcome, const std::string& reason) {
    f.Res.Reason = reason;
    f.Sink.Log("Error writing " + f.Output + ": " + reason + " ...");
    f.End(outcome);
    f.Sink.Progress(f.Position);
    return false;
  };
  if (lateNames_) {
    const TIOParamsVals& read = f.Source.IO().Params();
    const TBatchItem& item = Items[f.Res.Index];
    TLXBitmap& image = *f.Dest.ImageBuffer();
    const TNameFields fields =
        LateNameFields(item.Path, item.Number > 0 ? item.Number : f.Position + 1, image.Width(), image.Height(),
                       read.EXIF_DateTimeOriginal, read.EXIF_DateTime);
    std::string reason;
    const std::string out = PlannedOutputOf(Job, item, f.Position, &fields, reason);
    if (out.empty()) return fail(boRefused, reason);
    f.Output = f.Res.OutputFile = out;
    if (!TargetStep(f, sources)) return false;
  }
  // Planned names are unique already; only late ones are claimed.
  if (lateNames_) {
    std::lock_guard<std::mutex> guard(claimLock_);
    const auto [at, fresh] = claims_.emplace(CanonicalPath(f.Output), f.Res.File);
    if (!fresh)
      return fail(boClash, "its output " + f.Output + " was written for " + at->second +
                               " in this run (a name clash: the earlier input keeps it)");
  }
  if (lateNames_ && Job.Naming.SkipExisting && IsFile(f.Output)) {
    f.Sink.Log("Skipping " + f.Res.File + ": " + f.Output + " exists ...");
    f.Res.Reason = "the output exists";
    f.End(boSkipped);
    f.Sink.Progress(f.Position);
    return false;
  }
  const fs::path folder = fs::path(f.Output).parent_path();
  std::error_code ec;
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return fail(boWriteError, "cannot create the folder " + folder.string() + ": " + ec.message());
  }
  return true;
}

// --keep-times: the output gets the input's modification time, or the
// capture date (taken as local time) when asked and the input states one.
void TBatchRun::TimesStep(TFileWork& f) const {
  if (!Job.Metadata.KeepFileTime && !Job.Metadata.TimeFromCapture) return;
  struct stat st {};
  if (stat(f.Res.File.c_str(), &st) != 0) {
    f.Res.Warnings.push_back("the input's time could not be read: the output keeps its own");
    return;
  }
  timespec times[2] = {st.st_atim, st.st_mtim};
  if (Job.Metadata.TimeFromCapture) {
    const TIOParamsVals& read = f.Source.IO().Params();
    std::tm date{};
    if (ParseExifDate(read.EXIF_DateTimeOriginal, date) || ParseExifDate(read.EXIF_DateTime, date)) {
      const time_t t = mktime(&date);
      if (t != static_cast<time_t>(-1)) times[1] = {t, 0};
    } else {
      f.Res.Warnings.push_back("no capture date: the output has the input's modification time");
    }
  }
  if (utimensat(AT_FDCWD, f.Output.c_str(), times, 0) != 0)
    f.Res.Warnings.push_back("the output's time could not be set: " + std::string(std::strerror(errno)));
}

// The writer puts the file in place only when it is complete, so a failure
// leaves no file; an older file of that name is not taken for ours.
void TBatchRun::WriteStep(TFileWork& f) const {
  f.Sink.Log("Writing " + f.Output + " ...");
  HandOverSourceJpeg(f);
  TLumivexIO& io = f.Dest.IO();
  bool written = false;
  try {
    io.ClearAbort();
    io.SaveImageFile(f.Output);
    f.Params().JXL_SourceJpeg.reset();  // the bytes are not kept past the write
    written = !io.Aborting && IsFile(f.Output);
    if (!written) f.Res.Reason = io.AbortReason.empty() ? "the file could not be written" : io.AbortReason;
  } catch (const std::exception& e) {
    written = false;
    f.Res.Reason = e.what();
  }
  f.Sink.Log(written ? "File written sucessfully ..." : "Error writing file ...");
  if (!written) f.Sink.Log("Reason: " + f.Res.Reason + " ...");
  f.Res.Outcome = written ? boWritten : boWriteError;
}

// The parameters of what was written, read back (parameters only), into the
// log and the destination's hint. Write-only formats (PostScript, PDF) keep
// what the writer set, with the size of the image written.
void TBatchRun::ReportStep(TFileWork& f) const {
  TIOParamsVals& params = f.Params();
  const bool written = f.Res.Outcome == boWritten;
  const TLXFormatDescriptor* format = LXFindFormat(f.DestType);
  if (written && format != nullptr && format->Read == nullptr) {
    params.FileType = f.DestType;
    params.Width = f.Dest.ImageBuffer()->Width();
    params.Height = f.Dest.ImageBuffer()->Height();
  } else if (written) {
    f.Dest.IO().ReadFileParams(f.Output);
  } else {
    params.FileType = lxftUnknown;
    params.ResetInfo();
  }
  const std::string typeText = params.FileTypeText();
  const int bits = params.BitsPerSample * params.SamplesPerPixel;
  const std::string size = std::to_string(params.Width) + " x " + std::to_string(params.Height);
  f.Dest.Hint = "FileType: " + typeText + "\n\r" + "Dimensions: " + size + " pixels" + "\n\r" + "Color: " +
                ColorCountText(bits) + " colors";
  TBatchSink& sink = f.Sink;
  sink.Log("FileType: " + typeText + " ...");
  sink.Log("Dimensions: " + size + " pixels ...");
  sink.Log("DPI: " + std::to_string(params.DpiX()) + " ...");
  sink.Log("Color: " + ColorCountText(bits) + " colors ...");
  sink.Log("BitsPerSample: " + std::to_string(params.BitsPerSample) + " ...");
  sink.Log("SamplesPerPixel: " + std::to_string(params.SamplesPerPixel) + " ...");
  sink.Log("ColorMapCount: " + std::to_string(params.ColorMapCount()) + " ...");
  if (written) {
    f.Res.OutputWidth = params.Width;
    f.Res.OutputHeight = params.Height;
  }
  // The written format's own lines, by what the file holds.
  const TLXFormatDescriptor* held = written ? LXFindFormat(DetectFileType(f.Output, false)) : nullptr;
  if (held != nullptr && held->WrittenLog != nullptr) {
    std::vector<std::string> lines;
    held->WrittenLog(params, lines);
    for (const std::string& line : lines) sink.Log(line);
  }
  f.End(f.Res.Outcome);
  sink.Progress(f.Position);
}

void TBatchRun::AddCombinedPage(TFileWork& f) {
  TIOParamsVals& params = f.Params();
  TLXBitmap& image = *f.Dest.ImageBuffer();
  f.Sink.Log("Adding page " + std::to_string(combiner_->Pages() + 1) + " to " + combiner_->FileName() + " ...");
  std::string reason;
  bool added = false;
  try {
    added = combiner_->AddPage(image, params, reason);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  f.Sink.Log(added ? "Page added successfully ..." : "Error adding page ...");
  if (!added) f.Res.Reason = reason;
  params.FileType = CombineFileType(combiner_->FileName());
  f.Sink.Log("FileType: " + params.FileTypeText() + " ...");
  f.Sink.Log("Dimensions: " + std::to_string(image.Width()) + " x " + std::to_string(image.Height()) + " pixels ...");
  f.Sink.Log("BitsPerSample: " + std::to_string(params.BitsPerSample) + " ...");
  f.Sink.Log("SamplesPerPixel: " + std::to_string(params.SamplesPerPixel) + " ...");
  f.End(added ? boWritten : boWriteError);
  f.Sink.Progress(f.Position);
}

bool TBatchRun::PlanFile(const std::string& input, TPlan& plan) const {
  plan = TPlan{};
  if (!IsFile(input)) {
    plan.Reason = "no such file";
    return false;
  }
  if (!IsSourceFile(Job, input)) {
    plan.Reason = UnsupportedReason(input);
    return false;
  }
  plan.Output = OutputPathOf(input);
  plan.Exists = IsFile(plan.Output);
  int w = 0, h = 0;
  if (Job.Input.Type == lxftRawPixels) {
    w = Job.Input.RawLayout.Width;
    h = Job.Input.RawLayout.Height;
  } else {
    TLumivexIO io;
    try {
      if (ReadsAsVideo(Job, input)) {
        if (!ReadVideoParams(io, input, Job.Input.ImageIndex, plan.Reason)) return false;
      } else if (Job.Input.Type == 0)
        io.ReadFileParams(input);
      else
        io.ReadFileParamsAs(input, Job.Input.Type);
    } catch (const std::exception& e) {
      plan.Reason = e.what();
      return false;
    }
    const TIOParamsVals& p = io.Params();
    if (io.Aborting || p.Width <= 0 || p.Height <= 0) {
      plan.Reason = io.AbortReason.empty() ? "the file could not be read" : io.AbortReason;
      return false;
    }
    w = p.Width;
    h = p.Height;
    plan.DateOriginal = p.EXIF_DateTimeOriginal;
    plan.DateTime = p.EXIF_DateTime;
    if (TurnsUpright(Job, p) && p.TIFF_Orientation() >= 5) std::swap(w, h);
    plan.SourceBits = p.BitsPerSample * p.SamplesPerPixel;
  }
  plan.SourceWidth = w;
  plan.SourceHeight = h;
  int tw = w, th = h;
  if (!BatchTargetSize(Job.Size, w, h, tw, th)) {
    tw = w;
    th = h;
  }
  if (Job.Adjust.Rotate90) std::swap(tw, th);
  plan.Width = tw;
  plan.Height = th;
  return true;
}
