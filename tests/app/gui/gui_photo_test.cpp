// The desktop program as a photographer meets it, driven offscreen: the
// shipped first-start settings, the size modes, a missing destination
// folder, failures in the closing message, drag and drop, Start and Stop,
// and a camera folder converted from the first start.
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest>
#include <QColor>
#include <QRegularExpression>
#include <memory>

#include "app/batch/batchreporter.h"
#include "app/gui/apppaths.h"
#include "app/gui/convertform.h"
#include "app/gui/firststart.h"
#include "app/gui/guimessages.h"
#include "app/gui/inifile.h"
#include "app/gui/mainform.h"
#include "app/gui/mainformjob.h"
#include "app/gui/viewform.h"
#include "app/gui/viewlog.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/lxbitmap.h"
#include "imaging/view/lumivexview.h"
#include "tests/app/gui/gui_support.h"

namespace {

struct TMessage {
  TMessageKind Kind;
  std::string Text;
  std::string Detail;
};

// A w x h 24-bit BMP in one colour.
void WriteBmp(const QString& path, int w, int h) {
  TLumivexView view;
  view.ImageBuffer()->Allocate(w, h, lx24RGB);
  view.ImageBuffer()->Fill(0x336699);
  view.IO().SaveImageFile(path.toStdString());
  QVERIFY(QFile::exists(path));
}

// Width and height as our reader states them.
QSize ImageSize(const QString& path) {
  TLumivexIO io;
  io.ReadFileParams(path.toStdString());
  return io.Aborting ? QSize() : QSize(io.Params().Width, io.Params().Height);
}

// Runs a program; true when it ended with 0, its standard output in out.
bool Run(const QString& program, const QStringList& args, QString* out = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
  if (out != nullptr) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  return true;
}

QTreeWidgetItem* Item(TForm1& form, const QString& text) {
  for (int i = 0; i < form.ShellListView1->topLevelItemCount(); ++i)
    if (form.ShellListView1->topLevelItem(i)->text(0) == text) return form.ShellListView1->topLevelItem(i);
  return nullptr;
}

QStringList ItemTexts(TForm1& form, bool selectedOnly) {
  QStringList texts;
  for (int i = 0; i < form.ShellListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = form.ShellListView1->topLevelItem(i);
    if (!selectedOnly || item->isSelected()) texts << item->text(0);
  }
  return texts;
}

// Drags urls onto the file list as a file manager does: enter, then drop.
bool DropOnList(TForm1& form, const QStringList& paths) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
  data.setUrls(urls);
  QWidget* target = form.ShellListView1->viewport();
  const QPointF at(10, 10);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// A camera JPEG whose picture, shown upright, is w x h: the top half red,
// the bottom half green on the left and blue on the right; stored turned so
// that its EXIF orientation (1, 6 or 8) turns it upright.
bool WriteCameraJpeg(const QString& path, int w, int h, int orientation) {
  QStringList args{"-size", QString("%1x%2").arg(w).arg(h), "xc:blue", "-fill", "red", "-draw",
                   QString("rectangle 0,0 %1,%2").arg(w - 1).arg(h / 2 - 1), "-fill", "lime", "-draw",
                   QString("rectangle 0,%1 %2,%3").arg(h / 2).arg(w / 2 - 1).arg(h - 1)};
  if (orientation == 6) args << "-rotate" << "-90";
  if (orientation == 8) args << "-rotate" << "90";
  args << "-quality" << "92" << path;
  if (!Run("convert", args) || !QFile::exists(path)) return false;
  if (orientation != 1 &&
      !Run("exiftool", {"-q", "-overwrite_original", "-n", QString("-Orientation=%1").arg(orientation), path}))
    return false;
  // What a peer shows for it upright.
  QString size;
  return Run("convert", {path, "-auto-orient", "-format", "%w %h", "info:"}, &size) &&
         size == QString("%1 %2").arg(w).arg(h);
}

}  // namespace

class TGuiPhotoTest : public QObject {
  Q_OBJECT

