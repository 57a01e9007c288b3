// The desktop program's windows, driven offscreen: settings file, aspect
// ratio, selection handling, a batch run, preview fit, back buffer, wheel.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest>
#include <map>
#include <memory>

#include "app/gui/apppaths.h"
#include "app/gui/convertform.h"
#include "app/gui/guimessages.h"
#include "app/gui/inifile.h"
#include "app/gui/mainform.h"
#include "app/gui/mainformjob.h"
#include "app/gui/updown.h"
#include "app/gui/viewform.h"
#include "app/gui/viewlog.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/view/lumivexview_qt.h"
#include "tests/app/gui/gui_support.h"

namespace {

// One message as recorded by the presenter that initTestCase installs; keeping the kind as well as
// the text lets tests check both the severity and the exact wording.
struct TMessage {
  TMessageKind Kind;
  std::string Text;
};

// Writes a w x h 24-bit BMP filled with one color (blue, green, red).
void WriteBmp(const QString& path, int w, int h, TRGB color) {
  // The image is built in a view's own buffer and saved through its IO. Because QVERIFY returns
  // from the function it is in, a missing file marks the test failed here, but the calling test
  // still runs on.
  TLumivexView view;
  view.ImageBuffer()->Allocate(w, h, lx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) view.ImageBuffer()->SetPixel24(x, y, color);
  view.IO().SaveImageFile(path.toStdString());
  QVERIFY(QFile::exists(path));
}

// Scans the top-level rows of the file list and returns the first whose column-0 text equals the
// name, or nullptr when no row carries that name.
QTreeWidgetItem* Item(TForm1& form, const QString& name) {
  for (int i = 0; i < form.ShellListView1->topLevelItemCount(); ++i)
    if (form.ShellListView1->topLevelItem(i)->text(0) == name) return form.ShellListView1->topLevelItem(i);
  return nullptr;
}

// Returns an empty string when the file cannot be opened, so a missing settings or log file makes
// the contains() and compare checks fail instead of throwing. Text mode turns CRLF into "\n",
// which the checks ending in "\n" depend on.
QString ReadText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  return QString::fromUtf8(f.readAll());
}

}  // namespace

