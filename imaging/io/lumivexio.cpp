#include "imaging/io/lumivexio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/io/iocodecs.h"
#include "imaging/io/iodetect.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxplatformbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreamguard.h"
#include "imaging/model/lxstreams.h"
#include "imaging/model/numerics.h"
#include "imaging/processing/resample.h"
#include "imaging/view/lxpictureholder.h"
#include "imaging/view/lxview.h"

namespace {

constexpr int kReadBufferSize = 65536;

// --- the 12-byte stream header ---------------------------------------------------------

// Which magic a format's stream header carries ("" when the format has none).
const char* HeaderMagic(int fileType) {
  switch (fileType) {
    case lxftTIFF: return "TIFF";
    case lxftJPEG: return "JFIF";
    case lxftPCX: return "PCX2";
    default: return "";
  }
}

struct THeader {
  bool Present = false;
  int64_t DataStart = 0;  // position after the header
  int64_t Length = 0;     // bytes of image data the header announces
};

// Looks for the header of a format at the position. TIFF and PCX headers are
// required when asked for; a JPEG header is always looked for and the stream
// is rewound when there is none. False: a required header is missing.
bool ReadStreamHeader(TLXStream& stream, int fileType, bool useHeaders, THeader& h) {
  const bool required = useHeaders && (fileType == lxftTIFF || fileType == lxftPCX);
  if (!required && fileType != lxftJPEG) return true;
  const int64_t start = stream.Position();
  uint8_t b[IOStreamHeaderSize] = {};
  const bool full = LXReadUpTo(stream, b, IOStreamHeaderSize) == IOStreamHeaderSize;
  bool ok = false;
  if (full) {
    if (fileType == lxftTIFF) ok = std::memcmp(b, "TIFF\0", 5) == 0;
    if (fileType == lxftJPEG) ok = std::memcmp(b, "JFIF\0", 5) == 0;
    if (fileType == lxftPCX) ok = std::memcmp(b, "PCX2", 4) == 0 || std::memcmp(b, "PCX\0", 4) == 0;
  }
  if (ok) {
    h.Present = true;
    h.DataStart = stream.Position();
    h.Length = static_cast<int32_t>(LXGetDWordLE(b + 8));
    if (h.Length < 0) h.Length = 0;
    return true;
  }
  if (fileType == lxftJPEG) {
    stream.SetPosition(start);
    return true;
  }
  return false;
}

void WriteStreamHeader(TLXStream& stream, const char* magic, int64_t length) {
  uint8_t b[IOStreamHeaderSize] = {};
  std::memcpy(b, magic, 4);
  const uint32_t n = static_cast<uint32_t>(length);
  b[8] = uint8_t(n);
  b[9] = uint8_t(n >> 8);
  b[10] = uint8_t(n >> 16);
  b[11] = uint8_t(n >> 24);
  stream.WriteBuffer(b, IOStreamHeaderSize);
}

// --- output written under a temporary name --------------------------------------------

// A new file beside the target, renamed over it by Commit; removed otherwise,
// so a failed write leaves neither a partial file nor a damaged target.
class TSafeOutput {
 public:
  explicit TSafeOutput(const std::string& target) : target_(target) {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    thread_local std::mt19937 gen{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08X", static_cast<unsigned>(gen()));
      std::string name = dir + "." + base + "-" + suffix + ".tmp";
      int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        temp_ = name;
        Stream = std::make_unique<TLXFileStream>(fd, name);
        return;
      }
      if (errno != EEXIST) break;
    }
    throw EFCreateError("Cannot create file \"" + target + "\". " + std::strerror(errno));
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
    temp_.clear();
    return ok;
  }
  void Discard() {
    Stream.reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  std::unique_ptr<TLXFileStream> Stream;

 private:
  std::string target_;
  std::string temp_;
};

// The extensions SaveImageFile writes, each with its format.
struct TSaveExt {
  const char* ext;
  int code;
};
const TSaveExt kSaveExtensions[] = {
    {".jpg", lxftJPEG},  {".jpeg", lxftJPEG}, {".jpe", lxftJPEG}, {".jif", lxftJPEG},  {".jp2", lxftJP2},
    {".j2k", lxftJ2K},   {".jpc", lxftJ2K},   {".j2c", lxftJ2K},  {".pcx", lxftPCX},   {".dcx", lxftDCX},
    {".gif", lxftGIF},   {".tif", lxftTIFF},  {".tiff", lxftTIFF}, {".fax", lxftTIFF}, {".g3f", lxftTIFF},
    {".g3n", lxftTIFF},  {".png", lxftPNG},   {".bmp", lxftBMP},  {".dib", lxftBMP},   {".rle", lxftBMP},
    {".tga", lxftTGA},   {".targa", lxftTGA}, {".vda", lxftTGA},  {".icb", lxftTGA},   {".vst", lxftTGA},
    {".win", lxftTGA},   {".pxm", lxftPXM},   {".pbm", lxftPXM},  {".pgm", lxftPXM},   {".ppm", lxftPXM},
    {".ico", lxftICO},   {".wbmp", lxftWBMP}, {".ps", lxftPS},    {".eps", lxftPS},    {".pdf", lxftPDF},
};

bool IsStreamLoadCode(int c) { return (c >= 1 && c <= 8) || (c >= 11 && c <= 14) || c == 19 || c == 20; }
bool IsStreamSaveCode(int c) { return (c >= 1 && c <= 8) || (c >= 11 && c <= 14) || (c >= 16 && c <= 19); }
bool IsParamsReadCode(int c) {
  return (c >= 1 && c <= 8) || c == 11 || c == 12 || c == 13 || c == 14 || c == 16 || c == 19 ||
         c == 20;
}

}  // namespace

