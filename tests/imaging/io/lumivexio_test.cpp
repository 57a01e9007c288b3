// The I/O component: dispatch by extension and content, Aborting, finish
// events, parameter reads, stream headers, attachment, square-pixel
// adjustment, safe output files and background mode.
#include "imaging/io/lumivexio.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codecs/bmp/bmpcodec.h"
#include "imaging/io/iocodecs.h"
#include "imaging/io/iodetect.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/model/lxlisteners.h"
#include "imaging/model/lxmask.h"
#include "imaging/model/lxplatformbitmap.h"
#include "imaging/model/lxstream.h"
#include "imaging/model/lxstreams.h"
#include "imaging/view/lxview.h"
#include "tests/imaging/io/iotest_support.h"
#include "tests/support/peer.h"

namespace {

// Counts the progress and finish events of a component.
struct TEvents {
  std::vector<int> percents;
  int finishes = 0;
  void Attach(TLumivexIO& io) {
    io.OnProgress = [this](void*, int p) { percents.push_back(p); };
    io.OnFinishWork = [this](void*) { ++finishes; };
  }
};

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

}  // namespace

TEST(LumivexIO, SavesAndLoadsByCaseInsensitiveExtension) {
  TPeerTempDir dir;
  TLXBitmap source;
  FillPattern(source, 5, 3, 1);
  TLumivexIO out;
  out.SetAttachedBitmap(&source);
  TEvents saveEvents;
  saveEvents.Attach(out);
  const std::string name = dir.File("photo.BMP");
  out.SaveImageFile(name);
  EXPECT_FALSE(out.Aborting);
  EXPECT_EQ(out.Params().FileName, name);
  EXPECT_EQ(saveEvents.finishes, 1);
  ASSERT_FALSE(saveEvents.percents.empty());
  EXPECT_EQ(saveEvents.percents.back(), 100);
  EXPECT_EQ(DirEntries(dir.Path()), std::vector<std::string>{"photo.BMP"});  // no temporary left

  TLumivexIO in;
  TEvents loadEvents;
  loadEvents.Attach(in);
  in.Aborting = true;  // a load that opens its file clears it
  in.LoadImageFile(name);
  EXPECT_FALSE(in.Aborting);
  EXPECT_EQ(in.Params().FileType, lxftBMP);
  EXPECT_EQ(in.Params().FileName, name);
  EXPECT_TRUE(SamePixels(*in.Bitmap(), source));
  EXPECT_EQ(loadEvents.finishes, 1);
  EXPECT_EQ(loadEvents.percents.back(), 100);

  // Content decides in LoadImageFileByContent, the extension in LoadImageFile.
  const std::string disguised = dir.File("really-a-bmp.png");
  ASSERT_TRUE(WriteFileBytes(disguised, ReadFileBytes(name)));
  TLumivexIO byContent;
  byContent.LoadImageFileByContent(disguised);
  EXPECT_FALSE(byContent.Aborting);
  EXPECT_EQ(byContent.Params().FileType, lxftBMP);
  EXPECT_TRUE(SamePixels(*byContent.Bitmap(), source));
  TLumivexIO byName;
  byName.LoadImageFile(disguised);
  EXPECT_TRUE(byName.Aborting);  // the PNG codec reads nothing here
  EXPECT_EQ(byName.Bitmap()->Width(), 0);
}

