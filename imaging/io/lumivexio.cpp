#include "imaging/io/lumivexio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/io/iocodecs.h"
#include "imaging/io/iodetect.h"
#include "imaging/io/ioformats.h"
#include "imaging/io/iotempfiles.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxlisteners.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxplatformbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/lxstreams.h"
#include "imaging/model/numerics.h"
#include "imaging/processing/resample.h"

namespace {

// A resolution below 2 (a JFIF aspect ratio, say) is none: the library
// default, not known.
void DefaultSmallDpi(TIOParamsVals& p) {
  if (p.DpiX() >= 2 && p.DpiY() >= 2) return;
  if (p.DpiX() < 2) p.SetDpiX(LXDefaultDpi);
  if (p.DpiY() < 2) p.SetDpiY(LXDefaultDpi);
  p.SetDpiKnown(false);
}

constexpr int kReadBufferSize = 65536;

// --- the 12-byte stream header ---------------------------------------------------------

struct THeader {
  bool Present = false;
  int64_t DataStart = 0;  // position after the header
  int64_t Length = 0;     // bytes of image data the header announces
};

// Looks for the header of a format at the position. Headers are required
// when asked for; a format that always looks for its header is rewound when
// there is none. False: a required header is missing.
bool ReadStreamHeader(TLXStream& stream, int fileType, bool useHeaders, THeader& h) {
  const TLXFormatDescriptor* f = LXFindFormat(fileType);
  if (f == nullptr || f->HeaderMagic.empty()) return true;
  if (!useHeaders && !f->HeaderAlwaysLooked) return true;
  const int64_t start = stream.Position();
  uint8_t b[IOStreamHeaderSize] = {};
  const bool full = LXReadUpTo(stream, b, IOStreamHeaderSize) == IOStreamHeaderSize;
  auto starts = [&](std::string_view magic) {
    return !magic.empty() && std::memcmp(b, magic.data(), magic.size()) == 0;
  };
  if (full && (starts(f->HeaderMagic) || starts(f->HeaderAltMagic))) {
    h.Present = true;
    h.DataStart = stream.Position();
    h.Length = static_cast<int32_t>(LXGetDWordLE(b + 8));
    if (h.Length < 0) h.Length = 0;
    return true;
  }
  if (f->HeaderAlwaysLooked) {
    stream.SetPosition(start);
    return true;
  }
  return false;
}

void WriteStreamHeader(TLXStream& stream, std::string_view magic, int64_t length) {
  uint8_t b[IOStreamHeaderSize] = {};
  std::memcpy(b, magic.data(), std::min<size_t>(magic.size(), 4));
  LXPutDWordLE(b + 8, static_cast<uint32_t>(length));
  stream.WriteBuffer(b, IOStreamHeaderSize);
}

// --- output written under a temporary name --------------------------------------------

// A new file beside the target, renamed over it by Commit; removed otherwise,
// so a failed write leaves neither a partial file nor a damaged target.
class TSafeOutput {
 public:
  explicit TSafeOutput(const std::string& target) : target_(target) {
    const int fd = IOCreateTempBeside(target, temp_);
    if (fd < 0) throw EFCreateError("Cannot create file \"" + target + "\". " + std::strerror(errno));
    Stream = std::make_unique<TLXFileStream>(fd, temp_);
  }
  ~TSafeOutput() { Discard(); }
  TSafeOutput(const TSafeOutput&) = delete;
  TSafeOutput& operator=(const TSafeOutput&) = delete;

  // Closes the file and puts it in the target's place.
  bool Commit() {
    Stream.reset();
    if (temp_.empty()) return false;
    const bool ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) ::unlink(temp_.c_str());
    IOForgetTemp(temp_);
    temp_.clear();
    return ok;
  }
  void Discard() {
    Stream.reset();
    if (!temp_.empty()) {
      ::unlink(temp_.c_str());
      IOForgetTemp(temp_);
    }
    temp_.clear();
  }

  std::unique_ptr<TLXFileStream> Stream;

 private:
  std::string target_;
  std::string temp_;
};

// Formats read and written on streams (metafiles and video only from files).
bool IsStreamFormat(const TLXFormatDescriptor* f) { return f != nullptr && !f->FileOnly; }