  QTemporaryDir scratch_;
  std::vector<TMessage> messages_;

  QString Path(const QString& name) const { return scratch_.filePath(name); }
  QString SettingsFile() const { return Path("settings/korvel-gui.ini"); }

  static bool StartAndWait(TForm1& form) { return guisupport::StartAndWait(form); }
  static std::unique_ptr<TForm1> NewForm() { return guisupport::NewForm(); }

  // The settings of a new user: the shipped file copied as the program's first start does.
  void FirstStart() {
    QFile::remove(SettingsFile());
    QVERIFY(InstallShippedSettings(ShippedSettingsFileName(), SettingsFile().toStdString(),
                                   Path("Pictures").toStdString()));
  }

  static QString Log(TForm1& form) { return form.frmStatus->Memo1->toPlainText(); }

 private slots:
  void initTestCase() {
    QVERIFY(scratch_.isValid());
    QDir(scratch_.path()).mkpath("settings");
    SetAppFileBase(Path("settings/korvel-gui").toStdString());
    SetDetailPresenter([this](QWidget*, TMessageKind kind, const std::string& text, const std::string& detail) {
      messages_.push_back({kind, text, detail});
    });
  }

  void init() {
    messages_.clear();
    QFile::remove(SettingsFile());
  }

  void cleanup() { QFile::remove(SettingsFile()); }

  // The shipped file is found beside the build and copied once, with the
  // pictures folder filled in; the window then shows photo-friendly values.
  void firstStartShowsTheShippedSettings() {
    const std::string shipped = ShippedSettingsFileName();
    QVERIFY2(!shipped.empty(), "no shipped settings file under share/korvel");
    FirstStart();
    // A settings file that exists is never replaced.
    QVERIFY(!InstallShippedSettings(shipped, SettingsFile().toStdString(), "/elsewhere"));
    QFile copied(SettingsFile());
    QVERIFY(copied.open(QIODevice::ReadOnly));
    const QByteArray text = copied.readAll();
    QVERIFY(!text.contains("{Pictures}"));
    QVERIFY(text.contains("Output Folder=" + Path("Pictures").toUtf8() + "/Resized\n"));

    auto form = NewForm();
    QCOMPARE(form->cmbOutputColor->currentText(), QString("True Color"));
    QCOMPARE(form->SizeModeButtons->checkedButton()->text(), QString("Fit inside W x H"));
    QCOMPARE(form->edtWidth->text(), QString("1920"));
    QCOMPARE(form->edtHeight->text(), QString("1080"));
    QCOMPARE(form->cmbFilter->currentText(), QString("Lanczos3"));
    QVERIFY(!form->cbDither->isChecked());
    QVERIFY(!form->cbQuantize->isChecked());
    QVERIFY(form->cbNeverEnlarge->isChecked());
    QCOMPARE(form->cmbMetadata->currentText(), QString("Keep"));
    QCOMPARE(form->edtOutputFolder->text(), Path("Pictures") + "/Resized");
    QVERIFY(!form->cbAspectRatio->isEnabled());  // a box, not a ratio, in the fit mode
    const TConversionJob job = MainWindowJob(*form);
    QVERIFY(job.Size.Mode == TSizeMode::Fit);
    QCOMPARE(job.Size.Width, 1920);
    QCOMPARE(job.Size.Height, 1080);
    QVERIFY(job.Size.ShrinkOnly);
    QVERIFY(job.Filter == rfLanczos3);
    QVERIFY(job.Color == TColorMode::TrueColor);
    QVERIFY(job.Metadata.KeepMetadata);
  }