TEST(LumivexIO, FailuresSetAbortingAsEachPathSays) {
  TPeerTempDir dir;
  const std::string bmp = dir.File("a.bmp");
  {
    TLXBitmap img;
    FillPattern(img, 4, 4, 2);
    TLumivexIO w;
    w.SetAttachedBitmap(&img);
    w.SaveImageFile(bmp);
    ASSERT_FALSE(w.Aborting);
  }
  TLXBitmap image;
  FillPattern(image, 3, 2, 7);
  TLXBitmap before;
  before.Assign(&image);
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  TEvents ev;
  ev.Attach(io);

  // Unknown extension: nothing happens, Aborting keeps its value either way.
  for (bool preset : {false, true}) {
    io.Aborting = preset;
    io.LoadImageFile(dir.File("x.xyz"));
    EXPECT_EQ(io.Aborting, preset);
  }
  EXPECT_EQ(ev.finishes, 0);

  io.Aborting = false;
  io.LoadImageFile("");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(ev.finishes, 1);

  // PostScript and PDF are written, never read.
  for (const char* name : {"x.ps", "x.PDF", "x.eps"}) {
    io.Aborting = false;
    io.LoadImageFile(dir.File(name));
    EXPECT_TRUE(io.Aborting) << name;
  }
  EXPECT_FALSE(IsReadableFile("x.ps"));

  // A video: no decoder yet, so the open fails; the type is still recorded.
  io.Aborting = false;
  io.LoadImageFile(dir.File("clip.AVI"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, lxftAVI);
  EXPECT_EQ(io.Params().FileName, dir.File("clip.AVI"));

  // A file that cannot be opened raises the file error.
  EXPECT_THROW(io.LoadImageFile(dir.File("missing.bmp")), EStreamError);

  // Bad data: Aborting, and the caller can go on.
  const std::string bad = dir.File("bad.bmp");
  ASSERT_TRUE(WriteFileBytes(bad, ReadFileBytes(bmp).substr(0, 30)));
  io.Aborting = false;
  io.LoadImageFile(bad);
  EXPECT_TRUE(io.Aborting);

  // Nothing above changed the pixels (the bad file failed before any row).
  EXPECT_TRUE(SamePixels(image, before));
}

TEST(LumivexIO, FailedSavesWriteNothingAndKeepExistingFiles) {
  TPeerTempDir dir;
  TLXBitmap image;
  FillPattern(image, 4, 4, 3);
  TLumivexIO io;
  io.SetAttachedBitmap(&image);

  const std::string existing = dir.File("keep.cur");
  ASSERT_TRUE(WriteFileBytes(existing, "previous content"));
  struct Case {
    const char* name;
    bool aborting;
  };
  // Read-only formats, extensions the save list does not name, unknown extensions.
  const Case cases[] = {{"keep.cur", true}, {"x.wmf", true}, {"x.emf", true}, {"x.avi", true},
                        {"x.xif", true},    {"x.pix", true}, {"x.xyz", true}};
  for (const Case& c : cases) {
    io.Aborting = false;
    io.SaveImageFile(dir.File(c.name));
    EXPECT_EQ(io.Aborting, c.aborting) << c.name;
  }
  EXPECT_EQ(ReadFileBytes(existing), "previous content");
  EXPECT_EQ(DirEntries(dir.Path()), std::vector<std::string>{"keep.cur"});

  // An empty name writes nothing and leaves Aborting alone.
  io.Aborting = false;
  io.SaveImageFile("");
  EXPECT_FALSE(io.Aborting);

  // A writer that fails half-way leaves no partial file, and the old one stays.
  const std::string target = dir.File("target.bmp");
  ASSERT_TRUE(WriteFileBytes(target, "old"));
  io.OnProgress = [&io](void*, int percent) {
    if (percent > 0 && percent < 100) io.Aborting = true;  // cancel during the rows
  };
  io.SaveImageFile(target);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(ReadFileBytes(target), "old");
  EXPECT_EQ(DirEntries(dir.Path()).size(), 2u);

  // No folder to write into: the create error reaches the caller.
  io.OnProgress = nullptr;
  EXPECT_THROW(io.SaveImageFile(dir.File("no/such/dir/x.bmp")), EStreamError);
}

TEST(LumivexIO, ParameterReadsLeaveTheImageAlone) {
  TPeerTempDir dir;
  const std::string file = dir.File("seven.bmp");
  {
    TLXBitmap img;
    FillPattern(img, 7, 5, 4);
    TLumivexIO w;
    w.SetAttachedBitmap(&img);
    w.Params().SetDpiX(150);
    w.Params().SetDpiY(72);
    w.SaveImageFile(file);
    ASSERT_FALSE(w.Aborting);
  }
  TLXBitmap image;
  FillPattern(image, 4, 4, 9);
  TLXBitmap before;
  before.Assign(&image);
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.Params().PNG_Compression = 9;  // a writing option survives
  io.ReadFileParams(file);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, lxftBMP);
  EXPECT_EQ(io.Params().FileName, file);
  EXPECT_EQ(io.Params().Width, 7);
  EXPECT_EQ(io.Params().Height, 5);
  EXPECT_EQ(io.Params().DpiX(), 150);
  EXPECT_EQ(io.Params().DpiY(), 72);
  EXPECT_EQ(io.Params().BitsPerSample, 8);
  EXPECT_EQ(io.Params().SamplesPerPixel, 3);
  EXPECT_EQ(io.Params().PNG_Compression, 9);
  EXPECT_TRUE(SamePixels(image, before));

  // Missing file, content the extension does not name, a format without codec.
  const std::string misnamed = dir.File("seven.png");
  ASSERT_TRUE(WriteFileBytes(misnamed, ReadFileBytes(file)));
  for (const std::string& name : {dir.File("none.bmp"), misnamed}) {
    io.Params().FileType = lxftBMP;
    EXPECT_NO_THROW(io.ReadFileParams(name));
    EXPECT_EQ(io.Params().FileType, lxftUnknown) << name;
  }
  io.ReadFileParamsAs(file, lxftJPEG);
  EXPECT_EQ(io.Params().FileType, lxftUnknown);
  // A metafile's parameters are its frame: a bitmap is no metafile, a
  // metafile states its size.
  io.ReadFileParamsAs(file, lxftWMF);
  EXPECT_EQ(io.Params().FileType, lxftUnknown);
  io.ReadFileParamsAs(std::string(KORVEL_TEST_DATA) + "/metafile/shapes-inkscape.wmf", lxftWMF);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, lxftWMF);
  EXPECT_GT(io.Params().Width, 0);
  EXPECT_GT(io.Params().Height, 0);

  // The stream form detects by content.
  TLXMemoryStream mem;
  mem.LoadFromFile(file);
  mem.SetPosition(0);
  io.ReadStreamParams(mem);
  EXPECT_EQ(io.Params().FileType, lxftBMP);
  EXPECT_EQ(io.Params().Width, 7);
  EXPECT_TRUE(SamePixels(image, before));
}