// Whether content detection can recognise the format by a signature or a
// marker (formats such as TGA, WBMP and raw pixels have only plausible
// header values or nothing at all).
bool HasSignature(const TLXFormatDescriptor& f) {
  return std::any_of(std::begin(f.Tests), std::end(f.Tests), [](const TLXContentTest& t) {
    return t.Test != nullptr &&
           (t.Priority == TLXDetectPriority::Signature || t.Priority == TLXDetectPriority::Search);
  });
}

// Why a file named as a format with a signature is not read as it: empty
// when content detection (as `info` and `detect` use it) agrees with the name.
std::string ContentMismatch(const std::string& fileName, int fileType) {
  const TLXFormatDescriptor* f = LXFindFormat(fileType);
  // A file that cannot be opened fails in the read, with the system's reason.
  if (f == nullptr || !HasSignature(*f) || ::access(fileName.c_str(), R_OK) != 0 ||
      DetectFileType(fileName, true) == fileType)
    return {};
  const int content = DetectFileType(fileName, false);
  if (content == lxftUnknown)
    return LXFormatName(fileType) + ": no valid signature or header: not an image file of a known type";
  return "the content is " + LXFormatName(content) + ", not " + LXFormatName(fileType);
}

}  // namespace

bool IOHasFormatLoader(int c) {
  // The formats the library reads itself: its readers (those still to come
  // fail with a reason) and the readers of file-only formats.
  const TLXFormatDescriptor* f = LXFindFormat(c);
  return f != nullptr && (f->Read != nullptr || f->ParamsOnlyRead || f->ReadFile != nullptr);
}

int IOSaveFormatByExtension(const std::string& extension) {
  const TLXFormatDescriptor* f = LXFindSaveFormat(extension);
  return f != nullptr ? f->Code : lxftUnknown;
}

bool IOCanWriteExtension(const std::string& extension) {
  const TLXFormatDescriptor* f = LXFindSaveFormat(extension);
  return f != nullptr && f->Write != nullptr;
}

// --- creation and attachment -----------------------------------------------------------

TLumivexIO::TLumivexIO() {
  TIOParamsOwnerLink link;
  link.PlatformBitmapSize = [this](int& w, int& h) {
    if (platformBitmap_ == nullptr) return false;
    w = platformBitmap_->Width();
    h = platformBitmap_->Height();
    return true;
  };
  link.SetViewDpiX = [this](int dpi) {
    if (view_ != nullptr) view_->SetDpiX(dpi);
  };
  link.SetViewDpiY = [this](int dpi) {
    if (view_ != nullptr) view_->SetDpiY(dpi);
  };
  params_ = std::make_unique<TIOParamsVals>(this, std::move(link));
  NewOwnBitmap();
}

TLumivexIO::~TLumivexIO() {
  WaitThreads(false);
  CloseAviFile();
  DetachView();
  FreeOwnBitmap();
}

void TLumivexIO::FreeOwnBitmap() {
  if (ownsBitmap_) delete bitmap_;
  bitmap_ = nullptr;
  ownsBitmap_ = false;
  external_ = false;
  platformBitmap_ = nullptr;
}

void TLumivexIO::NewOwnBitmap() {
  FreeOwnBitmap();
  bitmap_ = new TLXBitmap();
  ownsBitmap_ = true;
}

void TLumivexIO::DetachView() {
  if (view_ != nullptr) view_->RemoveChangeListener(viewListener_);
  view_ = nullptr;
  viewListener_ = -1;
}

// Takes the view's buffer, or wraps its platform bitmap in an own buffer.
void TLumivexIO::TakeViewImage() {
  FreeOwnBitmap();
  if (TLXBitmap* b = view_->ImageBuffer()) {
    bitmap_ = b;
  } else if (TLXPlatformBitmap* pb = view_->PlatformBitmap()) {
    bitmap_ = new TLXBitmap();
    ownsBitmap_ = true;
    platformBitmap_ = pb;
    bitmap_->AttachPlatformBitmap(pb, false);
  }
}

void TLumivexIO::SetAttachedLumivex(TLXImageHost* view) {
  DetachView();
  if (view == nullptr) {
    NewOwnBitmap();
    return;
  }
  view_ = view;
  TakeViewImage();
  holder_ = nullptr;
  viewListener_ = view_->AddChangeListener([this](TLXImageHost* v, bool detach) { ViewChanged(v, detach); });
}