// QtTest runs each private slot as one test: initTestCase once, then init before every test. The
// scratch directory holds the settings, photos, out, many and many-out folders, and all of it is
// removed when the test object goes away.
class TGuiTest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;
  // Filled by the presenter set in initTestCase and emptied in init, so each test sees only the
  // messages it caused.
  std::vector<TMessage> messages_;

  // Joins a relative name onto the scratch directory, e.g. "photos/a.bmp".
  QString Path(const QString& name) const { return scratch_.filePath(name); }

  static bool StartAndWait(TForm1& form) { return guisupport::StartAndWait(form); }
  static std::unique_ptr<TForm1> NewForm() { return guisupport::NewForm(); }

  // A main window set to convert n large photos in "many" into an empty "many-out".
  std::unique_ptr<TForm1> NewFormForALongRun(int n) {
    // The output folder is emptied on every call so that counting its files measures only this
    // run. The sources are written only once because 16 photos of 1200 x 900 are costly, and the
    // second long-run test reuses them.
    QDir(Path("many-out")).removeRecursively();
    QDir(scratch_.path()).mkpath("many-out");
    if (!QDir(Path("many")).exists()) {
      QDir(scratch_.path()).mkpath("many");
      for (int i = 0; i < n; ++i)
        WriteBmp(Path(QString("many/p%1.bmp").arg(i, 2, 10, QChar('0'))), 1200, 900, TRGB(i * 8, 64, 128));
    }
    // Aspect ratio is cleared before the sizes are typed, because with it on one size field can be
    // recalculated from the other. 600 x 450 is exactly half of 1200 x 900, and the log file is
    // left off. Every listed file ends up selected.
    auto form = NewForm();
    form->OpenFolder(Path("many").toStdString());
    form->cmbOutputTypeFilter->setCurrentIndex(1);  // BMP
    form->cmbOutputColor->setCurrentIndex(5);       // true color
    form->cbAspectRatio->setChecked(false);
    form->cbSaveLogFile->setChecked(false);
    form->cbResizeOutput->setChecked(true);
    form->cmbFilter->setCurrentIndex(6);
    form->edtWidth->setText("600");
    form->edtHeight->setText("450");
    form->edtOutputFolder->setText(Path("many-out"));
    form->btnSelectAllClick();
    return form;
  }

 private slots:
  // SetAppFileBase points the settings at the scratch folder, so the tests never read or write the
  // user's own settings. The presenter records each message instead of showing it.
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    QDir(scratch_.path()).mkpath("settings");
    SetAppFileBase(Path("settings/korvel-gui").toStdString());
    SetMessagePresenter([this](QWidget*, TMessageKind kind, const std::string& text) {
      messages_.push_back({kind, text});
    });
    QDir(scratch_.path()).mkpath("photos");
    QDir(scratch_.path()).mkpath("out");
    // The images differ in shape: a.bmp is landscape at 64 x 48 and b.bmp portrait at 48 x 64.
    // wide.bmp is 1024 x 768 and odd.bmp is 1000 x 750; both are 4:3, but 1000 makes the
    // aspect-ratio results need rounding. x.txt exercises the unsupported-file path of a run.
    WriteBmp(Path("photos/a.bmp"), 64, 48, TRGB(0, 0, 255));
    WriteBmp(Path("photos/b.bmp"), 48, 64, TRGB(255, 0, 0));
    WriteBmp(Path("photos/wide.bmp"), 1024, 768, TRGB(0, 128, 0));
    WriteBmp(Path("photos/odd.bmp"), 1000, 750, TRGB(0, 128, 128));
    QFile txt(Path("photos/x.txt"));
    QVERIFY(txt.open(QIODevice::WriteOnly));
    txt.write("not an image\n");
  }

  // Keeps message counts per test.
  void init() { messages_.clear(); }

  void firstStartUsesDefaultsAndWritesTheSettingsAtExit() {
    const QString ini = Path("settings/korvel-gui.ini");
    // A missing settings file stands for a first start.
    QFile::remove(ini);
    {
      // The window lives only inside this block. The check at the end of the block shows that
      // nothing is written while it is open; the file appears once the window is destroyed.
      auto form = NewForm();
      QCOMPARE(form->cmbOutputColor->currentText(), QString("Black and White"));
      QCOMPARE(form->edtWidth->text(), QString("360"));
      QCOMPARE(form->edtHeight->text(), QString("480"));
      QCOMPARE(form->edtOutputFolder->text(), QDir::tempPath());
      QCOMPARE(form->FOutputPath, QDir::tempPath().toStdString());
      QVERIFY(form->cbDither->isChecked());
      QVERIFY(form->cbQuantize->isChecked());
      QVERIFY(form->cbAspectRatio->isChecked());
      QVERIFY(form->cbResizeOutput->isChecked());
      QCOMPARE(form->cmbOutputTypeFilter->currentText(), QString("JPEG files (*.jpg)"));
      QCOMPARE(form->edtInputFilename->text(), QString("*.JPG"));
      QCOMPARE(form->cmbJPEG_Quality->currentText(), QString("90"));
      QCOMPARE(form->cmbTIFF_Compression->currentText(), QString("TIFF_LZW"));
      QCOMPARE(form->cmbFilter->count(), 12);
      QCOMPARE(form->Edit1->text(), QString("50"));
      QVERIFY(!QFile::exists(ini));
    }
    const QString text = ReadText(ini);
    // Each expected line is matched with its "\n" so that only the whole value counts; "Dimensions
    // Width=360" must not match inside "Dimensions Width=3600".
    for (const char* line : {"[Form]", "Window State=0", "[Configure]", "Aspect Ratio=1", "Dither=1", "Quantize=1",
                             "Resize Output=1", "OutputColor=0", "Dimensions Width=360", "Dimensions Height=480"})
      QVERIFY2(text.contains(QString(line) + "\n"), line);
    QVERIFY(text.contains("Output Folder=" + QDir::tempPath() + "\n"));
    // Window positions may be negative on multi-screen desktops, so the pattern allows a minus
    // sign. MultilineOption lets ^ and $ anchor at each line.
    QVERIFY(text.contains(QRegularExpression("^Left=-?\\d+$", QRegularExpression::MultilineOption)));

    // What the user changed comes back at the next start.
    {
      auto form = NewForm();
      form->cbAspectRatio->setChecked(false);
      form->cbDither->setChecked(false);
      // Index 4 comes back below as "256 Colors", while the default stored as OutputColor=0 reads
      // "Black and White".
      form->cmbOutputColor->setCurrentIndex(4);
      form->edtWidth->setText("800");
      form->edtHeight->setText("123");
      form->edtOutputFolder->setText(Path("out"));
    }
    // The fallbacks are the opposite of the expected values (true, and 0), so a missing key fails
    // the compare instead of passing by default.
    const TIniFile saved(ini.toStdString());
    QCOMPARE(saved.ReadBool("Configure", "Aspect Ratio", true), false);
    QCOMPARE(saved.ReadInteger("Configure", "Dimensions Height", 0), 123);
    {
      auto form = NewForm();
      QVERIFY(!form->cbAspectRatio->isChecked());
      QVERIFY(!form->cbDither->isChecked());
      QCOMPARE(form->cmbOutputColor->currentText(), QString("256 Colors"));
      QCOMPARE(form->edtWidth->text(), QString("800"));
      QCOMPARE(form->edtHeight->text(), QString("123"));
      // Text typed into the folder field is kept without the trailing "/" that browsing adds.
      QCOMPARE(form->FOutputPath, Path("out").toStdString());
    }
    QFile::remove(ini);
  }

  // Worked values: 512 typed for a 1024 x 768 image gives 512 * 768 / 1024 = 384. Height 300 gives
  // a width of 300 * 1024 / 768 = 400. For 1000 x 750, width 333 gives 249.75, shown rounded as
  // 250. Text that is no number gives 0. With the box unchecked, the other field keeps the image's
  // own size.
  void aspectRatioFollowsTheSelectedImage_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::newRow("1024x768, width 512") << "wide.bmp" << true << "width" << "512" << "512" << "384";
    QTest::newRow("1024x768, height 300") << "wide.bmp" << true << "height" << "300" << "400" << "300";
    QTest::newRow("1000x750, width 333") << "odd.bmp" << true << "width" << "333" << "333" << "250";
    QTest::newRow("not a number") << "odd.bmp" << true << "width" << "abc" << "abc" << "0";
    QTest::newRow("unchecked, width") << "wide.bmp" << false << "width" << "512" << "512" << "768";
    QTest::newRow("unchecked, height") << "wide.bmp" << false << "height" << "10" << "1024" << "10";
  }
  void aspectRatioFollowsTheSelectedImage() {
    QFETCH(QString, file);
    QFETCH(bool, keep);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, width);
    QFETCH(QString, height);
    auto form = NewForm();
    // The box is set before the folder opens, so the selection below already runs under the chosen
    // mode.
    form->cbAspectRatio->setChecked(keep);
    form->OpenFolder(Path("photos").toStdString());
    QTreeWidgetItem* item = Item(*form, file);
    QVERIFY(item != nullptr);
    // The compares right after this line show that the selection handler runs before setSelected
    // returns. It fills both sizes, the file name and the preview hint from the image.
    item->setSelected(true);
    const bool wide = file == "wide.bmp";
    QCOMPARE(form->edtWidth->text(), QString(wide ? "1024" : "1000"));
    QCOMPARE(form->edtHeight->text(), QString(wide ? "768" : "750"));
    QCOMPARE(form->edtInputFilename->text(), file);
    QVERIFY(QString::fromStdString(form->SourceLumivexView->Hint).contains(wide ? "1024 x 768 pixels" : "1000 x 750 pixels"));
    (field == "width" ? form->edtWidth : form->edtHeight)->setText(typed);
    QCOMPARE(form->edtWidth->text(), width);
    QCOMPARE(form->edtHeight->text(), height);
  }

  // The size fields as the run reads them: blanks around a number allowed.
  void sizeFieldsAreReadAsTheRunReadsThem_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("number") << "320" << 320;
    QTest::newRow("blanks around") << " 240 " << 240;
    QTest::newRow("plus sign") << "+12" << 12;
    QTest::newRow("minus one") << "-1" << -1;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("trailing letters") << "12px" << 0;
  }
  // Worked values: a number with blanks around it or a leading plus is read; any other text,
  // including a valid number followed by letters or an empty field, reads as 0. -1 is returned
  // unchanged, without clamping.
  void sizeFieldsAreReadAsTheRunReadsThem() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(SizeFieldValue(text.toStdString()), value);
  }

  // The destination controls in the job's terms (the settings file they
  // leave is removed again).
  void destinationControlsGiveTheJob() {
    const QString ini = Path("settings/korvel-gui.ini");
    auto form = NewForm();
    form->edtOutputFolder->setText(Path("out"));
    form->cmbOutputTypeFilter->setCurrentIndex(3);  // TIFF
    form->cmbOutputColor->setCurrentIndex(2);       // 256 shades of gray
    form->cmbTIFF_Compression->setCurrentIndex(4);  // G4 fax
    form->cmbPNG_Compression->setCurrentIndex(9);
    form->cmbJPEG_Quality->setCurrentIndex(19);     // 75
    form->cbAspectRatio->setChecked(false);
    form->cbResizeOutput->setChecked(true);
    form->edtWidth->setText("640");
    form->edtHeight->setText("480");
    form->cmbFilter->setCurrentIndex(5);            // Lanczos3
    form->cbRotate90->setChecked(true);
    form->BrightnessButtons->button(1)->setChecked(true);  // decrease
    form->ContrastButtons->button(2)->setChecked(true);    // no change
    form->UpDownAmount->SetPosition(30);
    form->cbSaveLogFile->setChecked(true);
    // Format options carry every format's setting, not only the chosen TIFF: JPEG 75, PNG 9 and
    // TIFF 4 all appear in the map compared below.
    const TConversionJob job = MainWindowJob(*form);
    QCOMPARE(job.OutputFolder.string(), Path("out").toStdString());
    QCOMPARE(job.OutputFormat, std::string("tif"));
    QVERIFY(job.Color == TColorMode::Gray256);
    QVERIFY(job.FormatOptions ==
            (std::map<std::string, int>{{"jpeg-quality", 75}, {"png-compression", 9}, {"tiff-compression", 4}}));
    QVERIFY(job.Size.Mode == TSizeMode::Exact);
    QCOMPARE(job.Size.Width, 640);
    QCOMPARE(job.Size.Height, 480);
    QVERIFY(!job.Size.KeepAspect);
    QVERIFY(job.Filter == rfLanczos3);
    QVERIFY(job.Adjust.Rotate90);
    // The decrease button with an amount of 30 turns into a signed brightness of -30. The "no
    // change" contrast button leaves Contrast false.
    QVERIFY(job.Adjust.Brightness == -30);
    QVERIFY(!job.Adjust.Contrast);
    QCOMPARE(job.Run.LogFile.string(), AppLogFileName());

    // Resize off: no size step; no colour item: the colours as read.
    form->cbResizeOutput->setChecked(false);
    // Index -1 means no item is selected, which the job reads as keeping the colours as they were
    // read.
    form->cmbOutputColor->setCurrentIndex(-1);
    form->cbSaveLogFile->setChecked(false);
    const TConversionJob plain = MainWindowJob(*form);
    QVERIFY(plain.Size.Mode == TSizeMode::None);
    QVERIFY(plain.Color == TColorMode::Unchanged);
    QVERIFY(plain.Run.LogFile.empty());
    // The window is destroyed before the file is removed, because the destructor writes the
    // settings file, as the first test shows; removing it first would leave a fresh copy behind.
    form.reset();
    QFile::remove(ini);
  }

  // The colour profile choice: keep by default, sRGB converts every output;
  // the settings file keeps it for the next start.
  void colourProfileChoiceGivesTheJobAndIsStored() {
    const QString ini = Path("settings/korvel-gui.ini");
    QFile::remove(ini);
    {
      auto form = NewForm();
      QCOMPARE(form->cmbOutputProfile->count(), 2);
      QCOMPARE(form->cmbOutputProfile->currentText(), QString("Keep"));
      // "Keep" gives no target profile; index 1 gives one that reports itself as sRGB.
      QVERIFY(MainWindowJob(*form).Profile.Target == nullptr);
      form->cmbOutputProfile->setCurrentIndex(1);
      const TConversionJob job = MainWindowJob(*form);
      QVERIFY(job.Profile.Target != nullptr);
      QVERIFY(job.Profile.Target->IsSRGB());
    }
    // A fallback of -1 makes a missing key fail the compare.
    QCOMPARE(TIniFile(ini.toStdString()).ReadInteger("Configure", "Output Profile", -1), 1);
    {
      auto form = NewForm();
      QCOMPARE(form->cmbOutputProfile->currentText(), QString("sRGB"));
    }
    QFile::remove(ini);
  }

  void sizeFieldsDoNotReactBeforeTheFirstActivation() {
    // The window is never activated here, so the guard flag is still on; NewForm clears it by
    // calling FormActivate.
    TForm1 form;  // never activated: FUpdatingSize stays set
    QVERIFY(form.FUpdatingSize);
    const QString height = form.edtHeight->text();
    // Switching between 100 and 200 makes sure the text really changes, so textChanged fires
    // whatever the default was.
    form.edtWidth->setText(form.edtWidth->text() == "100" ? "200" : "100");
    QCOMPARE(form.edtHeight->text(), height);
  }

  // With more than one file selected, both previews hide, the file field shows "*.*" and the label
  // counts the files. Going back to one file brings the previews back.
  void twoSelectedFilesHideThePreviews() {
    auto form = NewForm();
    form->OpenFolder(Path("photos").toStdString());
    Item(*form, "a.bmp")->setSelected(true);
    QVERIFY(form->SourceLumivexView->isVisible());
    QVERIFY(form->DestLumivexView->isVisible());
    Item(*form, "b.bmp")->setSelected(true);
    QVERIFY(!form->SourceLumivexView->isVisible());
    QVERIFY(!form->DestLumivexView->isVisible());
    QCOMPARE(form->edtInputFilename->text(), QString("*.*"));
    QCOMPARE(form->InputFolderLabel->text(), QString("Source Folder: 2 files selected"));
    Item(*form, "b.bmp")->setSelected(false);
    QVERIFY(form->SourceLumivexView->isVisible());
  }

  // Worked value: 80 characters shortened to 70 keep 33 from the front, "..." and 34 from the end,
  // so the end gets the odd character. Text already within the limit comes back unchanged.
  void longFolderNamesAreShortenedInTheMiddle() {
    const std::string s = ShortenMiddle(std::string(40, 'a') + std::string(40, 'b'), 70);
    QCOMPARE(s.size(), size_t(70));
    QCOMPARE(s, std::string(33, 'a') + "..." + std::string(34, 'b'));
    QCOMPARE(ShortenMiddle("short", 70), std::string("short"));
  }

  void browsingToTheSourceFolderWarns() {
    auto form = NewForm();
    form->OpenFolder(Path("photos").toStdString());
    // A browsed folder is stored with a trailing "/", and picking a folder other than the source
    // gives no message.
    form->BrowseFolderChosen(Path("out").toStdString());
    QVERIFY(messages_.empty());
    QCOMPARE(form->edtOutputFolder->text(), Path("out") + "/");
    // Picking the source folder gives one warning with exactly this wording, but the path is still
    // taken: FOutputPath becomes photos/, as the last compare shows.
    form->BrowseFolderChosen(Path("photos").toStdString());
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Text,
             std::string("Input path and output path are the same.  Output files will overright input files!"));
    // A folder that does not exist leaves the last existing one.
    form->edtOutputFolder->setText(Path("nowhere"));
    QCOMPARE(form->FOutputPath, (Path("photos") + "/").toStdString());
  }

  void startConvertsTheSelectedFiles() {
    QDir(Path("out")).removeRecursively();
    QDir(scratch_.path()).mkpath("out");
    auto form = NewForm();
    form->OpenFolder(Path("photos").toStdString());
    // With nothing selected, Start gives one message and never shows the status window.
    // StartAndWait still returns true because no run is going on.
    QVERIFY(StartAndWait(*form));
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Text, std::string("Please select the photos files first!"));
    QVERIFY(!form->frmStatus->isVisible());

    form->cmbOutputTypeFilter->setCurrentIndex(1);  // BMP
    form->cmbOutputColor->setCurrentIndex(5);       // true color
    form->cbAspectRatio->setChecked(false);
    Item(*form, "a.bmp")->setSelected(true);
    Item(*form, "b.bmp")->setSelected(true);
    Item(*form, "x.txt")->setSelected(true);
    form->edtWidth->setText("32");
    form->edtHeight->setText("24");
    form->edtOutputFolder->setText(Path("out"));
    // Cleared so that only the second run's messages are counted.
    messages_.clear();
    QVERIFY(StartAndWait(*form));

    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Kind, mkInformation);
    QCOMPARE(messages_[0].Text, std::string("Resize Completed!"));
    QVERIFY(!form->frmStatus->isVisible());
    // After a run the status window is hidden again and its progress bar is back at 0.
    QCOMPARE(form->frmStatus->ProgressBar1->value(), 0);
    const QString out = Path("out") + "/";
    const QString in = Path("photos") + "/";
    QStringList expected;
    for (const QString& name : {QString("a"), QString("b")}) {
      // Each converted file writes the same block, ending in an empty line. The FileType text is
      // taken from the view rather than written out here; only its "Bitmap" part is checked
      // separately below.
      expected << "Reading " + in + name + ".bmp ..."
               << "Converting to 24 bit  ..."
               << "Resizing output file ..."
               << "Image resized sucessfully ..."
               << "Writing " + out + name + ".bmp ..."
               << "File written sucessfully ..."
               << "FileType: " + QString::fromStdString(form->DestLumivexView->IO().Params().FileTypeText()) + " ..."
               << "Dimensions: 32 x 24 pixels ..."
               << "DPI: 300 ..."
               << "Color: 16 Million colors ..."
               << "BitsPerSample: 8 ..."
               << "SamplesPerPixel: 3 ..."
               << "ColorMapCount: 0 ..."
               << "";
    }
    // The text file fails after its Reading line and is skipped, and the run goes on. The log-file
    // line comes last because saving the log is on by default, as the first test shows.
    expected << "Reading " + in + "x.txt ..."
             << "Error reading x.txt ..."
             << ".TXT files are not supported ..."
             << ""
             << "Saving Log File as " + QString::fromStdString(AppLogFileName());
    // split('\n') keeps empty strings, so the blank separator lines are compared too.
    const QStringList log = form->frmStatus->Memo1->toPlainText().split('\n');
    QCOMPARE(log, expected);
    QVERIFY(form->DestLumivexView->IO().Params().FileTypeText().find("Bitmap") != std::string::npos);
    // The log file holds the same lines.
    QCOMPARE(ReadText(QString::fromStdString(AppLogFileName())).split('\n', Qt::SkipEmptyParts),
             QStringList(expected).filter(QRegularExpression(".")));
    for (const QString& name : {QString("a.bmp"), QString("b.bmp")}) {
      TLumivexIO io;
      io.ReadFileParams((out + name).toStdString());
      QCOMPARE(io.Params().Width, 32);
      QCOMPARE(io.Params().Height, 24);
    }
    QVERIFY(!QFile::exists(out + "x.bmp"));
    // FOutputFile holds the last file written, b.bmp, because x.txt produced no output.
    QCOMPARE(form->FOutputFile, (out + "b.bmp").toStdString());

    // The log viewer shows the saved file.
    form->ViewLogFile->show();
    QCOMPARE(form->ViewLogFile->Memo1->toPlainText().split('\n', Qt::SkipEmptyParts).last(),
             "Saving Log File as " + QString::fromStdString(AppLogFileName()));
    form->ViewLogFile->hide();

    // The source folder as destination converts nothing.
    messages_.clear();
    form->edtOutputFolder->setText(Path("photos"));
    // With the source folder as destination the run stops before converting, with one warning
    // spelled "overwrite" (the browse warning above says "overright").
    QVERIFY(StartAndWait(*form));
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Text,
             std::string("Input path and output path are the same.  Output files will overwrite input files!"));
  }

  // One file run without resizing keeps both previews visible. The destination hint lists its
  // details separated by "\n\r". The status log notes the PNG compression level used.
  void oneConvertedFileShowsBothPreviewsAndTheDestinationHint() {
    QDir(Path("out")).removeRecursively();
    QDir(scratch_.path()).mkpath("out");
    auto form = NewForm();
    form->OpenFolder(Path("photos").toStdString());
    form->cmbOutputTypeFilter->setCurrentIndex(2);  // PNG
    form->cmbOutputColor->setCurrentIndex(4);       // 256 colors
    form->cbResizeOutput->setChecked(false);
    form->cbSaveLogFile->setChecked(false);
    form->edtOutputFolder->setText(Path("out"));
    Item(*form, "a.bmp")->setSelected(true);
    QVERIFY(StartAndWait(*form));
    QVERIFY(form->SourceLumivexView->isVisible());
    QVERIFY(form->DestLumivexView->isVisible());
    QVERIFY(QFile::exists(Path("out/a.png")));
    const QString hint = QString::fromStdString(form->DestLumivexView->Hint);
    QVERIFY2(hint.contains("\n\rDimensions: 64 x 48 pixels\n\rColor: 256 colors"), qPrintable(hint));
    QVERIFY(form->frmStatus->Memo1->toPlainText().contains("PNG Compression: 5 ..."));
  }

  // The nine types of the list come first, as they always were; today's
  // photo formats follow and are written like the others.
  void theTypeListEndsWithTheNewPhotoFormats() {
    QDir(Path("out")).removeRecursively();
    QDir(scratch_.path()).mkpath("out");
    auto form = NewForm();
    QComboBox* types = form->cmbOutputTypeFilter;
    // Thirteen types: the ICO entry closes the first nine at index 8, and indexes 9 to 12 carry
    // "*.webp", "*.avif", "*.heic" and "*.jxl" as item data.
    QCOMPARE(types->count(), 13);
    QCOMPARE(types->itemText(8), QString("ICO Files (*.ico)"));
    const char* const added[] = {"webp", "avif", "heic", "jxl"};
    form->OpenFolder(Path("photos").toStdString());
    form->cbResizeOutput->setChecked(false);
    form->cbSaveLogFile->setChecked(false);
    form->edtOutputFolder->setText(Path("out"));
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(types->itemData(9 + i).toString(), QString("*.") + added[i]);
      types->setCurrentIndex(9 + i);
      // Clearing first makes a.bmp the only file converted for each type.
      form->ShellListView1->clearSelection();
      Item(*form, "a.bmp")->setSelected(true);
      QVERIFY(StartAndWait(*form));
      const QString out = Path("out/a.") + added[i];
      QVERIFY2(QFile::exists(out), qPrintable(out));
      TLXBitmap read;
      TLumivexIO io;
      io.SetAttachedBitmap(&read);
      // The written file is read back in full. A load that failed leaves Aborting set and puts its
      // reason into the failure message; the size must stay 64 x 48 because resizing is off.
      io.LoadImageFile(out.toStdString());
      QVERIFY2(!io.Aborting, io.AbortReason.c_str());
      QCOMPARE(read.Width(), 64);
      QCOMPARE(read.Height(), 48);
    }
  }

  // Start returns at once: the window answers while the run goes on, the log
  // arrives line by line, and Escape in the status window stops the run
  // after the files in progress, leaving only whole files.
  void runOnAWorkerThreadCanBeStopped() {
    const int n = 16;
    auto form = NewFormForALongRun(n);
    QCOMPARE(form->ShellListView1->selectedItems().size(), n);

    // The timer only ticks while the event loop runs, so ticks > 0 during the run proves that
    // Start did not block the window.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    form->btnStartClick();
    QVERIFY(form->Running());
    QVERIFY(!form->btnStart->isEnabled());
    // The first file's lines reach the status window while the run goes on.
    QVERIFY(QTest::qWaitFor([&] { return form->frmStatus->Memo1->toPlainText().contains("File written"); }, 60000));
    // If all 16 files were done before this point, stopping could not be tested, and the message
    // says so.
    QVERIFY2(form->Running(), "the run ended before it could be stopped");
    QVERIFY(ticks > 0);
    QVERIFY(form->frmStatus->isVisible());
    QTest::keyClick(form->frmStatus, Qt::Key_Escape);
    // Either the status window is still up or the run has already ended by the time the key is
    // handled.
    QVERIFY(form->frmStatus->isVisible() || !form->Running());
    QVERIFY(QTest::qWaitFor([&] { return !form->Running(); }, 120000));
    timer.stop();

    QVERIFY(form->btnStart->isEnabled());
    QVERIFY(!form->frmStatus->isVisible());
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Text, std::string("Resize Completed!"));
    const QStringList log = form->frmStatus->Memo1->toPlainText().split('\n');
    // The log ends with the stop line followed by an empty string from the final newline.
    QVERIFY(log.size() >= 2);
    QCOMPARE(log.last(), QString());
    const QString stopLine = log[log.size() - 2];
    const QRegularExpression stopText("^Run stopped: (\\d+) of 16 selected files not converted \\.\\.\\.$");
    const QRegularExpressionMatch m = stopText.match(stopLine);
    QVERIFY2(m.hasMatch(), qPrintable(stopLine));
    const int notStarted = m.captured(1).toInt();
    QVERIFY(notStarted > 0);
    // Blocks in list order; the written files are the whole ones in the folder.
    const QStringList reads = log.filter(QRegularExpression("^Reading "));
    // Files already started when Escape came are finished, so read, written and on-disk counts all
    // equal 16 minus the number not converted, and the reads follow p00, p01 and so on.
    QCOMPARE(reads.size(), n - notStarted);
    for (int i = 0; i < reads.size(); ++i)
      QCOMPARE(reads[i], "Reading " + Path(QString("many/p%1.bmp").arg(i, 2, 10, QChar('0'))) + " ...");
    QCOMPARE(log.count("File written sucessfully ..."), n - notStarted);
    const QStringList written = QDir(Path("many-out")).entryList(QDir::Files);
    QCOMPARE(written.size(), n - notStarted);
    for (const QString& name : written) {
      TLumivexIO io;
      io.ReadFileParams(Path("many-out/" + name).toStdString());
      QCOMPARE(io.Params().Width, 600);
      QCOMPARE(io.Params().Height, 450);
      // Worked value: a 54-byte BMP header (14 + 40) plus 600 * 450 * 3 = 810000 pixel bytes makes
      // 810054. Rows of 1800 bytes are already a multiple of 4, so there is no padding; a partly
      // written file would be shorter.
      QCOMPARE(QFileInfo(Path("many-out/" + name)).size(), qint64(54 + 600 * 450 * 3));
    }
  }

  // Closing the main window during a run stops the run and closes once it has ended.
  void closingTheMainWindowStopsTheRunFirst() {
    auto form = NewFormForALongRun(16);
    form->btnStartClick();
    QVERIFY(QTest::qWaitFor([&] { return form->frmStatus->Memo1->toPlainText().contains("Reading"); }, 60000));
    QVERIFY2(form->Running(), "the run ended before it could be stopped");
    // close() during a run leaves the window visible. It hides only after the run has ended, and
    // the log shows the run was stopped.
    form->close();
    QVERIFY(form->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !form->Running(); }, 120000));
    QVERIFY(QTest::qWaitFor([&] { return !form->isVisible(); }, 10000));
    QVERIFY(form->frmStatus->Memo1->toPlainText().contains("Run stopped: "));
  }

  // Files given on the command line: their folder is listed with them selected.
  void filesGivenToTheProgramAreSelected() {
    auto form = NewForm();
    form->OpenFiles({Path("photos/b.bmp").toStdString(), Path("photos/wide.bmp").toStdString()});
    // The folder is compared as a canonical path, because the scratch path may pass through a
    // symbolic link.
    QCOMPARE(QString::fromStdString(form->CurrentFolder()), QFileInfo(Path("photos")).canonicalFilePath());
    QStringList selected;
    for (QTreeWidgetItem* item : form->ShellListView1->selectedItems()) selected << item->text(0);
    // Sorted because the compare does not depend on the order in which items were selected.
    selected.sort();
    QCOMPARE(selected, QStringList({"b.bmp", "wide.bmp"}));
  }

  void viewLogWithoutAFileReportsTheError() {
    QFile::remove(QString::fromStdString(AppLogFileName()));
    // A viewer shown with no log file reports one error naming the expected path.
    TViewLogFile viewer;
    viewer.Memo1->setPlainText("old");
    viewer.show();
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Kind, mkError);
    QVERIFY(QString::fromStdString(messages_[0].Text).contains(QString::fromStdString(AppLogFileName())));
  }

  void previewsFitTheImage_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QRect>("drawn");
    // Client area 86 x 86 inside the 2-pixel sunken edge.
    QTest::newRow("640 x 480 shrinks") << 640 << 480 << 86 / 6.4 << QRect(0, 11, 86, 64);
    QTest::newRow("20 x 10 stretches") << 20 << 10 << 430.0 << QRect(0, 21, 86, 43);
  }
  void previewsFitTheImage() {
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(double, zoom);
    QFETCH(QRect, drawn);
    auto form = NewForm();
    TLumivexViewQt* v = form->SourceLumivexView;
    QCOMPARE(v->width(), 90);
    QCOMPARE(v->ClientWidth(), 86);
    QCOMPARE(v->ClientHeight(), 86);
    v->ImageBuffer()->Allocate(w, h, lx24RGB);
    v->ImageBuffer()->Fill(0x0000FF);  // red
    v->Update();
    QCOMPARE(v->ZoomX(), zoom);
    QCOMPARE(v->ZoomY(), zoom);
    const TLXViewRect r = v->ViewRect();
    QCOMPARE(QRect(r.Left, r.Top, r.VisibleWidth, r.VisibleHeight), drawn);
    // What reaches the screen: red inside the drawn rectangle, chessboard around it.
    const QImage shot = v->viewport()->grab().toImage();
    QCOMPARE(shot.size(), QSize(86, 86));
    // Every fifth column is sampled. Inside the drawn rectangle only red is allowed; outside it,
    // only the chessboard's white or black.
    for (int y = 0; y < 86; ++y)
      for (int x = 0; x < 86; x += 5) {
        const bool inside = drawn.contains(x, y);
        if (inside) QCOMPARE(shot.pixelColor(x, y), QColor(255, 0, 0));
        else QVERIFY(shot.pixelColor(x, y) == QColor(255, 255, 255) || shot.pixelColor(x, y) == QColor(0, 0, 0));
      }
  }

  void selectingAFilePreviewsItFitted() {
    auto form = NewForm();
    form->OpenFolder(Path("photos").toStdString());
    // Worked value: 64 pixels stretched to 86 gives zoom 134.375 %, and 48 rows become about 64,
    // so (43, 43) is inside the image. (43, 2) lies above it: column 43 is in square 10 and row 2
    // in square 0, giving even parity and white; row 6 is in square 1, giving black.
    Item(*form, "a.bmp")->setSelected(true);  // 64 x 48, stretched to the 86-pixel client width
    TLumivexViewQt* v = form->SourceLumivexView;
    QCOMPARE(v->ImageBuffer()->Width(), 64);
    QCOMPARE(v->ZoomX(), 86 / 0.64);
    const QImage shot = v->viewport()->grab().toImage();
    QCOMPARE(shot.pixelColor(43, 43), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(43, 2), QColor(255, 255, 255));  // chessboard of 4 pixels
    QCOMPARE(shot.pixelColor(43, 6), QColor(0, 0, 0));
  }

  // The first 10 columns are fully transparent, the next 10 half transparent (alpha 128) and the
  // last 10 opaque. Turning centring off places the image at the top left.
  void backBufferShowsTheChessboardThroughTransparentPixels() {
    TfrmView view;  // chessboard of 6 on white, alpha shown
    view.resize(200, 150);
    view.show();
    TLumivexViewQt* v = view.LumivexView;
    TLXBitmap* img = v->ImageBuffer();
    img->Allocate(30, 12, lx24RGB);
    img->Fill(0x0000FF);  // red
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 30; ++x) img->SetAlpha(x, y, x < 10 ? 0 : x < 20 ? 128 : 255);
    v->SetCenter(false);
    v->Update();
    const QImage shot = v->viewport()->grab().toImage();
    auto at = [&](int x, int y) { return shot.pixelColor(x, y); };
    // Transparent: the chessboard, white at the top left, black six pixels on, and the rows alternate.
    QCOMPARE(at(0, 0), QColor(255, 255, 255));
    QCOMPARE(at(6, 0), QColor(0, 0, 0));
    QCOMPARE(at(0, 6), QColor(0, 0, 0));
    QCOMPARE(at(6, 6), QColor(255, 255, 255));
    // Half transparent: b + ((c - b) * (128 * 1024) >> 18) over white and over black.
    QCOMPARE(at(13, 0), QColor(255, 127, 127));
    QCOMPARE(at(19, 0), QColor(127, 0, 0));
    // Opaque: the image.
    QCOMPARE(at(25, 0), QColor(255, 0, 0));
    // Outside the image: the chessboard goes on.
    QCOMPARE(at(31, 0), QColor(0, 0, 0));
    QCOMPARE(at(36, 0), QColor(255, 255, 255));
    // After Blank no alpha channel is left: the background color everywhere.
    v->Blank();
    const QImage blank = v->viewport()->grab().toImage();
    QCOMPARE(blank.pixelColor(3, 3), QColor(255, 255, 255));
    // (8, 3) would be black on the chessboard, so white there shows the board is no longer drawn.
    QCOMPARE(blank.pixelColor(8, 3), QColor(255, 255, 255));
  }

  void viewerWheelScrollsFifteenPercent() {
    auto form = NewForm();
    TfrmView* view = form->frmView;
    view->show();
    TLumivexViewQt* v = view->LumivexView;
    // 2000 x 1500 is larger than the window, so both scroll bars are needed.
    v->ImageBuffer()->Allocate(2000, 1500, lx24RGB);
    v->Update();
    QCoreApplication::processEvents();  // the scroll bars take their room
    const int cw = v->ClientWidth(), ch = v->ClientHeight();
    QVERIFY(cw > 100 && ch > 100);
    QCOMPARE(v->ZoomX(), 100.0);
    auto wheel = [&](Qt::KeyboardModifiers mods, int delta) {
      const QPointF pos(cw / 2.0, ch / 2.0);
      QWheelEvent e(pos, v->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                    Qt::NoScrollPhase, false);
      QApplication::sendEvent(v->viewport(), &e);
    };
    // Worked value: one notch moves the view by 15 % of the client height, rounded with qRound.
    // Ctrl moves it sideways by 15 % of the width, and the opposite notch goes back to 0.
    wheel(Qt::NoModifier, -120);  // one notch toward the user: down
    QCOMPARE(v->ViewY(), qRound(ch * 0.15));
    QCOMPARE(v->verticalScrollBar()->value(), v->ViewY());
    QCOMPARE(v->ViewX(), 0);
    wheel(Qt::ControlModifier, -120);
    QCOMPARE(v->ViewX(), qRound(cw * 0.15));
    wheel(Qt::NoModifier, 120);
    QCOMPARE(v->ViewY(), 0);
    QCOMPARE(v->ZoomX(), 100.0);  // scrolls, never zooms
    QCOMPARE(v->verticalScrollBar()->singleStep(), 15);
    // Scroll bar moves go into the view offset.
    v->verticalScrollBar()->setValue(40);
    QCOMPARE(v->ViewY(), 40);
  }

  void viewImageOffersEveryReadableFormat() {
    const QStringList filters = TForm1::OpenDialogFilters();
    // The first entry gathers every readable type, and BMP also appears in an entry of its own.
    QVERIFY(filters.size() > 3);
    QVERIFY(filters[0].startsWith("All graphics ("));
    QVERIFY(filters[0].contains("*.bmp"));
    QVERIFY(filters.filter("*.bmp").size() >= 2);
  }

  void queuedNotificationsRunOnTheGuiThread() {
    TLumivexViewQt v;
    int progress = -1, finished = 0;
    v.SetOnProgress([&](void*, int percent) { progress = percent; });
    v.SetOnFinishWork([&](void*) { ++finished; });
    std::thread worker([&] {
      // Both notifications are posted from the worker thread; the callbacks run only once the GUI
      // event loop handles them.
      v.PostNotification(LXWM_PROGRESS, 42);
      v.PostNotification(LXWM_FINISHWORK, 0);
    });
    worker.join();
    // After join nothing has run yet, proving the callbacks were not called on the worker.
    QCOMPARE(progress, -1);  // nothing runs on the worker
    // QTRY_COMPARE spins the event loop until the check passes. Progress was posted first, so it
    // is already 42 once finished reaches 1.
    QTRY_COMPARE(finished, 1);
    QCOMPARE(progress, 42);
  }
};

// Creates the application object and runs every private slot in order. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TGuiTest)
#include "gui_test.moc"