TEST(LumivexIO, LoadsFromMemoryBlocksByContentOrType) {
  TLXBitmap source;
  FillPattern(source, 6, 2, 5);
  const std::string bytes = EncodeBmp(source);
  for (int type : {lxftUnknown, lxftBMP}) {
    TLumivexIO io;
    io.LoadImageBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), type);
    EXPECT_FALSE(io.Aborting) << type;
    EXPECT_TRUE(SamePixels(*io.Bitmap(), source)) << type;
    EXPECT_EQ(io.Params().FileName, "");
  }
  // Unrecognised content has no loader.
  const std::string junk(64, '\0');
  TLumivexIO io;
  io.LoadImageBuffer(junk.data(), 64, lxftUnknown);
  EXPECT_TRUE(io.Aborting);
}

// Junk given to every stream loader aborts; formats without a writer abort
// and write nothing; the attached image is never touched.
TEST(LumivexIO, JunkAndFormatsWithoutCodecAbortAndTouchNothing) {
  TLXBitmap image;
  FillPattern(image, 3, 3, 6);
  TLXBitmap before;
  before.Assign(&image);
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  const std::string junk(300, 'x');
  for (int code : {lxftTIFF, lxftGIF, lxftJPEG, lxftPCX, lxftICO, lxftCUR, lxftPNG, lxftTGA, lxftPXM, lxftJP2,
                   lxftJ2K, lxftWBMP, lxftDCX, lxftRAW, lxftWEBP, lxftHEIF, lxftAVIF, lxftJXL}) {
    TLXMemStream in(junk.data(), static_cast<int64_t>(junk.size()));
    io.Aborting = false;
    io.LoadImageStreamAs(in, code);
    EXPECT_TRUE(io.Aborting) << code;
    EXPECT_EQ(io.Params().FileType, code);
  }
  // Streams of the file-only kinds are recognised but have no stream loader.
  const char wmf[26] = {1, 0, 9, 0, 0, 3};
  const std::string riff = std::string("RIFF\x10\0\0\0AVI LIST", 16) + std::string(16, 'x');
  for (const std::string& content : {std::string(wmf, sizeof wmf), riff}) {
    TLXMemStream in(content.data(), static_cast<int64_t>(content.size()));
    ASSERT_NE(DetectStreamType(in), lxftUnknown);
    io.Aborting = false;
    io.LoadImageStream(in);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.Params().FileType, lxftUnknown);
  }
  for (int code : {lxftCUR, lxftWMF, lxftEMF, lxftRAW, lxftAVI}) {
    TLXMemoryStream out;
    io.Aborting = false;
    io.SaveImageStream(out, code);
    EXPECT_TRUE(io.Aborting) << code;
    EXPECT_EQ(out.Size(), 0) << code;
  }
  EXPECT_TRUE(SamePixels(image, before));
  // Any bytes are raw pixel data; too few of them are not.
  TLXMemStream shortRaw(junk.data(), 2);
  io.Aborting = false;
  io.LoadImageStreamAs(shortRaw, lxftRawPixels);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.AbortReason.find("truncated"), std::string::npos) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, lxftRawPixels);
}