void TLumivexIO::ViewChanged(TLXImageHost* view, bool detach) {
  if (view != view_) return;
  if (detach) {
    // The view and its buffer go away: keep working on an own buffer.
    view_ = nullptr;
    viewListener_ = -1;
    NewOwnBitmap();
    return;
  }
  TakeViewImage();
  // Only a new resolution is one set on purpose (DpiKnown).
  if (params_->DpiX() != view_->DpiX()) params_->SetDpiX(view_->DpiX());
  if (params_->DpiY() != view_->DpiY()) params_->SetDpiY(view_->DpiY());
}

void TLumivexIO::SetAttachedTImage(TLXPictureHolder* holder) {
  DetachView();
  if (holder == nullptr) {
    holder_ = nullptr;
    if (bitmap_ != nullptr) {
      bitmap_->Free();
      platformBitmap_ = nullptr;
    }
    return;
  }
  if (!ownsBitmap_) NewOwnBitmap();
  holder_ = holder;
  platformBitmap_ = holder->PictureBitmap();
  if (platformBitmap_ != nullptr) bitmap_->AttachPlatformBitmap(platformBitmap_, true);
}

void TLumivexIO::HolderDestroyed(TLXPictureHolder* holder) {
  if (holder == nullptr || holder != holder_) return;
  holder_ = nullptr;
  NewOwnBitmap();
}

void TLumivexIO::SetAttachedBitmap(TLXBitmap* bitmap) {
  if (bitmap == nullptr) {
    if (view_ != nullptr || holder_ != nullptr) return;
    if (external_) NewOwnBitmap();
    return;
  }
  DetachView();
  holder_ = nullptr;
  FreeOwnBitmap();
  bitmap_ = bitmap;
  external_ = true;
}

TColor TLumivexIO::Background() const { return view_ != nullptr ? view_->Background() : background_; }

void TLumivexIO::SetBackground(TColor color) {
  if (view_ == nullptr) background_ = color;
}

// --- shared steps --------------------------------------------------------------------------

bool TLumivexIO::PrepareBitmap() {
  if (bitmap_ == nullptr) return false;
  // Follow the platform bitmap's current size and format.
  if (platformBitmap_ != nullptr) bitmap_->AttachPlatformBitmap(platformBitmap_, false);
  return true;
}

TProgressRec TLumivexIO::MakeProgress(bool withHandler) {
  TProgressRec pr;
  if (withHandler) {
    pr.Handler = [this](void* sender, int percent) { DoProgress(sender, percent); };
    pr.Sender = this;
  }
  pr.Aborting = &Aborting;
  pr.Reason = &AbortReason;
  return pr;
}

void TLumivexIO::DoProgress(void* sender, int percent) {
  if (!OnProgress) return;
  if (view_ != nullptr && view_->HasWindow() && InBackgroundThread())
    view_->PostNotification(LXWM_PROGRESS, percent);
  else
    OnProgress(sender, percent);
}

void TLumivexIO::Finish() {
  DoProgress(this, 100);
  if (!OnFinishWork) return;
  if (view_ != nullptr && view_->HasWindow() && InBackgroundThread())
    view_->PostNotification(LXWM_FINISHWORK, 0);
  else
    OnFinishWork(this);
}

void TLumivexIO::UpdateHolder() {
  // A platform bitmap cannot keep an alpha channel.
  if (platformBitmap_ != nullptr && bitmap_ != nullptr) bitmap_->RemoveAlphaChannel();
  if (view_ != nullptr) {
    if (!InBackgroundThread())
      view_->Update();
    else if (view_->HasWindow())
      view_->PostNotification(LXWM_IMAGECHANGED, 0);
    view_->ImageChange();
  }
  if (holder_ != nullptr) holder_->PictureModified();
}

void TLumivexIO::PassDpiToView() {
  if (view_ != nullptr) view_->SetDPI(params_->DpiX(), params_->DpiY());
}

void TLumivexIO::TakeMask(std::unique_ptr<TLXMask> mask) {
  if (mask && bitmap_ != nullptr) bitmap_->AlphaChannel()->AlphaFromMask(mask.get());
}