  // Each photo keeps its own aspect ratio in the modes other than exact;
  // sizes as the size rule computes them, asserted exactly.
  void sizeModesKeepEachPhotosAspectRatio_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("neverEnlarge");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("fit, portrait") << int(smFit) << true << QSize(1200, 1800) << QSize(720, 1080);
    QTest::newRow("fit, landscape 3:2") << int(smFit) << true << QSize(3000, 2000) << QSize(1620, 1080);
    QTest::newRow("fit, 16:10") << int(smFit) << true << QSize(2560, 1600) << QSize(1728, 1080);
    QTest::newRow("fit, small, never enlarge") << int(smFit) << true << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("fit, small, enlarged") << int(smFit) << false << QSize(800, 600) << QSize(1440, 1080);
    QTest::newRow("long side 1000, portrait") << int(smLongSide) << true << QSize(1200, 1800) << QSize(667, 1000);
    QTest::newRow("percent 50") << int(smPercent) << true << QSize(1201, 801) << QSize(601, 401);
  }
  void sizeModesKeepEachPhotosAspectRatio() {
    QFETCH(int, mode);
    QFETCH(bool, neverEnlarge);
    QFETCH(QSize, source);
    QFETCH(QSize, expected);
    QDir(Path("modes")).removeRecursively();
    QDir(scratch_.path()).mkpath("modes/in");
    WriteBmp(Path("modes/in/photo.bmp"), source.width(), source.height());
    FirstStart();
    auto form = NewForm();
    form->OpenFolder(Path("modes/in").toStdString());
    form->SizeModeButtons->button(mode)->setChecked(true);
    form->spnLongSide->setValue(1000);
    form->spnPercent->setValue(50);
    form->cbNeverEnlarge->setChecked(neverEnlarge);
    form->cmbOutputTypeFilter->setCurrentIndex(1);  // BMP
    form->edtOutputFolder->setText(Path("modes/out"));
    Item(*form, "photo.bmp")->setSelected(true);
    // Selecting a photo leaves the typed box alone outside the exact mode.
    QCOMPARE(form->edtWidth->text(), QString("1920"));
    QCOMPARE(form->edtHeight->text(), QString("1080"));
    QVERIFY(StartAndWait(*form));
    QCOMPARE(ImageSize(Path("modes/out/photo.bmp")), expected);
  }

  // The exact mode is the size fields' old behaviour: they follow the selected photo.
  void exactModeFieldsFollowTheSelectedPhoto() {
    QDir(scratch_.path()).mkpath("exact");
    WriteBmp(Path("exact/wide.bmp"), 300, 200);
    FirstStart();
    auto form = NewForm();
    form->SizeModeButtons->button(smExact)->setChecked(true);
    QVERIFY(form->cbAspectRatio->isEnabled());
    form->OpenFolder(Path("exact").toStdString());
    Item(*form, "wide.bmp")->setSelected(true);
    QCOMPARE(form->edtWidth->text(), QString("300"));
    QCOMPARE(form->edtHeight->text(), QString("200"));
    QVERIFY(MainWindowJob(*form).Size.Mode == TSizeMode::Exact);
  }

  // The new choices come back at the next start and reach the job.
  void newChoicesAreStoredAndGiveTheJob() {
    {
      auto form = NewForm();
      form->SizeModeButtons->button(smLongSide)->setChecked(true);
      form->spnLongSide->setValue(1234);
      form->cbNeverEnlarge->setChecked(true);
      form->cmbMetadata->setCurrentIndex(1);
      form->cmbOutputTypeFilter->setCurrentIndex(9);  // WebP
      form->cmbFilter->setCurrentIndex(6);            // Mitchell
      form->cbSubFolders->setChecked(true);
    }
    const TIniFile ini(SettingsFile().toStdString());
    QCOMPARE(ini.ReadInteger("Configure", "Size Mode", -1), int(smLongSide));
    QCOMPARE(ini.ReadInteger("Configure", "Long Side", -1), 1234);
    QCOMPARE(ini.ReadBool("Configure", "Keep Metadata", true), false);
    auto form = NewForm();
    QCOMPARE(form->SizeModeIndex(), int(smLongSide));
    QCOMPARE(form->cmbOutputTypeFilter->currentText(), QString("WebP Files (*.webp)"));
    QCOMPARE(form->cmbFilter->currentText(), QString("Mitchell"));
    QVERIFY(form->cbSubFolders->isChecked());
    const TConversionJob job = MainWindowJob(*form);
    QVERIFY(job.Size.Mode == TSizeMode::LongSide);
    QCOMPARE(job.Size.LongSide, 1234);
    QVERIFY(job.Size.ShrinkOnly);
    QVERIFY(!job.Metadata.KeepMetadata);
    QCOMPARE(job.OutputFormat, std::string("webp"));
  }

  // A destination folder that does not exist is created before the run;
  // one that cannot be created stops the run before it starts, with the reason.
  void missingDestinationFolderIsCreated() {
    QDir(scratch_.path()).mkpath("dest/in");
    WriteBmp(Path("dest/in/a.bmp"), 40, 30);
    auto form = NewForm();
    form->OpenFolder(Path("dest/in").toStdString());
    form->cmbOutputTypeFilter->setCurrentIndex(2);  // PNG
    form->cbSaveLogFile->setChecked(false);
    Item(*form, "a.bmp")->setSelected(true);
    const QString deep = Path("dest/new/deeper");
    QVERIFY(!QDir(deep).exists());
    form->edtOutputFolder->setText(deep);
    QVERIFY(StartAndWait(*form));
    QVERIFY(QFile::exists(deep + "/a.png"));
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Text, std::string("Resize Completed!"));
    QCOMPARE(messages_[0].Detail, std::string());

    // A file where the folder should be.
    messages_.clear();
    QFile blocker(Path("dest/blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form->edtOutputFolder->setText(Path("dest/blocker/out"));
    form->frmStatus->Memo1->clear();
    QVERIFY(StartAndWait(*form));
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Kind, mkError);
    QVERIFY2(messages_[0].Text.find("Cannot create the destination folder " + Path("dest/blocker/out").toStdString() +
                                    ": ") == 0,
             messages_[0].Text.c_str());
    QVERIFY(messages_[0].Text.size() > static_cast<size_t>(Path("dest/blocker/out").size()) + 40);  // a reason follows
    QVERIFY(Log(*form).isEmpty());  // nothing was started
  }

  // Failed files: each "Error writing file ..." has its reason on the next
  // line, and the closing message counts the failures.
  void failuresAreCountedInTheClosingMessage_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("writeErrors");
    QTest::newRow("WMF cannot be written") << 7 << QString("2 of 2 files failed \u2014 see the log") << 1;
    QTest::newRow("one unreadable file") << 1 << QString("1 of 2 files failed \u2014 see the log") << 0;
  }
  void failuresAreCountedInTheClosingMessage() {
    QFETCH(int, type);
    QFETCH(QString, detail);
    QFETCH(int, writeErrors);
    QDir(Path("fail")).removeRecursively();
    QDir(scratch_.path()).mkpath("fail/in");
    WriteBmp(Path("fail/in/good.bmp"), 20, 10);
    QFile bad(Path("fail/in/torn.bmp"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("BM truncated");
    bad.close();
    auto form = NewForm();
    form->OpenFolder(Path("fail/in").toStdString());
    form->cmbOutputTypeFilter->setCurrentIndex(type);
    form->cbSaveLogFile->setChecked(false);
    form->edtOutputFolder->setText(Path("fail/out"));
    Item(*form, "good.bmp")->setSelected(true);
    Item(*form, "torn.bmp")->setSelected(true);
    QVERIFY(StartAndWait(*form));
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Kind, mkInformation);
    QCOMPARE(messages_[0].Text, std::string("Resize Completed!"));
    QCOMPARE(QString::fromStdString(messages_[0].Detail), detail);
    const QStringList log = Log(*form).split('\n');
    int errors = 0;
    for (int i = 0; i < log.size(); ++i) {
      if (log[i] != "Error writing file ...") continue;
      ++errors;
      QVERIFY(i + 1 < log.size());
      QVERIFY2(log[i + 1].startsWith("Reason: ") && log[i + 1].size() > 14, qPrintable(log[i + 1]));
    }
    QCOMPARE(errors, writeErrors);
  }

  void closingDetailNamesFailuresAndStops() {
    TBatchResult r;
    r.Selected = 10;
    QCOMPARE(RunClosingDetail(r), std::string());
    r.Files.resize(6);
    for (int i = 0; i < 6; ++i) r.Files[i].Outcome = i < 2 ? boReadError : boWritten;
    r.Failed = 2;
    r.NotStarted = 4;
    QCOMPARE(RunClosingDetail(r),
             std::string("2 of 6 files failed \u2014 see the log\nRun stopped: 4 of 10 selected files not converted"));
  }

  // Select All counts the files, not the folders beside them.
  void selectAllCountsTheFiles() {
    QDir(scratch_.path()).mkpath("mixed/sub1");
    QDir(scratch_.path()).mkpath("mixed/sub2");
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WriteBmp(Path("mixed/") + name, 8, 8);
    auto form = NewForm();
    form->OpenFolder(Path("mixed").toStdString());
    QTest::mouseClick(form->btnSelectAll, Qt::LeftButton);
    QCOMPARE(form->ShellListView1->selectedItems().size(), 5);
    QCOMPARE(form->SelectedFilesLabel->text(), QString("Selected files: 3"));
    QCOMPARE(form->InputFolderLabel->text(), QString("Source Folder: 3 files selected"));
  }

  // Two files and a folder dropped onto the list are added and selected; the
  // folder's sub-folders only when asked for, and nothing twice.
  void droppedFilesAndFoldersAreAdded() {
    QDir(scratch_.path()).mkpath("drop/loose");
    QDir(scratch_.path()).mkpath("drop/trip/day2");
    QDir(scratch_.path()).mkpath("drop/listed");
    WriteBmp(Path("drop/loose/one.bmp"), 8, 8);
    WriteBmp(Path("drop/loose/two.bmp"), 8, 8);
    WriteBmp(Path("drop/trip/a.bmp"), 8, 8);
    WriteBmp(Path("drop/trip/day2/b.bmp"), 8, 8);
    QFile notes(Path("drop/trip/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a photo");
    notes.close();
    WriteBmp(Path("drop/listed/here.bmp"), 8, 8);

    auto form = NewForm();
    form->OpenFolder(Path("drop/listed").toStdString());
    form->cbSubFolders->setChecked(false);
    QVERIFY(DropOnList(*form, {Path("drop/loose/one.bmp"), Path("drop/loose/two.bmp"), Path("drop/trip")}));
    QCOMPARE(ItemTexts(*form, false), QStringList({"here.bmp", "one.bmp", "two.bmp", "trip/a.bmp"}));
    QCOMPARE(ItemTexts(*form, true), QStringList({"one.bmp", "two.bmp", "trip/a.bmp"}));
    QCOMPARE(form->SelectedFilesLabel->text(), QString("Selected files: 3"));

    form->cbSubFolders->setChecked(true);
    QVERIFY(DropOnList(*form, {Path("drop/trip"), Path("drop/listed/here.bmp")}));
    QCOMPARE(ItemTexts(*form, false), QStringList({"here.bmp", "one.bmp", "two.bmp", "trip/a.bmp", "trip/day2/b.bmp"}));
    QCOMPARE(ItemTexts(*form, true).size(), 5);

    // The dropped files are what Start converts.
    form->cmbOutputTypeFilter->setCurrentIndex(2);  // PNG
    form->cbSaveLogFile->setChecked(false);
    form->edtOutputFolder->setText(Path("drop/out"));
    QVERIFY(StartAndWait(*form));
    QCOMPARE(QDir(Path("drop/out")).entryList(QDir::Files),
             QStringList({"a.png", "b.png", "here.png", "one.png", "two.png"}));
  }

  // Start gives way to Stop while a run is going; Stop ends the run after
  // the files in progress, and the closing message says it was stopped.
  void startBecomesStopDuringARun() {
    QDir(Path("long-out")).removeRecursively();
    QDir(scratch_.path()).mkpath("long");
    for (int i = 0; i < 16; ++i) WriteBmp(Path(QString("long/p%1.bmp").arg(i, 2, 10, QChar('0'))), 1200, 900);
    auto form = NewForm();
    form->OpenFolder(Path("long").toStdString());
    form->cmbOutputTypeFilter->setCurrentIndex(1);  // BMP
    form->cbSaveLogFile->setChecked(false);
    form->cmbFilter->setCurrentIndex(6);
    form->edtWidth->setText("600");
    form->edtHeight->setText("450");
    form->edtOutputFolder->setText(Path("long-out"));
    form->btnSelectAllClick();
    QVERIFY(form->btnStart->isVisible());
    QVERIFY(!form->btnStop->isVisible());

    form->btnStartClick();
    QVERIFY(form->Running());
    QVERIFY(!form->btnStart->isVisible());
    QVERIFY(form->btnStop->isVisible());
    QVERIFY(form->btnStop->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return Log(*form).contains("File written"); }, 60000));
    QVERIFY2(form->Running(), "the run ended before it could be stopped");
    QTest::mouseClick(form->btnStop, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !form->Running(); }, 120000));

    QVERIFY(form->btnStart->isVisible());
    QVERIFY(form->btnStart->isEnabled());
    QVERIFY(!form->btnStop->isVisible());
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Text, std::string("Resize Completed!"));
    const QRegularExpression stopped("^Run stopped: (\\d+) of 16 selected files not converted$");
    const QRegularExpressionMatch m = stopped.match(QString::fromStdString(messages_[0].Detail));
    QVERIFY2(m.hasMatch(), messages_[0].Detail.c_str());
    QCOMPARE(QDir(Path("long-out")).entryList(QDir::Files).size(), 16 - m.captured(1).toInt());
  }

  // The naming field shows the first selected file's output name as it is
  // typed, and says why a template cannot name files.
  void nameTemplateShowsALiveExample() {
    QDir(scratch_.path()).mkpath("naming/2024");
    WriteBmp(Path("naming/2024/beach.bmp"), 30, 20);
    auto form = NewForm();
    form->OpenFolder(Path("naming/2024").toStdString());
    form->cmbOutputTypeFilter->setCurrentIndex(2);  // PNG
    QCOMPARE(form->NameExampleLabel->text(), QString("Example: select a photo"));
    Item(*form, "beach.bmp")->setSelected(true);
    QCOMPARE(form->NameExampleLabel->text(), QString("Example: beach.bmp \u2192 beach.png"));
    form->edtNameTemplate->setText("{folder}_{name}_{n:3}");
    QCOMPARE(form->NameExampleLabel->text(), QString("Example: beach.bmp \u2192 2024_beach_001.png"));
    form->edtNameTemplate->setText("{nome}");
    QVERIFY2(form->NameExampleLabel->text().startsWith("Name template: "), qPrintable(form->NameExampleLabel->text()));
    QCOMPARE(MainWindowJob(*form).Naming.Template, std::string("{nome}"));
  }

  // A camera folder from the first start: orientations 1, 6 and 8, portrait
  // and landscape, the same names in two sub-folders. The clash is named
  // before anything is written; with a name template every output is upright,
  // fitted with its own aspect ratio and in true colour, as peers read it.
  void cameraFolderFromTheFirstStart() {
    struct TShot {
      const char* Path;
      int Width, Height, Orientation;  // upright size
      QSize Expected;
    };
    const TShot shots[] = {{"cam/100CANON/IMG_0001.JPG", 2400, 1600, 1, QSize(1620, 1080)},
                           {"cam/100CANON/IMG_0002.JPG", 1200, 1800, 6, QSize(720, 1080)},
                           {"cam/101CANON/IMG_0001.JPG", 1600, 2400, 8, QSize(720, 1080)},
                           {"cam/101CANON/IMG_0002.JPG", 2400, 1350, 1, QSize(1920, 1080)}};
    QDir(scratch_.path()).mkpath("cam/100CANON");
    QDir(scratch_.path()).mkpath("cam/101CANON");
    for (const TShot& s : shots)
      QVERIFY2(WriteCameraJpeg(Path(s.Path), s.Width, s.Height, s.Orientation), s.Path);

    FirstStart();
    auto form = NewForm();
    form->cbSubFolders->setChecked(true);
    QVERIFY(DropOnList(*form, {Path("cam")}));
    QCOMPARE(form->ShellListView1->selectedItems().size(), 4);
    const QString out = Path("Pictures/Resized");
    QVERIFY(StartAndWait(*form));
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Kind, mkError);
    const std::string clash = messages_[0].Text;
    // Both names repeat: all four files would share an output with another.
    QVERIFY2(clash.find("4 selected files would share an output") == 0, clash.c_str());
    for (const TShot& s : shots) QVERIFY2(clash.find(Path(s.Path).toStdString()) != std::string::npos, s.Path);
    QVERIFY(QDir(out).entryList(QDir::Files).isEmpty());

    messages_.clear();
    form->edtNameTemplate->setText("{folder}_{name}");
    QVERIFY(StartAndWait(*form));
    QCOMPARE(messages_.size(), size_t(1));
    QCOMPARE(messages_[0].Text, std::string("Resize Completed!"));
    QCOMPARE(messages_[0].Detail, std::string());
    for (const TShot& s : shots) {
      const QFileInfo in(Path(s.Path));
      const QString file = out + "/" + in.dir().dirName() + "_" + in.completeBaseName() + ".jpg";
      QVERIFY2(QFile::exists(file), qPrintable(file));
      // Peers: the size, 3 colour components of 8 bits, no turn left to do.
      QString facts;
      QVERIFY(Run("exiftool", {"-n", "-T", "-ImageWidth", "-ImageHeight", "-ColorComponents", "-BitsPerSample",
                               "-Orientation", file},
                  &facts));
      const QStringList f = facts.split('\t');
      QCOMPARE(f.size(), 5);
      QCOMPARE(QSize(f[0].toInt(), f[1].toInt()), s.Expected);
      QCOMPARE(f[2], QString("3"));
      QCOMPARE(f[3], QString("8"));
      QVERIFY2(f[4] == "-" || f[4] == "1", qPrintable(facts));
      // Upright: red at the top, green bottom left, blue bottom right, as identify reads the pixels.
      const int w = s.Expected.width(), h = s.Expected.height();
      QString pixels;
      QVERIFY(Run("convert", {file, "-format",
                              QString("%[pixel:p{%1,%2}] %[pixel:p{%3,%4}] %[pixel:p{%5,%4}]")
                                  .arg(w / 2).arg(h / 4).arg(w / 4).arg(3 * h / 4).arg(3 * w / 4),
                              "info:"},
                  &pixels));
      const QRegularExpression rgb("srgb\\((\\d+),(\\d+),(\\d+)\\)");
      QList<QColor> colours;
      for (auto it = rgb.globalMatch(pixels); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        colours << QColor(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
      }
      QCOMPARE(colours.size(), 3);
      const QColor want[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
      for (int k = 0; k < 3; ++k) {
        const QColor& c = colours[k];
        QVERIFY2(qAbs(c.red() - want[k].red()) < 24 && qAbs(c.green() - want[k].green()) < 24 &&
                     qAbs(c.blue() - want[k].blue()) < 24,
                 qPrintable(QString("%1: %2").arg(file, pixels)));
      }
    }
  }

  // Help opens the manual from the disk, not a web address.
  void helpIsTheManualOnDisk() {
    const QString manual = QString::fromStdString(HelpFileName());
    QVERIFY2(manual.endsWith("/doc/korvel/README.md"), qPrintable(manual));
    QFile f(manual);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("Korvel"));
  }
};

QTEST_MAIN(TGuiPhotoTest)
#include "gui_photo_test.moc"