// Stands a codec in for another format's, restoring the table afterwards.
class LumivexIOStandIn : public ::testing::Test {
 protected:
  void StandBmpIn(int code) {
    saved_.push_back({code, IOCodecProcs(code)});
    IOCodecProcs(code) = IOCodecProcs(lxftBMP);
  }
  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) IOCodecProcs(it->first) = it->second;
  }

 private:
  std::vector<std::pair<int, TIOCodecProcs>> saved_;
};

TEST_F(LumivexIOStandIn, StreamHeadersChainSeveralImagesInOneStream) {
  StandBmpIn(lxftTIFF);
  StandBmpIn(lxftPCX);
  StandBmpIn(lxftJPEG);
  TLXBitmap a, b, c;
  FillPattern(a, 5, 4, 1);
  FillPattern(b, 3, 7, 2);
  FillPattern(c, 2, 2, 3);
  TLumivexIO io;
  io.StreamHeaders = true;
  TLXMemoryStream stream;
  const int codes[] = {lxftTIFF, lxftPCX, lxftJPEG};
  TLXBitmap* images[] = {&a, &b, &c};
  std::vector<int64_t> starts;
  for (int i = 0; i < 3; ++i) {
    starts.push_back(stream.Position());
    io.SetAttachedBitmap(images[i]);
    io.SaveImageStream(stream, codes[i]);
    ASSERT_FALSE(io.Aborting);
  }
  const std::vector<uint8_t>& d = stream.Data();
  const char* magics[] = {"TIFF", "PCX2", "JFIF"};
  for (int i = 0; i < 3; ++i) {
    const uint8_t* h = d.data() + starts[size_t(i)];
    EXPECT_EQ(std::memcmp(h, magics[i], 4), 0);
    EXPECT_EQ(h[4] | h[5] | h[6] | h[7], 0);
    const int64_t next = i < 2 ? starts[size_t(i) + 1] : stream.Size();
    EXPECT_EQ(int64_t(h[8] | (h[9] << 8) | (h[10] << 16) | (h[11] << 24)), next - starts[size_t(i)] - 12);
  }

  // Loaded back by content, each load ends right after its image's data.
  TLumivexIO in;
  in.StreamHeaders = true;
  stream.SetPosition(0);
  for (int i = 0; i < 3; ++i) {
    in.LoadImageStream(stream);
    EXPECT_FALSE(in.Aborting) << i;
    EXPECT_EQ(in.Params().FileType, codes[i]);
    EXPECT_TRUE(SamePixels(*in.Bitmap(), *images[i])) << i;
    EXPECT_EQ(stream.Position(), i < 2 ? starts[size_t(i) + 1] : stream.Size());
  }

  // The JPEG header is looked for even with stream headers off; TIFF's is not.
  in.StreamHeaders = false;
  stream.SetPosition(starts[2]);
  in.LoadImageStreamAs(stream, lxftJPEG);
  EXPECT_FALSE(in.Aborting);
  EXPECT_EQ(stream.Position(), stream.Size());
  stream.SetPosition(0);
  in.LoadImageStreamAs(stream, lxftTIFF);
  EXPECT_TRUE(in.Aborting);  // the header is taken for image data

  // With headers on, a required header that is missing fails the load.
  in.StreamHeaders = true;
  const std::string plain = EncodeBmp(a);
  TLXMemStream noHeader(plain.data(), static_cast<int64_t>(plain.size()));
  in.LoadImageStreamAs(noHeader, lxftTIFF);
  EXPECT_TRUE(in.Aborting);
  // PCX also takes "PCX" and a zero byte.
  std::string pcx = std::string("PCX\0\0\0\0\0", 8) + std::string(4, '\0') + plain;
  const uint32_t len = static_cast<uint32_t>(plain.size());
  std::memcpy(&pcx[8], &len, 4);
  TLXMemStream old(pcx.data(), static_cast<int64_t>(pcx.size()));
  in.LoadImageStreamAs(old, lxftPCX);
  EXPECT_FALSE(in.Aborting);
  EXPECT_TRUE(SamePixels(*in.Bitmap(), a));

  // File savers never write stream headers (the resolution as EncodeBmp states it).
  TPeerTempDir dir;
  io.SetAttachedBitmap(&a);
  io.Params().SetDpiX(300);
  io.Params().SetDpiY(300);
  io.SaveImageFile(dir.File("a.tif"));
  EXPECT_EQ(ReadFileBytes(dir.File("a.tif")), plain);
}