bool IOHasFormatLoader(int c) { return (c >= 1 && c <= 14) || c == 16 || c == 19 || c == 20 || c == 21; }

int IOSaveFormatByExtension(const std::string& extension) {
  const std::string ext = LXLowerCase(extension);
  for (const TSaveExt& e : kSaveExtensions)
    if (ext == e.ext) return e.code;
  return lxftUnknown;
}

// --- creation and attachment -----------------------------------------------------------

TLumivexIO::TLumivexIO() {
  IOFileTypeDescHook = &FormatDescription;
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

void TLumivexIO::SetAttachedLumivex(TLXView* view) {
  DetachView();
  if (view == nullptr) {
    NewOwnBitmap();
    return;
  }
  view_ = view;
  TakeViewImage();
  holder_ = nullptr;
  viewListener_ = view_->AddChangeListener([this](TLXView* v, bool detach) { ViewChanged(v, detach); });
}

void TLumivexIO::ViewChanged(TLXView* view, bool detach) {
  if (view != view_) return;
  if (detach) {
    // The view and its buffer go away: keep working on an own buffer.
    view_ = nullptr;
    viewListener_ = -1;
    NewOwnBitmap();
    return;
  }
  TakeViewImage();
  params_->SetDpiX(view_->DpiX());
  params_->SetDpiY(view_->DpiY());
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

bool TLumivexIO::InBackgroundThread() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(threadLock_);
  for (const TWorker& w : workers_)
    if (w.Id == me && !w.Done) return true;
  return false;
}

void TLumivexIO::ReapWorkers() {
  // Joins the threads that have ended; the caller holds the lock.
  const std::thread::id me = std::this_thread::get_id();
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->Done && it->Id != me) {
      if (it->Thread.joinable()) it->Thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool TLumivexIO::RunInBackground(std::function<void()> call) {
  // Only a component working on someone else's image goes to the background.
  const bool attached = view_ != nullptr || holder_ != nullptr || external_;
  if (!BackgroundMode || !attached || InBackgroundThread()) return false;
  std::lock_guard<std::mutex> lock(threadLock_);
  ReapWorkers();
  workers_.emplace_back();
  TWorker* worker = &workers_.back();
  // The thread waits for the lock until it is listed, so every call it makes
  // sees itself in the list.
  worker->Thread = std::thread([this, worker, call = std::move(call)] {
    { std::lock_guard<std::mutex> wait(threadLock_); }
    try {
      call();
    } catch (...) {
      std::fputs("Exception in TLXIOThread.Execute\n", stderr);
      Aborting = true;
    }
    std::lock_guard<std::mutex> done(threadLock_);
    worker->Done = true;
  });
  worker->Id = worker->Thread.get_id();
  return true;
}

void TLumivexIO::WaitThreads(bool abort) {
  for (;;) {
    if (abort) Aborting = true;
    {
      std::lock_guard<std::mutex> lock(threadLock_);
      ReapWorkers();
      const std::thread::id me = std::this_thread::get_id();
      bool running = false;
      for (const TWorker& w : workers_)
        if (w.Id != me) running = true;
      if (!running) return;
    }
    std::this_thread::yield();
  }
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
  Aborting = false;
  if (!PrepareBitmap()) {
    Finish();
    return 0;
  }
  try {
    params_->ResetInfo();
    THeader h;
    if (!ReadStreamHeader(stream, fileType, useHeaders, h)) {
      Aborting = true;
      Finish();
      return 0;
    }
    TProgressRec pr = MakeProgress(true);
    bitmap_->RemoveAlphaChannel();
    TIOCodecCall call{stream, *bitmap_, *params_, pr};
    const int64_t remaining = stream.Remaining();
    call.Size = h.Present ? std::min(h.Length, remaining) : remaining;
    IOReadFormat(fileType, call);
    if (params_->DpiX() < 2) params_->SetDpiX(LXDefaultDpi);
    if (params_->DpiY() < 2) params_->SetDpiY(LXDefaultDpi);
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
  if (fileType == lxftWMF || fileType == lxftEMF) {
    LoadMetafile(fileName, -1, -1, true);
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
  const char* magic = HeaderMagic(fileType);
  const bool header = useHeaders && *magic != 0;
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
    Finish();
    return;
  }
  Aborting = false;
  try {
    SaveStream(stream, fileType, StreamHeaders);
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TLumivexIO::SaveToFileFormat(const std::string& fileName, int fileType) {
  if (RunInBackground([this, fileName, fileType] { SaveToFileFormat(fileName, fileType); })) return;
  Aborting = true;
  if (!PrepareBitmap()) {
    Finish();
    return;
  }
  try {
    TSafeOutput out(fileName);
    Aborting = false;
    SaveStream(*out.Stream, fileType, false);
    if (!Aborting && !out.Commit()) Aborting = true;
  } catch (...) {
    Finish();
    throw;
  }
  params_->FileName = fileName;
  Finish();
}

// --- entry procedures (formats registered by users of the library) ----------------------

void TLumivexIO::LoadByEntry(const std::string& fileName, TIOFormatEntry* entry) {
  params_->FileName.clear();
  params_->FileType = lxftUnknown;
  params_->ResetInfo();
  // Built-in entries only mark ability: their placeholder reads nothing.
  if (entry == nullptr || entry->ReadProc == nullptr || entry->Internal) {
    Aborting = true;
    Finish();
    return;
  }
  TIOReadProc read = entry->ReadProc;
  const int code = entry->FileType;
  if (RunInBackground([this, fileName, code] { LoadByEntry(fileName, FindFormatByType(code)); })) return;
  Aborting = true;
  if (!PrepareBitmap()) return;
  {
    TLXFileStream file(fileName, fmOpenRead);
    TLXBufferedReadStream in(file, kReadBufferSize);
    Aborting = false;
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
  } catch (...) {
    Aborting = true;
  }
  if (!Aborting) {
    if (AutoAdjustDPI) AdjustDPI();
    PassDpiToView();
  }
  UpdateHolder();
}

void TLumivexIO::LoadStreamByEntry(TLXStream& stream, TIOFormatEntry* entry) {
  params_->FileName.clear();
  params_->FileType = lxftUnknown;
  params_->ResetInfo();
  // Built-in entries only mark ability: their placeholder reads nothing.
  if (entry == nullptr || entry->ReadProc == nullptr || entry->Internal) {
    Aborting = true;
    Finish();
    return;
  }
  TIOReadProc read = entry->ReadProc;
  const int code = entry->FileType;
  if (RunInBackground([this, &stream, code] { LoadStreamByEntry(stream, FindFormatByType(code)); })) return;
  Aborting = true;
  if (!PrepareBitmap()) return;
  Aborting = false;
  params_->FileType = code;
  RunEntryReader(read, stream);
  Finish();
}

void TLumivexIO::SaveByEntry(const std::string& fileName, TIOFormatEntry* entry) {
  const int code = entry->FileType;
  if (RunInBackground([this, fileName, code] {
        if (TIOFormatEntry* e = FindFormatByType(code)) SaveByEntry(fileName, e);
      }))
    return;
  TIOWriteProc write = entry->WriteProc;
  Aborting = true;
  if (!PrepareBitmap()) {
    Finish();
    return;
  }
  try {
    if (bitmap_->PixelFormat() != lx24RGB && bitmap_->PixelFormat() != lx1g) bitmap_->SetPixelFormat(lx24RGB);
    TSafeOutput out(fileName);
    Aborting = false;
    TProgressRec pr = MakeProgress(true);
    params_->FileName = fileName;
    params_->FileType = code;
    write(*out.Stream, *bitmap_, *params_, pr);
    if (!Aborting && !out.Commit()) Aborting = true;
  } catch (...) {
    Finish();
    throw;
  }
  params_->FileName = fileName;
  Finish();
}

// --- files ---------------------------------------------------------------------------------

void TLumivexIO::LoadImageFile(const std::string& fileName) {
  if (bitmap_ == nullptr) return;
  if (fileName.empty()) {
    Aborting = true;
    Finish();
    return;
  }
  if (LXLowerCase(fileName.substr(0, 7)) == "http://") {
    LoadFromHttp(fileName);
    return;
  }
  const std::string ext = LXLowerCase(LXExtractFileExt(fileName));
  if (ext == ".avi") {
    const bool opened = OpenAviFile(fileName) > 0;
    if (opened) LoadAviFrame(static_cast<uint32_t>(params_->ImageIndex()));
    CloseAviFile();
    if (!opened) Aborting = true;
    params_->FileName = fileName;
    params_->FileType = lxftAVI;
    return;
  }
  TIOFormatEntry* entry = FindFormatByExtension(ext);
  if (entry == nullptr) return;
  if (entry->Internal && IOHasFormatLoader(entry->FileType)) {
    LoadFromFileFormat(fileName, entry->FileType);
    return;
  }
  LoadByEntry(fileName, entry);
}

void TLumivexIO::LoadImageFileAs(const std::string& fileName, int fileType) {
  if (IOHasFormatLoader(fileType)) {
    LoadFromFileFormat(fileName, fileType);
    return;
  }
  LoadByEntry(fileName, FindFormatByType(fileType));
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
  // Built-in entries only mark ability: an extension of theirs that the list
  // above does not name (".xif", ".pix") is not written.
  TIOFormatEntry* entry = FindFormatByExtension(ext);
  if (entry != nullptr && !entry->Internal && entry->WriteProc != nullptr) {
    SaveByEntry(fileName, entry);
    return;
  }
  Aborting = true;
}

void TLumivexIO::ReadParamsFrom(TLXStream& stream, int fileType, bool useHeaders) {
  // Readers get a scratch image, so the attached one cannot change.
  TLXBitmap scratch;
  TProgressRec pr = MakeProgress(false);
  if (IsParamsReadCode(fileType)) {
    THeader h;
    if (!ReadStreamHeader(stream, fileType, useHeaders, h)) {
      Aborting = true;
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
}

void TLumivexIO::ReadFileParamsAs(const std::string& fileName, int fileType) {
  try {
    params_->FileType = fileType;
    params_->ResetInfo();
    Aborting = true;
    TLXFileStream file(fileName, fmOpenRead);
    TLXBufferedReadStream in(file, kReadBufferSize);
    Aborting = false;
    ReadParamsFrom(in, fileType, false);
    if (Aborting) params_->FileType = lxftUnknown;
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
  if (IsStreamLoadCode(fileType) || fileType == lxftWBMP || fileType == lxftRawPixels) {
    LoadFromStreamFormat(stream, fileType);
    return;
  }
  LoadStreamByEntry(stream, FindFormatByType(fileType));
}

void TLumivexIO::SaveImageStream(TLXStream& stream, int fileType) {
  if (IsStreamSaveCode(fileType)) {
    SaveToStreamFormat(stream, fileType);
    return;
  }
  TIOFormatEntry* e = FindFormatByType(fileType);
  if (e == nullptr || e->Internal || e->WriteProc == nullptr) {
    Aborting = true;
    return;
  }
  if (RunInBackground([this, &stream, fileType] { SaveImageStream(stream, fileType); })) return;
  Aborting = true;
  if (!PrepareBitmap()) {
    Finish();
    return;
  }
  try {
    if (bitmap_->PixelFormat() != lx24RGB && bitmap_->PixelFormat() != lx1g) bitmap_->SetPixelFormat(lx24RGB);
    Aborting = false;
    TProgressRec pr = MakeProgress(true);
    params_->FileType = fileType;
    e->WriteProc(stream, *bitmap_, *params_, pr);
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
    Aborting = false;
    ReadParamsFrom(stream, fileType, StreamHeaders);
    if (Aborting) params_->FileType = lxftUnknown;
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
    Aborting = true;
    Finish();
    return;
  }
  body.SetPosition(0);
  LoadImageStream(body);
}

// --- metafiles and video ------------------------------------------------------------------------
// The metafile player and the video decoder are not part of the library yet:
// a metafile load reports failure, a video opens with no frames.

void TLumivexIO::LoadMetafile(const std::string& fileName, int width, int height, bool withAlpha) {
  (void)withAlpha;
  if (RunInBackground([=, this] { LoadMetafile(fileName, width, height, withAlpha); })) return;
  Aborting = false;
  if (width == 0 || height == 0) {
    Finish();
    return;
  }
  if (!PrepareBitmap()) {
    Finish();
    return;
  }
  Aborting = true;
  Finish();
}

int TLumivexIO::OpenAviFile(const std::string& fileName) {
  (void)fileName;
  return 0;
}

void TLumivexIO::LoadAviFrame(uint32_t frameIndex) {
  (void)frameIndex;
  Aborting = true;
}

void TLumivexIO::CloseAviFile() {}