void TLumivexIO::AdjustDPI() {
  if (!PrepareBitmap()) return;
  const int dx = params_->DpiX(), dy = params_->DpiY();
  if (dx <= 0 || dy <= 0 || dx == dy) return;
  if (bitmap_->Width() <= 0 || bitmap_->Height() <= 0) return;
  int64_t w = params_->Width, h = params_->Height;
  if (h < w) {
    h = LXTrunc(static_cast<long double>(h) / dy * dx);
    params_->SetDpiY(dx);
  } else {
    w = LXTrunc(static_cast<long double>(w) / dx * dy);
    params_->SetDpiX(dy);
  }
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return;
  params_->Width = static_cast<int32_t>(w);
  params_->Height = static_cast<int32_t>(h);
  // The alpha channel is stretched without filtering, whatever the colors get.
  std::unique_ptr<TLXBitmap> alpha;
  if (bitmap_->HasAlphaChannel()) {
    alpha = std::make_unique<TLXBitmap>();
    alpha->Assign(bitmap_->AlphaChannel());
    bitmap_->RemoveAlphaChannel();
  }
  if (FilteredAdjustDPI && bitmap_->PixelFormat() != lx24RGB) bitmap_->SetPixelFormat(lx24RGB);
  TLXBitmap scaled(static_cast<int>(w), static_cast<int>(h), bitmap_->PixelFormat());
  if (FilteredAdjustDPI)
    LXResampleFastLinear(*bitmap_, scaled);
  else
    LXResampleNearest(*bitmap_, scaled);
  if (alpha) LXResampleNearest(*alpha, *scaled.AlphaChannel());
  bitmap_->Assign(&scaled);
}

// --- background threads ---------------------------------------------------------------------

bool TLumivexIO::InBackgroundThread() { return workers_.InWorker(); }

bool TLumivexIO::RunInBackground(std::function<void()> call) {
  // Only a component working on someone else's image goes to the background.
  const bool attached = view_ != nullptr || holder_ != nullptr || external_;
  if (!BackgroundMode || !attached || InBackgroundThread()) return false;
  workers_.Start(std::move(call), [this](const std::string& reason) { Fail(reason); });
  return true;
}

void TLumivexIO::WaitThreads(bool abort) {
  if (abort)
    // Set on every pass: a load that starts late clears the flag first.
    workers_.Wait([this] { Aborting = true; });
  else
    workers_.Wait();
}

void TLumivexIO::ClearAbort() {
  Aborting = false;
  AbortReason.clear();
}

void TLumivexIO::Fail(const std::string& reason) {
  if (AbortReason.empty()) AbortReason = reason;
  Aborting = true;
}

// --- the per-format routines ------------------------------------------------------------