namespace {

// A view double: holds an image, counts what the component tells it.
class TTestView : public TLXView {
 public:
  TLXBitmap image;
  TLXBitmap other;
  bool useOther = false;
  bool window = false;
  std::atomic<int> updates{0};
  std::atomic<int> imageChanges{0};

  TLXBitmap* ImageBuffer() override { return useOther ? &other : &image; }
  TLXBitmap* AlphaChannel() override { return ImageBuffer()->AlphaChannel(); }
  bool HasAlphaChannel() override { return ImageBuffer()->HasAlphaChannel(); }
  void RemoveAlphaChannel(bool) override { ImageBuffer()->RemoveAlphaChannel(); }
  void LockPaint() override {}
  void UnlockPaint() override {}
  void UnlockPaintQuiet() override {}
  void Update() override { ++updates; }
  void ImageChange() override { ++imageChanges; }
  bool HasWindow() override { return window; }
};

class TTestHolder : public TLXPictureHolder {
 public:
  TLXPlatformBitmap picture{2, 2, pf24bit};
  int modified = 0;
  TLXPlatformBitmap* PictureBitmap() override { return &picture; }
  void PictureModified() override { ++modified; }
};

}  // namespace

TEST(LumivexIO, FollowsItsViewAndTellsItAboutLoads) {
  TLXBitmap source;
  FillPattern(source, 4, 3, 8);
  TLXMemoryStream bmp;
  {
    TLumivexIO w;
    w.SetAttachedBitmap(&source);
    w.Params().SetDpiX(96);
    w.Params().SetDpiY(120);
    w.SaveImageStream(bmp, lxftBMP);
  }
  auto view = std::make_unique<TTestView>();
  view->SetBackground(0x123456);
  TLumivexIO io;
  io.SetAttachedLumivex(view.get());
  EXPECT_EQ(io.Bitmap(), &view->image);
  EXPECT_EQ(io.Background(), 0x123456u);
  io.SetBackground(clWhite);  // the view's color wins while attached
  EXPECT_EQ(io.Background(), 0x123456u);
  io.SetAttachedBitmap(nullptr);  // ignored while a view is attached
  EXPECT_EQ(io.AttachedLumivex(), view.get());

  bmp.SetPosition(0);
  io.LoadImageStream(bmp);
  EXPECT_FALSE(io.Aborting);
  EXPECT_TRUE(SamePixels(view->image, source));
  EXPECT_EQ(view->updates, 1);
  EXPECT_EQ(view->imageChanges, 1);
  EXPECT_EQ(view->DpiX(), 96);
  EXPECT_EQ(view->DpiY(), 120);

  // The view swaps its buffer: the component follows and takes its resolution.
  view->useOther = true;
  view->SetDPI(200, 100);
  view->BitmapChanged();
  EXPECT_EQ(io.Bitmap(), &view->other);
  EXPECT_EQ(io.Params().DpiX(), 200);
  EXPECT_EQ(io.Params().DpiY(), 100);

  // The view goes away: the component keeps working on a buffer of its own.
  view.reset();
  EXPECT_EQ(io.AttachedLumivex(), nullptr);
  ASSERT_NE(io.Bitmap(), nullptr);
  bmp.SetPosition(0);
  io.LoadImageStream(bmp);
  EXPECT_TRUE(SamePixels(*io.Bitmap(), source));
  io.SetBackground(clWhite);
  EXPECT_EQ(io.Background(), clWhite);
}

