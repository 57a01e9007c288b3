// TLumivexIO: the component through which every image is read from or
// written to a file or stream. It works on one image buffer (its own, an
// attached view's, a picture holder's platform bitmap or an external
// buffer), picks the codec by extension or by content, runs it with the
// parameter record Params and a progress record, and reports progress,
// completion and failure (Aborting).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/io/ioformat.h"
#include "imaging/io/iohttp.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/ioworkers.h"
#include "imaging/model/lxprogress.h"
#include "imaging/model/lxtypes.h"

class TLXBitmap;
class TLXImageHost;
class TLXMask;
class TLXPlatformBitmap;
class TLXPictureHolder;
class TLXStream;

// (sender)
using TLXIONotifyEvent = std::function<void(void* sender)>;

class TLumivexIO {
 public:
  TLumivexIO();
  // Waits for the background threads, closes an open video, detaches from
  // the view and frees what the component owns.
  virtual ~TLumivexIO();
  TLumivexIO(const TLumivexIO&) = delete;
  TLumivexIO& operator=(const TLumivexIO&) = delete;

  // --- attachment -----------------------------------------------------------------
  TLXImageHost* AttachedLumivex() const { return view_; }
  // Works on the view's image buffer (or, when the view only has a platform
  // bitmap, on an own buffer using it in place) and follows it through the
  // view's change listeners. nullptr: a new own buffer. The view is any image
  // host (lxlisteners.h); the library's image views are.
  void SetAttachedLumivex(TLXImageHost* view);
  TLXPictureHolder* AttachedTImage() const { return holder_; }
  // Works on the holder's picture bitmap in place. nullptr frees the buffer's pixels.
  void SetAttachedTImage(TLXPictureHolder* holder);
  // The attached picture holder is going away.
  void HolderDestroyed(TLXPictureHolder* holder);
  // The external buffer worked on, when one is attached.
  TLXBitmap* AttachedBitmap() const { return external_ ? bitmap_ : nullptr; }
  // Works on a caller's buffer (not owned). nullptr returns to an own buffer,
  // unless a view or picture holder is attached (then nothing happens).
  void SetAttachedBitmap(TLXBitmap* bitmap);
  // The image buffer worked on (nullptr when there is none).
  TLXBitmap* Bitmap() const { return bitmap_; }

  // --- state and settings -------------------------------------------------------------
  TIOParamsVals& Params() { return *params_; }
  // Failure of the last operation: set by codecs, by the dispatch, and by a
  // progress handler to cancel. Cleared at the start of every load and save
  // that gets as far as opening its file; nothing else clears it.
  TLXAbortFlag Aborting{false};
  // Why the last failed operation failed ("truncated at row 512"); cleared
  // with Aborting. Empty when the failure gave no reason.
  std::string AbortReason;
  // Clears Aborting and its reason.
  void ClearAbort();

  TLXProgressHandler OnProgress;  // (sender, percent)
  TLXIONotifyEvent OnFinishWork;  // (sender)

  // After a successful read, scale the image so that its pixels are square.
  bool AutoAdjustDPI = false;
  // Scale through lx24RGB with filtering instead of plain stretching.
  bool FilteredAdjustDPI = false;
  // Readers keep the file's own pixel format (stored in the parameters).
  bool NativePixelFormat() const { return params_->IsNativePixelFormat; }
  void SetNativePixelFormat(bool v) { params_->IsNativePixelFormat = v; }
  // Stream readers and writers of TIFF, JPEG and PCX expect or write the
  // library's 12-byte stream header.
  bool StreamHeaders = false;
  // Loads and saves run on a thread of their own (only when the component
  // does not own its image buffer) and return at once.
  bool BackgroundMode = false;

  // Fill color under metafiles: the attached view's background when a view is
  // attached, else the component's own (black by default).
  TColor Background() const;
  void SetBackground(TColor color);

  // Settings of the library's dialogs and acquisition components.
  int MsgLanguage = 0;
  int PreviewsParams = 0;
  std::string PreviewFont;
  TLXIONotifyEvent OnIOPreview;
  int DialogsMeasureUnit = 0;
  TLXIONotifyEvent OnAcquireBitmap;
  bool SimplifiedParamsDialogs = true;
  TLXIONotifyEvent OnDoPreviews;
  // Proxy for "http://" names (empty: none).
  TLXHttpProxy Proxy;

  // --- files ------------------------------------------------------------------------------
  // The format is chosen by the extension ("http://" names are downloaded).
  void LoadImageFile(const std::string& fileName);
  // The format is given: the library's own readers, others through the registry entry.
  void LoadImageFileAs(const std::string& fileName, int fileType);
  // By content (extension checked), else by extension.
  void LoadImageFileByContent(const std::string& fileName);
  // The format is chosen by the extension from a fixed list, then the registry.
  // The file is written under a temporary name beside the target and renamed
  // over it only when the writer finished without Aborting.
  void SaveImageFile(const std::string& fileName);
  // Fills Params from the file without touching the image; FileType 0 on failure.
  void ReadFileParams(const std::string& fileName);
  void ReadFileParamsAs(const std::string& fileName, int fileType);