int TLumivexIO::LoadStream(TLXStream& stream, int fileType, bool useHeaders) {
  if (fileType == lxftRAW) {
    // A user format registered under "RAW" takes those files over.
    TIOFormatEntry* e = FindFormatByExtension("RAW");
    if (e != nullptr && e->FileType != lxftRAW) {
      LoadImageStreamAs(stream, e->FileType);
      return Aborting ? 0 : 1;
    }
  }
  ClearAbort();
  if (!PrepareBitmap()) {
    Fail("no image to load into");
    Finish();
    return 0;
  }
  try {
    params_->ResetInfo();
    THeader h;
    if (!ReadStreamHeader(stream, fileType, useHeaders, h)) {
      Fail("no " + LXFormatName(fileType) + " stream header");
      Finish();
      return 0;
    }
    TProgressRec pr = MakeProgress(true);
    bitmap_->RemoveAlphaChannel();
    TIOCodecCall call{stream, *bitmap_, *params_, pr};
    const int64_t remaining = stream.Remaining();
    call.Size = h.Present ? std::min(h.Length, remaining) : remaining;
    IOReadFormat(fileType, call);
    DefaultSmallDpi(*params_);
    TakeMask(std::move(call.Mask));
    if (AutoAdjustDPI && !Aborting) AdjustDPI();
    if (h.Present) stream.SetPosition(h.DataStart + h.Length);
    PassDpiToView();
    params_->FileName.clear();
    params_->FileType = fileType;
    UpdateHolder();
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
  return Aborting ? 0 : 1;
}

int TLumivexIO::LoadFromStreamFormat(TLXStream& stream, int fileType) {
  if (RunInBackground([this, &stream, fileType] { LoadFromStreamFormat(stream, fileType); })) return -1;
  return LoadStream(stream, fileType, StreamHeaders);
}

int TLumivexIO::LoadFromFileFormat(const std::string& fileName, int fileType) {
  if (const TLXFormatDescriptor* f = LXFindFormat(fileType); f != nullptr && f->ReadFile != nullptr) {
    LoadWithFileReader(*f, fileName, -1, -1, true);
    return Aborting ? 0 : 1;
  }
  if (RunInBackground([this, fileName, fileType] { LoadFromFileFormat(fileName, fileType); })) return -1;
  int result;
  {
    TLXFileStream file(fileName, fmOpenRead);
    TLXBufferedReadStream in(file, kReadBufferSize);
    result = LoadStream(in, fileType, false);
  }
  params_->FileName = fileName;
  return result;
}

// The writer with the optional stream header around it.
void TLumivexIO::SaveStream(TLXStream& stream, int fileType, bool useHeaders) {
  TProgressRec pr = MakeProgress(true);
  const TLXFormatDescriptor* f = LXFindFormat(fileType);
  const std::string_view magic = f != nullptr ? f->HeaderMagic : std::string_view();
  const bool header = useHeaders && !magic.empty();
  const int64_t start = stream.Position();
  if (header) {
    const uint8_t zero[IOStreamHeaderSize] = {};
    stream.WriteBuffer(zero, IOStreamHeaderSize);
  }
  TIOCodecCall call{stream, *bitmap_, *params_, pr};
  IOWriteFormat(fileType, call);
  if (header) {
    const int64_t end = stream.Position();
    stream.SetPosition(start);
    WriteStreamHeader(stream, magic, end - start - IOStreamHeaderSize);
    stream.SetPosition(end);
  }
}

void TLumivexIO::SaveToStreamFormat(TLXStream& stream, int fileType) {
  if (RunInBackground([this, &stream, fileType] { SaveToStreamFormat(stream, fileType); })) return;
  Aborting = true;
  if (!PrepareBitmap()) {
    Fail("no image to save");
    Finish();
    return;
  }
  ClearAbort();
  try {
    SaveStream(stream, fileType, StreamHeaders);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

// Writes the file through a temporary name; write is SaveStream or an entry's writer.
void TLumivexIO::SaveFileThrough(const std::string& fileName, const std::function<void(TLXStream&)>& write) {
  Aborting = true;
  if (!PrepareBitmap()) {
    Fail("no image to save");
    Finish();
    return;
  }
  try {
    TSafeOutput out(fileName);
    ClearAbort();
    write(*out.Stream);
    if (!Aborting && !out.Commit()) Fail("cannot rename the written file to \"" + fileName + "\"");
  } catch (...) {
    Finish();
    throw;
  }
  params_->FileName = fileName;
  Finish();
}

void TLumivexIO::SaveToFileFormat(const std::string& fileName, int fileType) {
  if (RunInBackground([this, fileName, fileType] { SaveToFileFormat(fileName, fileType); })) return;
  SaveFileThrough(fileName, [&](TLXStream& out) {
    params_->FileName = fileName;  // writers may follow the name's extension (".eps")
    SaveStream(out, fileType, false);
  });
}

// --- entry procedures (formats registered by users of the library) ----------------------

// Reads through a registered format's own reader, from the stream when one
// is given, else from the file.
void TLumivexIO::LoadByEntry(TIOFormatEntry* entry, const std::string& fileName, TLXStream* stream) {
  params_->FileName.clear();
  params_->FileType = lxftUnknown;
  params_->ResetInfo();
  // Built-in entries only mark ability: their placeholder reads nothing.
  if (entry == nullptr || entry->ReadProc == nullptr || entry->Internal) {
    Fail(entry == nullptr ? std::string("no reader for this file type")
                          : "reading " + entry->FullName + " files is not supported");
    Finish();
    return;
  }
  TIOReadProc read = entry->ReadProc;
  const int code = entry->FileType;
  if (RunInBackground([this, fileName, stream, code] { LoadByEntry(FindFormatByType(code), fileName, stream); }))
    return;
  Aborting = true;
  if (!PrepareBitmap()) {
    Fail("no image to load into");
    return;
  }
  if (stream != nullptr) {
    ClearAbort();
    params_->FileType = code;
    RunEntryReader(read, *stream);
  } else {
    TLXFileStream file(fileName, fmOpenRead);
    TLXBufferedReadStream in(file, kReadBufferSize);
    ClearAbort();
    params_->FileName = fileName;
    params_->FileType = code;
    RunEntryReader(read, in);
  }
  Finish();
}

// Runs a registered reader on the attached image; an exception counts as a failed read.
void TLumivexIO::RunEntryReader(TIOReadProc read, TLXStream& stream) {
  TProgressRec pr = MakeProgress(true);
  try {
    read(stream, *bitmap_, *params_, false, pr);
  } catch (const std::exception& e) {
    Fail(e.what());
  } catch (...) {
    Fail("unexpected error in the reader");
  }
  if (!Aborting) {
    if (AutoAdjustDPI) AdjustDPI();
    PassDpiToView();
  }
  UpdateHolder();
}

// Writes through a registered format's own writer, which takes lx24RGB or lx1g.
void TLumivexIO::WriteByEntry(TIOFormatEntry* entry, TLXStream& stream) {
  if (bitmap_->PixelFormat() != lx24RGB && bitmap_->PixelFormat() != lx1g) bitmap_->SetPixelFormat(lx24RGB);
  TProgressRec pr = MakeProgress(true);
  params_->FileType = entry->FileType;
  entry->WriteProc(stream, *bitmap_, *params_, pr);
}

void TLumivexIO::SaveByEntry(const std::string& fileName, TIOFormatEntry* entry) {
  const int code = entry->FileType;
  if (RunInBackground([this, fileName, code] {
        if (TIOFormatEntry* e = FindFormatByType(code)) SaveByEntry(fileName, e);
      }))
    return;
  SaveFileThrough(fileName, [&](TLXStream& out) {
    params_->FileName = fileName;
    WriteByEntry(entry, out);
  });
}

// --- files ---------------------------------------------------------------------------------

void TLumivexIO::LoadImageFile(const std::string& fileName) {
  if (bitmap_ == nullptr) return;
  if (fileName.empty()) {
    Fail("no file name");
    Finish();
    return;
  }
  if (LXLowerCase(fileName.substr(0, 7)) == "http://") {
    LoadFromHttp(fileName);
    return;
  }
  const std::string ext = LXLowerCase(LXExtractFileExt(fileName));
  // Formats read from files only that have no registry entry (videos).
  if (const TLXFormatDescriptor* f = LXFindFileReader(ext); f != nullptr && !f->Registered) {
    LoadWithFileReader(*f, fileName, -1, -1, true);
    return;
  }
  TIOFormatEntry* entry = FindFormatByExtension(ext);
  if (entry == nullptr) return;
  if (entry->Internal && IOHasFormatLoader(entry->FileType)) {
    // Damaged data whose signature is gone is not read by the name alone.
    if (const std::string mismatch = ContentMismatch(fileName, entry->FileType); !mismatch.empty()) {
      ClearAbort();
      Fail(mismatch);
      Finish();
      return;
    }
    LoadFromFileFormat(fileName, entry->FileType);
    return;
  }
  LoadByEntry(entry, fileName, nullptr);
}

void TLumivexIO::LoadImageFileAs(const std::string& fileName, int fileType) {
  if (IOHasFormatLoader(fileType)) {
    LoadFromFileFormat(fileName, fileType);
    return;
  }
  LoadByEntry(FindFormatByType(fileType), fileName, nullptr);
}

void TLumivexIO::LoadImageFileByContent(const std::string& fileName) {
  const int type = DetectFileType(fileName, false);
  if (type != lxftUnknown)
    LoadImageFileAs(fileName, type);
  else
    LoadImageFile(fileName);
}

void TLumivexIO::SaveImageFile(const std::string& fileName) {
  if (fileName.empty()) return;
  const std::string ext = LXExtractFileExt(fileName);
  const int code = IOSaveFormatByExtension(ext);
  if (code != lxftUnknown) {
    SaveToFileFormat(fileName, code);
    return;
  }
  // Built-in entries only mark ability: an extension of theirs that the save
  // extensions do not name (".xif", ".pix") is not written.
  TIOFormatEntry* entry = FindFormatByExtension(ext);
  if (entry != nullptr && !entry->Internal && entry->WriteProc != nullptr) {
    SaveByEntry(fileName, entry);
    return;
  }
  Fail(ext.empty() ? std::string("no file extension to choose a format by")
                   : "no writer for the extension \"" + ext + "\"");
}

void TLumivexIO::ReadParamsFrom(TLXStream& stream, int fileType, bool useHeaders) {
  // Readers get a scratch image, so the attached one cannot change.
  TLXBitmap scratch;
  TProgressRec pr = MakeProgress(false);
  const TLXFormatDescriptor* f = LXFindFormat(fileType);
  if (f != nullptr && f->ParamsOnlyRead) {
    THeader h;
    if (!ReadStreamHeader(stream, fileType, useHeaders, h)) {
      Fail("no " + LXFormatName(fileType) + " stream header");
      return;
    }
    TIOCodecCall call{stream, scratch, *params_, pr};
    const int64_t remaining = stream.Remaining();
    call.Size = h.Present ? std::min(h.Length, remaining) : remaining;
    call.ParamsOnly = true;
    IOReadFormat(fileType, call);
  } else if (TIOFormatEntry* e = FindFormatByType(fileType); e != nullptr && e->ReadProc != nullptr) {
    e->ReadProc(stream, scratch, *params_, true, pr);
  }
  DefaultSmallDpi(*params_);
}

void TLumivexIO::ReadFileParamsAs(const std::string& fileName, int fileType) {
  try {
    params_->FileType = fileType;
    params_->ResetInfo();
    Aborting = true;
    AbortReason.clear();
    if (fileType == lxftWMF || fileType == lxftEMF) {
      // A metafile's size is its frame, which the player reads from the file.
      ClearAbort();
      TLXBitmap scratch;
      TProgressRec pr = MakeProgress(false);
      TIOFileReadCall call{fileName, scratch, *params_, pr};
      call.ParamsOnly = true;
      if (const TLXFormatDescriptor* f = LXFindFormat(lxftWMF); f != nullptr && f->ReadFile != nullptr) f->ReadFile(call);
      if (Aborting) params_->FileType = lxftUnknown;
      params_->FileName = fileName;
      Finish();
      return;
    }
    TLXFileStream file(fileName, fmOpenRead);
    TLXBufferedReadStream in(file, kReadBufferSize);
    ClearAbort();
    ReadParamsFrom(in, fileType, false);
    if (Aborting) params_->FileType = lxftUnknown;
  } catch (const std::exception& e) {
    Fail(e.what());
    params_->FileType = lxftUnknown;
  } catch (...) {
    params_->FileType = lxftUnknown;
  }
  params_->FileName = fileName;
  Finish();
}

void TLumivexIO::ReadFileParams(const std::string& fileName) {
  try {
    ReadFileParamsAs(fileName, DetectFileType(fileName, true));
  } catch (...) {
    params_->FileType = lxftUnknown;
  }
}

// --- streams ---------------------------------------------------------------------------------

void TLumivexIO::LoadImageStream(TLXStream& stream) { LoadImageStreamAs(stream, DetectStreamType(stream)); }

void TLumivexIO::LoadImageStreamAs(TLXStream& stream, int fileType) {
  if (IsStreamFormat(LXFindFormat(fileType))) {
    LoadFromStreamFormat(stream, fileType);
    return;
  }
  LoadByEntry(FindFormatByType(fileType), std::string(), &stream);
}

void TLumivexIO::SaveImageStream(TLXStream& stream, int fileType) {
  if (IsStreamFormat(LXFindFormat(fileType))) {
    SaveToStreamFormat(stream, fileType);
    return;
  }
  TIOFormatEntry* e = FindFormatByType(fileType);
  if (e == nullptr || e->Internal || e->WriteProc == nullptr) {
    Fail("writing " + LXFormatName(fileType) + " to a stream is not supported");
    return;
  }
  if (RunInBackground([this, &stream, fileType] { SaveImageStream(stream, fileType); })) return;
  Aborting = true;
  if (!PrepareBitmap()) {
    Fail("no image to save");
    Finish();
    return;
  }
  try {
    ClearAbort();
    WriteByEntry(e, stream);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TLumivexIO::ReadStreamParams(TLXStream& stream) { ReadStreamParamsAs(stream, DetectStreamType(stream)); }

void TLumivexIO::ReadStreamParamsAs(TLXStream& stream, int fileType) {
  try {
    params_->FileType = fileType;
    params_->ResetInfo();
    ClearAbort();
    ReadParamsFrom(stream, fileType, StreamHeaders);
    if (Aborting) params_->FileType = lxftUnknown;
  } catch (const std::exception& e) {
    Fail(e.what());
    params_->FileType = lxftUnknown;
  } catch (...) {
    params_->FileType = lxftUnknown;
  }
  Finish();
}

void TLumivexIO::LoadImageBuffer(const void* buffer, int64_t size, int fileType) {
  TLXMemStream stream(buffer, size);
  if (fileType == lxftUnknown)
    LoadImageStream(stream);
  else
    LoadImageStreamAs(stream, fileType);
  // A background load still reads the block: wait so that the stream outlives it.
  if (BackgroundMode) WaitThreads(false);
}

// --- network -----------------------------------------------------------------------------------

void TLumivexIO::LoadFromHttp(const std::string& url) {
  if (RunInBackground([this, url] { LoadFromHttp(url); })) return;
  TLXMemoryStream body;
  const bool ok = LXHttpGet(url, Proxy, body, [this](int percent) { DoProgress(this, percent); });
  if (!ok) {
    Fail("cannot download \"" + url + "\"");
    Finish();
    return;
  }
  body.SetPosition(0);
  LoadImageStream(body);
}

// --- metafiles and video ------------------------------------------------------------------------
// Metafiles are drawn by our own record player (imaging/platform); video
// frames are decoded by avivideo.

void TLumivexIO::LoadMetafile(const std::string& fileName, int width, int height, bool withAlpha) {
  // Both metafile forms have the same reader, which tells them apart by content.
  const TLXFormatDescriptor* metafile = LXFindFormat(lxftWMF);
  if (metafile == nullptr || metafile->ReadFile == nullptr) {
    Fail("reading metafiles is not supported");
    return;
  }
  LoadWithFileReader(*metafile, fileName, width, height, withAlpha);
}

void TLumivexIO::LoadWithFileReader(const TLXFormatDescriptor& format, const std::string& fileName, int width,
                                    int height, bool withAlpha) {
  const int code = format.Code;
  if (RunInBackground([=, this] {
        if (const TLXFormatDescriptor* f = LXFindFormat(code)) LoadWithFileReader(*f, fileName, width, height, withAlpha);
      }))
    return;
  ClearAbort();
  if (!PrepareBitmap()) {
    Finish();
    return;
  }
  TProgressRec pr = MakeProgress(true);
  TIOFileReadCall call{fileName, *bitmap_, *params_, pr, Background(), width, height, withAlpha};
  try {
    format.ReadFile(call);
  } catch (const std::exception& e) {
    Fail(e.what());
    PassDpiToView();
    Finish();
    throw;
  }
  PassDpiToView();
  if (call.ImageChanged) UpdateHolder();
  Finish();
}

int TLumivexIO::OpenAviFile(const std::string& fileName) {
  ClearAbort();
  CloseAviFile();
  params_->AVI_FrameCount = 0;
  params_->FileName = fileName;
  params_->FileType = lxftUnknown;
  const TLXFormatDescriptor* avi = LXFindFormat(lxftAVI);
  std::string reason;
  if (avi != nullptr && avi->OpenVideo != nullptr) video_ = avi->OpenVideo(fileName, reason);
  if (video_ == nullptr) {
    Fail(reason.empty() ? std::string("cannot open the AVI file") : reason);
    return 0;
  }
  params_->AVI_FrameCount = video_->FrameCount();
  params_->AVI_FrameDelayTime = 0;
  return params_->AVI_FrameCount;
}

void TLumivexIO::LoadAviFrame(uint32_t frameIndex) {
  if (RunInBackground([=, this] { LoadAviFrame(frameIndex); })) return;
  ClearAbort();
  if (!PrepareBitmap()) {
    Finish();
    return;
  }
  // Out-of-range indexes (a negative one counts as too large) change nothing.
  if (video_ == nullptr || frameIndex >= static_cast<uint32_t>(video_->FrameCount())) {
    Finish();
    return;
  }
  const bool got = video_->ReadFrame(frameIndex, *bitmap_, *params_);
  params_->AVI_FrameCount = video_->FrameCount();
  params_->AVI_FrameDelayTime = video_->FrameDelay();
  if (!got) {
    Fail("frame " + std::to_string(frameIndex) + " of the video cannot be decoded");
    Finish();
    return;
  }
  UpdateHolder();
  Finish();
}

void TLumivexIO::CloseAviFile() {
  if (video_ == nullptr) return;
  // A frame read on a background thread still uses the video.
  if (!InBackgroundThread()) WaitThreads(false);
  video_.reset();
}