TEST(LumivexIO, PictureHolderAndExternalBuffer) {
  TLXBitmap source;
  FillPattern(source, 5, 3, 2);
  const std::string bytes = EncodeBmp(source, /*withAlpha=*/true);

  TTestHolder holder;
  TLumivexIO io;
  io.SetAttachedTImage(&holder);
  EXPECT_EQ(io.Params().Width, 0);
  io.LoadImageBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), lxftBMP);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(holder.modified, 1);
  EXPECT_EQ(holder.picture.Width(), 5);
  EXPECT_EQ(holder.picture.Height(), 3);
  EXPECT_EQ(holder.picture.PixelColor(1, 2), source.GetPixel24(1, 2));
  EXPECT_FALSE(io.Bitmap()->HasAlphaChannel());  // a platform bitmap keeps no alpha
  io.Params().SetDefaults();
  EXPECT_EQ(io.Params().Width, 5);  // the record reads the size of the picture
  io.SetAttachedTImage(nullptr);
  EXPECT_EQ(io.Bitmap()->Width(), 0);

  // An external buffer is used, not owned; letting go gives an own buffer.
  TLXBitmap external;
  io.SetAttachedBitmap(&external);
  EXPECT_EQ(io.AttachedBitmap(), &external);
  io.LoadImageBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), lxftBMP);
  EXPECT_TRUE(SamePixels(external, source));
  EXPECT_TRUE(external.HasAlphaChannel());
  io.SetAttachedBitmap(nullptr);
  EXPECT_EQ(io.AttachedBitmap(), nullptr);
  EXPECT_NE(io.Bitmap(), &external);
  EXPECT_EQ(external.Width(), 5);
}

TEST(LumivexIO, AutoAdjustDpiMakesPixelsSquare) {
  struct Case {
    int w, h, dpiX, dpiY;
    bool adjust;
    int outW, outH, outDpiX, outDpiY;
  };
  const Case cases[] = {
      {8, 4, 300, 150, true, 8, 8, 300, 300},   // height is the shorter side: it grows
      {4, 8, 100, 200, true, 8, 8, 200, 200},   // otherwise the width follows
      {6, 6, 100, 300, true, 18, 6, 300, 300},  // equal sides: the width
      {8, 4, 300, 150, false, 8, 4, 300, 150},  // off
      {8, 4, 200, 200, true, 8, 4, 200, 200},   // already square
  };
  for (const Case& c : cases) {
    TLXBitmap source;
    FillPattern(source, c.w, c.h, 3);
    TLumivexIO w;
    w.SetAttachedBitmap(&source);
    w.Params().SetDpiX(c.dpiX);
    w.Params().SetDpiY(c.dpiY);
    TLXMemoryStream bmp;
    w.SaveImageStream(bmp, lxftBMP);

    TLumivexIO io;
    io.AutoAdjustDPI = c.adjust;
    bmp.SetPosition(0);
    io.LoadImageStream(bmp);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ASSERT_FALSE(io.Aborting);
    TLXBitmap& got = *io.Bitmap();
    EXPECT_EQ(got.Width(), c.outW);
    EXPECT_EQ(got.Height(), c.outH);
    EXPECT_EQ(io.Params().Width, c.outW);
    EXPECT_EQ(io.Params().Height, c.outH);
    EXPECT_EQ(io.Params().DpiX(), c.outDpiX);
    EXPECT_EQ(io.Params().DpiY(), c.outDpiY);
    // Stretched without filtering: every pixel is the source pixel at its
    // place (or, where the scale's rounding falls, the one before it).
    for (int y = 0; y < got.Height(); ++y)
      for (int x = 0; x < got.Width(); ++x) {
        const int sx = x * c.w / c.outW, sy = y * c.h / c.outH;
        bool found = false;
        for (int dy = 0; dy <= 1; ++dy)
          for (int dx = 0; dx <= 1; ++dx)
            found |= got.GetPixel24(x, y) == source.GetPixel24(std::max(sx - dx, 0), std::max(sy - dy, 0));
        ASSERT_TRUE(found) << x << "," << y;
      }
  }
}