  // --- streams ---------------------------------------------------------------------------
  // In background mode the stream must outlive the call (see WaitThreads).
  void LoadImageStream(TLXStream& stream);
  void LoadImageStreamAs(TLXStream& stream, int fileType);
  void SaveImageStream(TLXStream& stream, int fileType);
  void ReadStreamParams(TLXStream& stream);
  void ReadStreamParamsAs(TLXStream& stream, int fileType);
  // A read-only view of the block, loaded by content (fileType 0) or as the type.
  void LoadImageBuffer(const void* buffer, int64_t size, int fileType);

  // --- the per-format routines -------------------------------------------------------
  // File loaders return the stream loader's result (1 read, 0 failed), or -1
  // when the call went to a background thread.
  int LoadFromFileFormat(const std::string& fileName, int fileType);
  int LoadFromStreamFormat(TLXStream& stream, int fileType);
  void SaveToFileFormat(const std::string& fileName, int fileType);
  void SaveToStreamFormat(TLXStream& stream, int fileType);

  // --- metafiles and video -----------------------------------------------------------
  // Reads a WMF or EMF file (size from the file when width or height is negative).
  void LoadMetafile(const std::string& fileName, int width, int height, bool withAlpha);
  // Number of frames, 0 on failure.
  int OpenAviFile(const std::string& fileName);
  void LoadAviFrame(uint32_t frameIndex);
  void CloseAviFile();

  // --- background threads ------------------------------------------------------------
  // Blocks until every background I/O thread of the component has ended;
  // with abort set, sets Aborting on every pass.
  void WaitThreads(bool abort);

 protected:
  // The progress dispatcher put in every progress record.
  virtual void DoProgress(void* sender, int percent);

 private:
  std::unique_ptr<TIOParamsVals> params_;
  TLXBitmap* bitmap_ = nullptr;
  bool ownsBitmap_ = false;
  bool external_ = false;
  TLXPlatformBitmap* platformBitmap_ = nullptr;
  TLXImageHost* view_ = nullptr;
  int viewListener_ = -1;
  TLXPictureHolder* holder_ = nullptr;
  TColor background_ = clBlack;
  std::unique_ptr<TLXVideoFile> video_;  // the open video, or none

  TIOWorkers workers_;

  // Sets Aborting with a reason (the first reason given stays).
  void Fail(const std::string& reason);

  // Attachment steps.
  void FreeOwnBitmap();
  void NewOwnBitmap();
  void DetachView();
  void TakeViewImage();
  void ViewChanged(TLXImageHost* view, bool detach);

  // Steps shared by loads and saves.
  bool PrepareBitmap();
  TProgressRec MakeProgress(bool withHandler);
  void Finish();
  void UpdateHolder();
  void PassDpiToView();
  void AdjustDPI();
  void TakeMask(std::unique_ptr<TLXMask> mask);

  // Background mode: true when the call was handed to a new thread.
  bool RunInBackground(std::function<void()> call);
  bool InBackgroundThread();

  int LoadStream(TLXStream& stream, int fileType, bool useHeaders);
  void SaveStream(TLXStream& stream, int fileType, bool useHeaders);
  void SaveFileThrough(const std::string& fileName, const std::function<void(TLXStream&)>& write);
  // Reads a format of files only through its descriptor's file reader.
  void LoadWithFileReader(const TLXFormatDescriptor& format, const std::string& fileName, int width, int height,
                          bool withAlpha);
  void LoadByEntry(TIOFormatEntry* entry, const std::string& fileName, TLXStream* stream);
  void RunEntryReader(TIOReadProc read, TLXStream& stream);
  void WriteByEntry(TIOFormatEntry* entry, TLXStream& stream);
  void SaveByEntry(const std::string& fileName, TIOFormatEntry* entry);
  void ReadParamsFrom(TLXStream& stream, int fileType, bool useHeaders);
  void LoadFromHttp(const std::string& url);
};

// The library reads this code itself (a codec, or a reader of files); the
// other codes go through their registry entry.
bool IOHasFormatLoader(int fileType);
// The format SaveImageFile writes for an extension (".jpg"), 0 when no
// format's save extensions name it.
int IOSaveFormatByExtension(const std::string& extension);
// SaveImageFile can write files with this extension (".jpg").
bool IOCanWriteExtension(const std::string& extension);

// Library stream header magics.
constexpr int IOStreamHeaderSize = 12;