TEST(LumivexIO, FilteredAdjustmentInterpolatesColorsButNotAlpha) {
  TLXBitmap source;
  FillPattern(source, 8, 4, 6);
  const std::string bmp = EncodeBmp(source, /*withAlpha=*/true, 300, 150);
  TLumivexIO io;
  io.AutoAdjustDPI = true;
  io.FilteredAdjustDPI = true;
  io.LoadImageBuffer(bmp.data(), static_cast<int64_t>(bmp.size()), lxftBMP);
  ASSERT_FALSE(io.Aborting);
  TLXBitmap& got = *io.Bitmap();
  ASSERT_EQ(got.Width(), 8);
  ASSERT_EQ(got.Height(), 8);
  EXPECT_EQ(got.PixelFormat(), lx24RGB);
  ASSERT_TRUE(got.HasAlphaChannel());
  int interpolated = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const uint8_t a = got.GetAlpha(x, y);
      EXPECT_TRUE(a == 40 || a == 255) << x << "," << y;  // alpha values are only copied
      bool isSourcePixel = false;
      for (int sy = 0; sy < 4; ++sy) isSourcePixel |= got.GetPixel24(x, y) == source.GetPixel24(x, sy);
      if (!isSourcePixel) ++interpolated;
    }
  EXPECT_GT(interpolated, 0);

  // Unfiltered stretching keeps the file's pixel format.
  TLXBitmap gray;
  gray.Allocate(4, 2, lx8p);
  for (int i = 0; i < 256; ++i) gray.SetPaletteColor(i, TRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) gray.SetPixel8(x, y, uint8_t(x * 60 + y));
  TLumivexIO w;
  w.SetAttachedBitmap(&gray);
  w.Params().BitsPerSample = 8;
  w.Params().SamplesPerPixel = 1;
  w.Params().SetDpiX(100);
  w.Params().SetDpiY(50);
  TLXMemoryStream out;
  w.SaveImageStream(out, lxftBMP);
  TLumivexIO native;
  native.SetNativePixelFormat(true);
  native.AutoAdjustDPI = true;
  out.SetPosition(0);
  native.LoadImageStream(out);
  ASSERT_FALSE(native.Aborting);
  EXPECT_EQ(native.Bitmap()->PixelFormat(), lx8p);
  EXPECT_EQ(native.Bitmap()->Width(), 4);
  EXPECT_EQ(native.Bitmap()->Height(), 4);
  EXPECT_TRUE(native.Bitmap()->PixelAsRGB(3, 3) == gray.PixelAsRGB(3, 1));
}

namespace {
void UserRead(TLXStream& s, TLXBitmap& bmp, TIOParamsVals& p, bool paramsOnly, TProgressRec& pr) {
  char magic[4] = {};
  if (s.Read(magic, 4) != 4 || std::memcmp(magic, "USR1", 4) != 0) {
    pr.Abort("not a USR1 file");
    return;
  }
  if (s.Size() == 5) throw EReadError("broken");
  p.Width = 2;
  p.Height = 1;
  if (paramsOnly) return;
  bmp.Allocate(2, 1, lx24RGB);
  bmp.SetPixel24(0, 0, TRGB(1, 2, 3));
  bmp.SetPixel24(1, 0, TRGB(4, 5, 6));
}
void UserWrite(TLXStream& s, TLXBitmap& bmp, TIOParamsVals&, TProgressRec& pr) {
  if (bmp.Width() > 100) {
    pr.Abort("too wide");
    return;
  }
  s.WriteBuffer("USR1", 4);
}
bool UserTest(TLXStream& s, int) {
  char magic[4] = {};
  return s.Read(magic, 4) == 4 && std::memcmp(magic, "USR1", 4) == 0;
}
}  // namespace

TEST(LumivexIO, RegisteredFormatsRunTheirOwnProcedures) {
  TIOFormatEntry e;
  e.FileType = 210;
  e.FullName = "User format";
  e.Extensions = "USR";
  e.ReadProc = &UserRead;
  e.WriteProc = &UserWrite;
  e.TestProc = &UserTest;
  RegisterFileFormat(e);
  TPeerTempDir dir;
  TLXBitmap image;
  FillPattern(image, 3, 3, 1);
  TLumivexIO io;
  io.SetAttachedBitmap(&image);
  io.SaveImageFile(dir.File("x.usr"));
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(ReadFileBytes(dir.File("x.usr")), "USR1");
  EXPECT_EQ(io.Params().FileType, 210);

  EXPECT_THROW(io.LoadImageFile(dir.File("x.USR")), EStreamError);  // no file of that name
  io.LoadImageFile(dir.File("x.usr"));
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, 210);
  EXPECT_EQ(image.Width(), 2);
  EXPECT_EQ(image.GetPixel24(1, 0), TRGB(4, 5, 6));

  // By content through the registered test, and the parameters alone.
  TLXMemoryStream mem;
  mem.LoadFromFile(dir.File("x.usr"));
  mem.SetPosition(0);
  image.Allocate(1, 1, lx24RGB);
  io.LoadImageStream(mem);
  EXPECT_EQ(image.Width(), 2);
  io.ReadFileParams(dir.File("x.usr"));
  EXPECT_EQ(io.Params().FileType, 210);
  EXPECT_EQ(io.Params().Width, 2);

  // A procedure that raises counts as a failed load; a writer that aborts leaves no file.
  ASSERT_TRUE(WriteFileBytes(dir.File("broken.usr"), "USR1!"));
  io.LoadImageFile(dir.File("broken.usr"));
  EXPECT_TRUE(io.Aborting);
  image.Allocate(200, 2, lx24RGB);
  io.SaveImageFile(dir.File("big.usr"));
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(ReadFileBytes(dir.File("big.usr")), "");
  UnregisterFileFormat(210);
}

TEST(LumivexIO, BackgroundModeRunsEachCallOnItsOwnThread) {
  TPeerTempDir dir;
  TLXBitmap source;
  FillPattern(source, 6, 5, 4);
  const std::string file = dir.File("bg.bmp");
  ASSERT_TRUE(WriteFileBytes(file, EncodeBmp(source)));

  // Without a windowed view the events run on the worker thread.
  {
    TLXBitmap target;
    TLumivexIO io;
    io.SetAttachedBitmap(&target);
    io.BackgroundMode = true;
    std::atomic<bool> offThread{false};
    std::atomic<int> finishes{0};
    const std::thread::id me = std::this_thread::get_id();
    io.OnProgress = [&](void*, int) {
      if (std::this_thread::get_id() != me) offThread = true;
    };
    io.OnFinishWork = [&](void*) { ++finishes; };
    EXPECT_EQ(io.LoadFromFileFormat(file, lxftBMP), -1);
    io.WaitThreads(false);
    EXPECT_FALSE(io.Aborting);
    EXPECT_TRUE(SamePixels(target, source));
    EXPECT_TRUE(offThread);
    EXPECT_EQ(finishes, 1);

    // An error on the worker never reaches a caller: Aborting, and no finish.
    io.LoadImageFile(dir.File("missing.bmp"));
    io.WaitThreads(false);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(finishes, 1);
  }

  // A windowed view gets the notifications queued for its own thread.
  {
    TTestView view;
    view.window = true;
    std::vector<int> viewPercents;
    int viewFinishes = 0;
    view.OnProgress = [&](void* sender, int p) {
      EXPECT_EQ(sender, &view);
      viewPercents.push_back(p);
    };
    view.OnFinishWork = [&](void* sender) {
      EXPECT_EQ(sender, &view);
      ++viewFinishes;
    };
    TLumivexIO io;
    io.SetAttachedLumivex(&view);
    io.BackgroundMode = true;
    io.OnProgress = [](void*, int) { ADD_FAILURE() << "called off the view's thread"; };
    io.OnFinishWork = [](void*) { ADD_FAILURE() << "called off the view's thread"; };
    io.LoadImageFile(file);
    io.WaitThreads(false);
    EXPECT_TRUE(SamePixels(view.image, source));
    EXPECT_EQ(view.updates, 0);
    EXPECT_EQ(view.imageChanges, 1);
    EXPECT_GT(view.DispatchNotifications(), 0);
    EXPECT_EQ(view.updates, 1);  // the image-changed notification
    ASSERT_FALSE(viewPercents.empty());
    EXPECT_EQ(viewPercents.back(), 100);
    EXPECT_EQ(viewFinishes, 1);
    EXPECT_EQ(view.DispatchNotifications(), 0);
  }

  // A component with its own buffer never goes to the background; WaitThreads(true) aborts.
  TLumivexIO own;
  own.BackgroundMode = true;
  EXPECT_EQ(own.LoadFromFileFormat(file, lxftBMP), 1);
  EXPECT_TRUE(SamePixels(*own.Bitmap(), source));
  own.WaitThreads(true);
  EXPECT_TRUE(own.Aborting);
}
