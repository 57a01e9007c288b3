/*
 * Implements the main window: builds its controls, restores and saves their settings through the
 * ini file, fills the source list from a folder, the command line or drops, and drives one batch
 * run at a time. A selection change loads the selected file into the source preview, in exact mode
 * takes its size into the width and height, and refreshes the output-name example. Start collects
 * every listed item with its selected flag, checks the name template and output clashes, then runs
 * a TBatchRun on a worker thread whose reporter queues each call to the GUI thread; RunFinished
 * joins it and copies its results back. While run_ is set, drops and new starts are refused and
 * closing only asks the run to stop.
 */
#include "app/gui/mainform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/batch/batchnaming.h"
#include "app/batch/batchplan.h"
#include "app/batch/batchrun.h"
#include "app/batch/batchtexts.h"
#include "app/gui/apppaths.h"
#include "app/gui/convertform.h"
#include "app/gui/guimessages.h"
#include "app/gui/mainformjob.h"
#include "app/gui/inifile.h"
#include "app/gui/updown.h"
#include "app/gui/viewform.h"
#include "app/gui/viewlog.h"
#include "imaging/codecs/coders/giflzw.h"
#include "imaging/io/iolzwhooks.h"
#include "imaging/codecs/coders/tifflzw.h"
#include "imaging/io/ioregistry.h"
#include "imaging/io/lumivexio.h"
#include "imaging/model/numerics.h"
#include "imaging/view/lumivexview_qt.h"

namespace fs = std::filesystem;

// Empty when the manual is neither installed nor in the build tree, which Button5Click reports.
std::string HelpFileName() { return AppDataFile("doc/korvel/README.md"); }

// Files that were not files count neither as tried nor as failed. With Failed 2 of 5 tried and
// NotStarted 3 of 8 selected the detail is two lines, "2 of 5 files failed — see the log" and "Run
// stopped: 3 of 8 selected files not converted"; a clean run gives "" and the box shows its text
// alone.
std::string RunClosingDetail(const TBatchResult& result) {
  int tried = 0;
  for (const TBatchFileResult& f : result.Files) tried += f.Outcome != boNotAFile;
  std::string detail;
  if (result.Failed > 0)
    detail = std::to_string(result.Failed) + " of " + std::to_string(tried) + " files failed \u2014 see the log";
  if (result.NotStarted > 0) {
    if (!detail.empty()) detail += "\n";
    detail += "Run stopped: " + std::to_string(result.NotStarted) + " of " + std::to_string(result.Selected) +
              " selected files not converted";
  }
  return detail;
}

namespace {

// Item data on column 0: the absolute path, and whether the item is a folder.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// StrToIntDef(text, 0).
int IntOf(const QString& text) {
  bool ok = false;
  // The trimmed text as an int; empty or non-numeric text such as "12a" gives 0.
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : 0;
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload: a missing path or a permission error reads as false instead of
  // throwing.
  return fs::is_regular_file(path, ec);
}

bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  // An empty path counts as no folder rather than the current one.
  return !path.empty() && fs::is_directory(path, ec);
}

// The folder part of a path with its trailing separator.
std::string ExtractFilePath(const std::string& path) {
  // Only '/' separates: "/a/b.jpg" gives "/a/", a bare "b.jpg" gives "".
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  // weakly_canonical resolves the existing part and keeps a tail that does not exist yet; on error
  // the path is used as given. Trailing slashes go except the root's, so "/tmp/out/" and
  // "/tmp/out" compare equal and "/" stays "/".
  std::string s = ec ? path : p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The batch run's view of the windows: the status window, message boxes and previews.
class TGuiReporter : public TBatchReporter {
 public:
  // Used on the GUI thread; reaches the controls through form_ and skips every status-window call
  // while frmStatus is null, as it is before SetWindows.
  explicit TGuiReporter(TForm1& form) : form_(form) {}
  void Information(const std::string& text) override { ShowAppMessage(&form_, mkInformation, text); }
  void Warning(const std::string& text) override { ShowAppMessage(&form_, mkMessage, text); }
  void SetPreviewsVisible(bool visible) override {
    form_.SourceLumivexView->setVisible(visible);
    form_.DestLumivexView->setVisible(visible);
  }
  void ClearLog() override {
    if (form_.frmStatus) form_.frmStatus->Memo1->clear();
  }
  void Log(const std::string& line) override {
    if (form_.frmStatus) form_.frmStatus->Memo1->appendPlainText(Q(line));
  }
  void RepaintLog() override {
    if (form_.frmStatus) form_.frmStatus->Memo1->viewport()->repaint();
  }
  void SetProgressMax(int max) override {
    // A negative count becomes 0.
    if (form_.frmStatus) form_.frmStatus->ProgressBar1->setMaximum(std::max(max, 0));
  }
  void SetProgress(int position) override {
    if (!form_.frmStatus) return;
    QProgressBar* bar = form_.frmStatus->ProgressBar1;
    // Positions are held inside the bar's range: 12 with a maximum of 10 shows as 10.
    bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
  }
  void ShowStatus() override {
    if (!form_.frmStatus) return;
    // Centred over the main window each time it appears, then painted at once instead of at the
    // next paint event.
    form_.frmStatus->CenterOver(&form_);
    form_.frmStatus->show();
    form_.frmStatus->OKBtn->repaint();
    form_.frmStatus->repaint();
  }
  void HideStatus() override {
    if (form_.frmStatus && form_.frmStatus->isVisible()) form_.frmStatus->hide();
  }
  // Lets the GUI handle pending events when the run calls in on the GUI thread.
  void ProcessMessages() override { QCoreApplication::processEvents(); }
  void Completed(const TBatchResult& result) override {
    // The closing detail says how many files failed or were left out; it is empty after a clean
    // run.
    ShowAppMessage(&form_, mkInformation, "Resize Completed!", RunClosingDetail(result));
  }

 private:
  TForm1& form_;
};

// The reporter of a run on a worker thread: every call is queued to the GUI
// thread in the order the run makes it, so the log keeps its order. Message
// boxes wait for their answer, as they do on the GUI thread.
class TQueuedReporter : public TBatchReporter {
 public:
  // Wraps a TGuiReporter whose calls run later on the GUI thread, through form_'s event queue.
  explicit TQueuedReporter(TForm1& form) : form_(form), gui_(form) {}
  // Blocking: the worker waits until the user has closed the box.
  void Information(const std::string& text) override { Wait([this, text] { gui_.Information(text); }); }
  void Warning(const std::string& text) override { Wait([this, text] { gui_.Warning(text); }); }
  void SetPreviewsVisible(bool visible) override { Post([this, visible] { gui_.SetPreviewsVisible(visible); }); }
  void ClearLog() override { Post([this] { gui_.ClearLog(); }); }
  // The line is captured by value because the lambda runs after this call returns.
  void Log(const std::string& line) override {
    Post([this, line] {
      if (!form_.frmStatus) return;
      gui_.Log(line);
      // The log follows its newest line.
      QScrollBar* bar = form_.frmStatus->Memo1->verticalScrollBar();
      bar->setValue(bar->maximum());
    });
  }
  // update schedules a paint, since this already runs from the GUI thread's queue.
  void RepaintLog() override {
    Post([this] {
      if (form_.frmStatus) form_.frmStatus->Memo1->viewport()->update();
    });
  }
  void SetProgressMax(int max) override { Post([this, max] { gui_.SetProgressMax(max); }); }
  void SetProgress(int position) override { Post([this, position] { gui_.SetProgress(position); }); }
  void ShowStatus() override { Post([this] { gui_.ShowStatus(); }); }
  void HideStatus() override { Post([this] { gui_.HideStatus(); }); }
  // The GUI thread runs its own loop meanwhile.
  void ProcessMessages() override {}
  // The result is copied into the call; the worker waits until the completion box is closed.
  void Completed(const TBatchResult& result) override { Wait([this, result] { gui_.Completed(result); }); }

 private:
  TForm1& form_;
  TGuiReporter gui_;
  template <typename F>
  void Post(F&& f) {
    // Returns at once; the lambdas run on form_'s thread in the order they were posted and capture
    // this, so the reporter must outlive every posted call.
    QMetaObject::invokeMethod(&form_, std::forward<F>(f), Qt::QueuedConnection);
  }
  template <typename F>
  void Wait(F&& f) {
    // Only for the worker thread: a blocking queued call to an object on the calling thread itself
    // would wait forever.
    QMetaObject::invokeMethod(&form_, std::forward<F>(f), Qt::BlockingQueuedConnection);
  }
};

// Button ids follow the texts, 0 Increase, 1 Decrease, 2 No Change; buttons is set to the new
// group for the caller.
QGroupBox* RadioGroup(const QString& title, QButtonGroup*& buttons, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  auto* layout = new QVBoxLayout(box);
  layout->setSpacing(2);
  buttons = new QButtonGroup(box);
  int id = 0;
  for (const char* text : {"Increase", "Decrease", "No Change"}) {
    auto* b = new QRadioButton(text, box);
    buttons->addButton(b, id++);
    layout->addWidget(b);
  }
  // No Change is checked until the settings say otherwise.
  buttons->button(2)->setChecked(true);
  return box;
}

}  // namespace

// Keeps the first n/2-2 and the last n/2-1 bytes around "...": with n 70 a longer text becomes 33
// + "..." + 34, 70 in all; a text of n bytes or fewer is returned as it is.
std::string ShortenMiddle(const std::string& text, int n) {
  if (static_cast<int>(text.size()) <= n) return text;
  const int k = n / 2 - 2;
  return text.substr(0, k) + "..." + text.substr(text.size() - (k + 1));
}

template <typename F>
void TForm1::Guarded(F&& f) {
  // Runs f and shows a std::exception as an error box over the window instead of letting it leave
  // the slot; other exception types pass on.
  try {
    f();
  } catch (const std::exception& e) {
    ShowAppMessage(this, mkError, e.what());
  }
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setObjectName("Form1");
  setWindowTitle("Korvel Photo Batch Resizer");
  // Title, system menu, minimise and close only: the window has no maximise button.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  BuildControls();
  FormCreate();
}

// One batch run on its worker thread, with views of its own: the previews
// stay with the GUI thread and get the result when the run has ended.
struct TForm1::TRunState {
  // Members are built in declaration order, so Reporter, Source and Dest exist before Run is given
  // references to them.
  explicit TRunState(TForm1& form) : Reporter(form), Run(Reporter, Source, Dest) {}
  TQueuedReporter Reporter;
  TLumivexView Source, Dest;
  TBatchRun Run;
  TBatchResult Result;
  // What the worker's run threw, rethrown on the GUI thread by RunFinished to show its message.
  std::exception_ptr Error;
  // Joined by RunFinished before the state is freed.
  std::thread Worker;
};

TForm1::~TForm1() {
  if (run_) {
    // Closing was bypassed: stop the run and let it end before the controls go.
    closeAfterRun_ = false;
    // closeAfterRun_ is cleared so RunFinished does not close a window being destroyed; the loop
    // then runs the queued reporter calls and RunFinished, in 50 ms slices, until run_ is null.
    StopRun();
    while (run_) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // Writes the settings file; destroyed_ makes a second call a no-op.
  FormDestroy();
}

// Until this is called the three windows are null, and the reporter and the view buttons skip
// them.
void TForm1::SetWindows(TfrmStatus* status, TfrmView* view, TViewLogFile* viewLog) {
  frmStatus = status;
  frmView = view;
  ViewLogFile = viewLog;
}

void TForm1::BuildControls() {
  // Every control gets a Qt parent, so the window owns and deletes them; signals are connected at
  // the end, after all controls exist.
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* main = new QHBoxLayout(central);

  // --- source ---------------------------------------------------------------------
  auto* source = new QGroupBox("Source", central);
  auto* sl = new QVBoxLayout(source);
  ShellComboBox1 = new QComboBox(source);
  ShellComboBox1->setObjectName("ShellComboBox1");
  ShellComboBox1->setEditable(true);
  // Editable for typed paths, but Enter adds no item: OpenFolder rebuilds the list itself.
  ShellComboBox1->setInsertPolicy(QComboBox::NoInsert);
  sl->addWidget(ShellComboBox1);
  ShellListView1 = new QTreeWidget(source);
  ShellListView1->setObjectName("ShellListView1");
  ShellListView1->setHeaderLabels({"Name", "Size", "Type", "Date Modified"});
  ShellListView1->setRootIsDecorated(false);
  ShellListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ShellListView1->setUniformRowHeights(true);
  ShellListView1->header()->setStretchLastSection(false);
  ShellListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < 4; ++c) ShellListView1->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  ShellListView1->setMinimumWidth(460);
  ShellListView1->setToolTip("Drop photos and folders here to add them");
  // Drops arrive at the viewport, not at the tree, so the event filter watches the viewport.
  ShellListView1->viewport()->setAcceptDrops(true);
  ShellListView1->viewport()->installEventFilter(this);
  sl->addWidget(ShellListView1, 1);
  auto* srcRow = new QHBoxLayout;
  SourceLumivexView = new TLumivexViewQt(source);
  SourceLumivexView->setObjectName("SourceLumivexView");
  SourceLumivexView->setFixedSize(90, 90);
  {
    QSizePolicy keep = SourceLumivexView->sizePolicy();
    keep.setRetainSizeWhenHidden(true);  // hiding a preview does not move the other controls
    SourceLumivexView->setSizePolicy(keep);
  }
  srcRow->addWidget(SourceLumivexView);
  auto* srcInfo = new QGridLayout;
  edtInputFilename = new QLineEdit(source);
  edtInputFilename->setObjectName("edtInputFilename");
  edtInputFilename->setToolTip("Files");
  btnSelectAll = new QPushButton("Select All", source);
  btnSelectAll->setObjectName("btnSelectAll");
  SelectedFilesLabel = new QLabel("Selected files:", source);
  SelectedFilesLabel->setObjectName("SelectedFilesLabel");
  InputFolderLabel = new QLabel("Source Folder: Desktop", source);
  InputFolderLabel->setObjectName("InputFolderLabel");
  InputFolderLabel->setMinimumWidth(100);
  // An ignored horizontal size: a long folder text does not widen the window; ShortenMiddle keeps
  // it readable.
  InputFolderLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  srcInfo->addWidget(edtInputFilename, 0, 0);
  srcInfo->addWidget(btnSelectAll, 0, 1);
  srcInfo->addWidget(SelectedFilesLabel, 1, 0, 1, 2);
  srcInfo->addWidget(InputFolderLabel, 2, 0, 1, 2);
  cbSubFolders = new QCheckBox("Include sub-folders", source);
  cbSubFolders->setObjectName("cbSubFolders");
  cbSubFolders->setToolTip("A folder dropped onto the list adds the photos of its sub-folders too");
  srcInfo->addWidget(cbSubFolders, 3, 0, 1, 2);
  srcInfo->setRowStretch(4, 1);
  srcRow->addLayout(srcInfo, 1);
  sl->addLayout(srcRow);
  main->addWidget(source, 1);

  // --- destination ------------------------------------------------------------------
  auto* right = new QVBoxLayout;
  auto* dest = new QGroupBox("Destination", central);
  auto* dl = new QGridLayout(dest);
  edtOutputFolder = new QLineEdit(dest);
  edtOutputFolder->setObjectName("edtOutputFolder");
  edtOutputFolder->setToolTip("Destination folder");
  btnBrowse = new QPushButton("Browse", dest);
  btnBrowse->setObjectName("btnBrowse");
  btnBrowse->setToolTip("Browse for output folder");
  cmbOutputTypeFilter = new QComboBox(dest);
  cmbOutputTypeFilter->setObjectName("cmbOutputTypeFilter");
  cmbOutputTypeFilter->setToolTip("Destination file type");
  // Each item's data is the type's mask, read back by NameTemplateChange for the example's
  // extension.
  for (const TBatchOutputType& t : BatchOutputTypes) cmbOutputTypeFilter->addItem(t.Description, t.Mask);
  cmbOutputColor = new QComboBox(dest);
  cmbOutputColor->setObjectName("cmbOutputColor");
  cmbOutputColor->setToolTip("Destination file color");
  for (const char* name : BatchColorNames) cmbOutputColor->addItem(name);
  // ReadSettings replaces this with the saved index, or 0 when none is saved.
  cmbOutputColor->setCurrentIndex(6);
  cmbOutputProfile = new QComboBox(dest);
  cmbOutputProfile->setObjectName("cmbOutputProfile");
  cmbOutputProfile->setToolTip(
      "Keep: colours and profile stay where the file can hold the profile, else converted to sRGB\n"
      "sRGB: every file converted to sRGB");
  for (const char* name : {"Keep", "sRGB"}) cmbOutputProfile->addItem(name);
  cmbMetadata = new QComboBox(dest);
  cmbMetadata->setObjectName("cmbMetadata");
  cmbMetadata->setToolTip("Keep: EXIF, IPTC and XMP go into outputs that can hold them\nStrip: outputs carry none");
  for (const char* name : {"Keep", "Strip"}) cmbMetadata->addItem(name);
  DestLumivexView = new TLumivexViewQt(dest);
  DestLumivexView->setObjectName("DestLumivexView");
  DestLumivexView->setFixedSize(90, 90);
  {
    QSizePolicy keep = DestLumivexView->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    DestLumivexView->setSizePolicy(keep);
  }
  dl->addWidget(new QLabel("Folder:", dest), 0, 0);
  dl->addWidget(edtOutputFolder, 0, 1, 1, 2);
  dl->addWidget(btnBrowse, 0, 3);
  dl->addWidget(new QLabel("Type:", dest), 1, 0);
  dl->addWidget(cmbOutputTypeFilter, 1, 1, 1, 2);
  dl->addWidget(new QLabel("Color:", dest), 2, 0);
  dl->addWidget(cmbOutputColor, 2, 1, 1, 2);
  dl->addWidget(new QLabel("Colour profile:", dest), 3, 0);
  dl->addWidget(cmbOutputProfile, 3, 1, 1, 2);
  dl->addWidget(new QLabel("Metadata:", dest), 4, 0);
  dl->addWidget(cmbMetadata, 4, 1, 1, 2);
  edtNameTemplate = new QLineEdit(dest);
  edtNameTemplate->setObjectName("edtNameTemplate");
  edtNameTemplate->setPlaceholderText("{name}");
  edtNameTemplate->setToolTip(
      "Output names: {name} {ext} {w} {h} {n} {n:4} {date} {date:%Y-%m-%d} {folder}; a / makes sub-folders.\n"
      "Empty: each output keeps its input's name");
  NameExampleLabel = new QLabel(dest);
  NameExampleLabel->setObjectName("NameExampleLabel");
  NameExampleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  dl->addWidget(new QLabel("Name:", dest), 5, 0);
  dl->addWidget(edtNameTemplate, 5, 1, 1, 3);
  dl->addWidget(NameExampleLabel, 6, 1, 1, 3);
  // Spans rows 1 to 3 of the last column, beside the type, colour and profile boxes.
  dl->addWidget(DestLumivexView, 1, 3, 3, 1, Qt::AlignRight | Qt::AlignTop);
  dl->setColumnStretch(1, 1);
  right->addWidget(dest);

  // --- size and options -------------------------------------------------------------
  auto* options = new QHBoxLayout;
  auto* size = new QGroupBox("Size", central);
  auto* zl = new QGridLayout(size);
  edtWidth = new QLineEdit("320", size);
  edtWidth->setObjectName("edtWidth");
  edtHeight = new QLineEdit("240", size);
  edtHeight->setObjectName("edtHeight");
  for (QLineEdit* e : {edtWidth, edtHeight}) e->setMaximumWidth(70);
  UpDown1 = new TUpDown(edtWidth, 1, 8000, 10, size);
  UpDown1->setObjectName("UpDown1");
  UpDown2 = new TUpDown(edtHeight, 1, 8000, 10, size);
  UpDown2->setObjectName("UpDown2");
  TrackBar2 = new QSlider(Qt::Horizontal, size);
  TrackBar2->setObjectName("TrackBar2");
  // TrackBar2Change passes the value on as the step of both width and height spinners.
  TrackBar2->setRange(1, 100);
  TrackBar2->setValue(10);
  TrackBar2->setToolTip("Spin Edit Increment");
  cbResizeOutput = new QCheckBox("Resize Output File", size);
  cbResizeOutput->setObjectName("cbResizeOutput");
  cbResizeOutput->setChecked(true);
  cbAspectRatio = new QCheckBox("Aspect ratio", size);
  cbAspectRatio->setObjectName("cbAspectRatio");
  cbAspectRatio->setChecked(true);
  cbRotate90 = new QCheckBox("Rotate 90 degrees", size);
  cbRotate90->setObjectName("cbRotate90");
  cmbFilter = new QComboBox(size);
  cmbFilter->setObjectName("cmbFilter");
  for (const char* name : BatchFilterNames) cmbFilter->addItem(name);
  cmbFilter->setCurrentIndex(0);
  zl->addWidget(new QLabel("Width:", size), 0, 0);
  zl->addWidget(edtWidth, 0, 1);
  zl->addWidget(UpDown1, 0, 2);
  zl->addWidget(new QLabel("Height:", size), 1, 0);
  zl->addWidget(edtHeight, 1, 1);
  zl->addWidget(UpDown2, 1, 2);
  zl->addWidget(new QLabel("Increment:", size), 2, 0);
  zl->addWidget(TrackBar2, 2, 1, 1, 2);
  zl->addWidget(cbResizeOutput, 3, 0, 1, 3);
  zl->addWidget(cbAspectRatio, 4, 0, 1, 3);
  zl->addWidget(cbRotate90, 5, 0, 1, 3);
  zl->addWidget(new QLabel("Filter:", size), 6, 0);
  zl->addWidget(cmbFilter, 6, 1, 1, 2);
  zl->setRowStretch(7, 1);
  options->addWidget(size);

  auto* format = new QGroupBox("Options", central);
  auto* fl = new QGridLayout(format);
  cbDither = new QCheckBox("Floyd Steinberg &Dither", format);
  cbDither->setObjectName("cbDither");
  cbQuantize = new QCheckBox("&Quantize", format);
  cbQuantize->setObjectName("cbQuantize");
  cmbTIFF_Compression = new QComboBox(format);
  cmbTIFF_Compression->setObjectName("cmbTIFF_Compression");
  for (const char* item : BatchTIFFCompressionItems) cmbTIFF_Compression->addItem(item);
  cmbTIFF_Compression->setCurrentIndex(5);
  cmbPNG_Compression = new QComboBox(format);
  cmbPNG_Compression->setObjectName("cmbPNG_Compression");
  // Levels 0 to 9, so the index equals the level.
  for (int i = 0; i <= 9; ++i) cmbPNG_Compression->addItem(QString::number(i));
  cmbPNG_Compression->setCurrentIndex(5);
  cmbJPEG_Quality = new QComboBox(format);
  cmbJPEG_Quality->setObjectName("cmbJPEG_Quality");
  // The items show the quality JPEGQualityOfIndex gives for each index.
  for (int i = 0; i < BatchJPEGQualityCount; ++i) cmbJPEG_Quality->addItem(QString::number(JPEGQualityOfIndex(i)));
  cmbJPEG_Quality->setCurrentIndex(22);
  fl->addWidget(cbDither, 0, 0, 1, 2);
  fl->addWidget(cbQuantize, 1, 0, 1, 2);
  fl->addWidget(new QLabel("TIFF:", format), 2, 0);
  fl->addWidget(cmbTIFF_Compression, 2, 1);
  fl->addWidget(new QLabel("PNG:", format), 3, 0);
  fl->addWidget(cmbPNG_Compression, 3, 1);
  fl->addWidget(new QLabel("JPEG Quality:", format), 4, 0);
  fl->addWidget(cmbJPEG_Quality, 4, 1);
  fl->setRowStretch(5, 1);
  options->addWidget(format);
  right->addLayout(options);

  // How the width and height above apply: exactly, as a box each photo fits
  // in with its own aspect ratio, or other sizes that keep the aspect ratio.
  SizeModeGroup = new QGroupBox("Size mode", central);
  SizeModeGroup->setObjectName("SizeModeGroup");
  auto* ml = new QGridLayout(SizeModeGroup);
  SizeModeButtons = new QButtonGroup(SizeModeGroup);
  // Indexed by the size-mode constants, which are also the button ids, so checkedId maps straight
  // to a mode.
  const char* const modeTexts[smSizeModeCount] = {"Exact (as above)", "Fit inside W x H", "Long side", "Percent"};
  for (int i = 0; i < smSizeModeCount; ++i) {
    auto* b = new QRadioButton(modeTexts[i], SizeModeGroup);
    SizeModeButtons->addButton(b, i);
  }
  SizeModeButtons->button(smExact)->setChecked(true);
  spnLongSide = new QSpinBox(SizeModeGroup);
  spnLongSide->setObjectName("spnLongSide");
  spnLongSide->setRange(1, 65535);
  spnLongSide->setValue(1920);
  spnLongSide->setSuffix(" px");
  spnPercent = new QSpinBox(SizeModeGroup);
  spnPercent->setObjectName("spnPercent");
  spnPercent->setRange(1, 1000);
  spnPercent->setValue(50);
  spnPercent->setSuffix(" %");
  cbNeverEnlarge = new QCheckBox("Never enlarge", SizeModeGroup);
  cbNeverEnlarge->setObjectName("cbNeverEnlarge");
  cbNeverEnlarge->setToolTip("A photo smaller than the size keeps its own size");
  ml->addWidget(SizeModeButtons->button(smExact), 0, 0);
  ml->addWidget(SizeModeButtons->button(smFit), 1, 0);
  ml->addWidget(SizeModeButtons->button(smLongSide), 0, 1);
  ml->addWidget(spnLongSide, 0, 2);
  ml->addWidget(SizeModeButtons->button(smPercent), 1, 1);
  ml->addWidget(spnPercent, 1, 2);
  ml->addWidget(cbNeverEnlarge, 0, 3);
  ml->setColumnStretch(3, 1);
  right->addWidget(SizeModeGroup);

  auto* adjust = new QHBoxLayout;
  BrightnessRadioGroup = RadioGroup("Brightness", BrightnessButtons, central);
  BrightnessRadioGroup->setObjectName("BrightnessRadioGroup");
  ContrastRadioGroup = RadioGroup("Contrast", ContrastButtons, central);
  ContrastRadioGroup->setObjectName("ContrastRadioGroup");
  adjust->addWidget(BrightnessRadioGroup);
  adjust->addWidget(ContrastRadioGroup);
  auto* amount = new QGroupBox("Amount", central);
  auto* al = new QGridLayout(amount);
  Edit1 = new QLineEdit("50", amount);
  Edit1->setObjectName("Edit1");
  Edit1->setMaximumWidth(60);
  UpDownAmount = new TUpDown(Edit1, 0, 100, 10, amount);
  UpDownAmount->setObjectName("UpDownAmount");
  cbSaveLogFile = new QCheckBox("Save Log File", amount);
  cbSaveLogFile->setObjectName("cbSaveLogFile");
  cbSaveLogFile->setChecked(true);
  al->addWidget(Edit1, 0, 0);
  al->addWidget(UpDownAmount, 0, 1);
  al->addWidget(cbSaveLogFile, 1, 0, 1, 3);
  al->setColumnStretch(2, 1);
  al->setRowStretch(2, 1);
  adjust->addWidget(amount);
  right->addLayout(adjust);

  auto* buttons = new QHBoxLayout;
  Button1 = new QPushButton("View Image", central);
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("View Log File", central);
  Button2->setObjectName("Button2");
  btnStart = new QPushButton("Start", central);
  btnStart->setObjectName("btnStart");
  btnStop = new QPushButton("Stop", central);
  btnStop->setObjectName("btnStop");
  btnStop->setToolTip("Stop after the files in progress (Escape in the status window does the same)");
  // Hidden until ShowRunning swaps it with Start.
  btnStop->hide();
  btnClose = new QPushButton("Close", central);
  btnClose->setObjectName("btnClose");
  Button5 = new QPushButton("Help", central);
  Button5->setObjectName("Button5");
  for (QPushButton* b : {Button1, Button2, btnStart, btnStop, btnClose, Button5}) buttons->addWidget(b);
  right->addStretch(1);
  right->addLayout(buttons);
  main->addLayout(right);

  // --- wiring -------------------------------------------------------------------------
  connect(edtWidth, &QLineEdit::textChanged, this, [this] { edtWidthChange(); });
  connect(edtHeight, &QLineEdit::textChanged, this, [this] { edtHeightChange(); });
  connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });
  // Loading the selected file can throw, so selection changes run through Guarded.
  connect(ShellListView1, &QTreeWidget::itemSelectionChanged, this, [this] { Guarded([this] { ShellListView1Change(); }); });
  connect(ShellListView1, &QTreeWidget::itemClicked, this, [this] { ShellListView1Click(); });
  // Activating a folder opens it; activating a file does nothing here.
  connect(ShellListView1, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    if (item->data(0, kFolderRole).toBool()) OpenFolder(S(item->data(0, kPathRole).toString()));
  });
  // Chain items carry their path as data; an entry without data falls back to the text shown.
  connect(ShellComboBox1, &QComboBox::activated, this, [this](int index) {
    const QString path = ShellComboBox1->itemData(index).toString();
    OpenFolder(S(path.isEmpty() ? ShellComboBox1->currentText() : path));
  });
  connect(ShellComboBox1->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { OpenFolder(S(ShellComboBox1->currentText())); });
  connect(btnSelectAll, &QPushButton::clicked, this, [this] { btnSelectAllClick(); });
  connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
  connect(edtOutputFolder, &QLineEdit::textChanged, this, [this] { edtOutputFolderChange(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(btnStart, &QPushButton::clicked, this, [this] { Guarded([this] { btnStartClick(); }); });
  connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(edtNameTemplate, &QLineEdit::textChanged, this, [this] { NameTemplateChange(); });
  connect(cmbOutputTypeFilter, &QComboBox::currentIndexChanged, this, [this] { NameTemplateChange(); });
  // idToggled fires for the button turned off and for the one turned on; only the latter updates
  // the controls.
  connect(SizeModeButtons, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) SizeModeChange();
  });
  // Enter in the window presses Start.
  btnStart->setDefault(true);
}

void TForm1::FormCreate() {
  // Defaults that ReadSettings may replace; FUpdatingSize stays true until the first activation,
  // so the width and height set while starting do not rewrite each other.
  cmbOutputTypeFilter->setCurrentIndex(0);
  edtInputFilename->setText("*.JPG");
  FInputPath = "/";
  FOutputPath = "/";
  InputFolderLabel->setText(Q("Source Folder: " + FInputPath));
  FUpdatingSize = true;
  FSourceWidth = 640;
  FSourceHeight = 480;
  // The GIF and TIFF LZW hooks get their coders before any file is read or listed.
  GifLzwDecompressHook = GifLzwDecompress;
  GifLzwCompressHook = GifLzwCompress;
  TiffLzwDecompressHook = TiffLzwDecompress;
  TiffLzwCompressHook = TiffLzwCompress;
  for (TLumivexViewQt* v : {SourceLumivexView, DestLumivexView}) {
    v->SetBackground(0x00FFFFFF);
    v->SetBackgroundStyle(lxbsChessboard);
    v->AutoFit = true;
    v->SetEnableAlphaChannel(true);
    v->SetChessboardStyle(4, bsSolid);
    v->Clear();
  }
  SourceLumivexView->Hint = "Source image";
  DestLumivexView->Hint = "Destination image";
  // Settings first, so the home folder is listed with the saved options in place.
  ReadSettings();
  OpenFolder(QDir::homePath().toStdString());
}

void TForm1::ReadSettings() {
  const TIniFile ini(AppSettingsFileName());
  // The client area's position: it survives window managers that place frames differently.
  adjustSize();
  // adjustSize first gives the window its layout size, which setGeometry keeps while moving it to
  // the saved position.
  setGeometry(ini.ReadInteger("Form", "Left", 10), ini.ReadInteger("Form", "Top", 10), width(), height());
  // 1 minimised, 2 maximised, any other value normal; FormDestroy writes the same codes.
  switch (ini.ReadInteger("Form", "Window State", 0)) {
    case 1: setWindowState(Qt::WindowMinimized); break;
    case 2: setWindowState(Qt::WindowMaximized); break;
    default: break;
  }
  cbAspectRatio->setChecked(ini.ReadBool("Configure", "Aspect Ratio", true));
  cbDither->setChecked(ini.ReadBool("Configure", "Dither", true));
  cbQuantize->setChecked(ini.ReadBool("Configure", "Quantize", true));
  cbResizeOutput->setChecked(ini.ReadBool("Configure", "Resize Output", true));
  cmbOutputColor->setCurrentIndex(ini.ReadInteger("Configure", "OutputColor", 0));
  // Clamped to 0..1: a saved 7 picks sRGB, a saved -2 Keep.
  cmbOutputProfile->setCurrentIndex(std::clamp(ini.ReadInteger("Configure", "Output Profile", 0), 0, 1));
  UpDown1->SetPosition(ini.ReadInteger("Configure", "Dimensions Width", 360));
  UpDown2->SetPosition(ini.ReadInteger("Configure", "Dimensions Height", 480));
  edtOutputFolder->setText(Q(ini.ReadString("Configure", "Output Folder", S(QDir::tempPath()))));
  // What came after; their defaults are the controls' own.
  auto index = [&](const char* key, int def, int count) {
    // An index outside 0..count-1 gives def: a saved Filter of 99 picks filter 0.
    const int i = ini.ReadInteger("Configure", key, def);
    return i >= 0 && i < count ? i : def;
  };
  cmbOutputTypeFilter->setCurrentIndex(index("Output Type", 0, cmbOutputTypeFilter->count()));
  // Stored as a boolean: true picks Keep, index 0.
  cmbMetadata->setCurrentIndex(ini.ReadBool("Configure", "Keep Metadata", true) ? 0 : 1);
  cmbFilter->setCurrentIndex(index("Filter", 0, cmbFilter->count()));
  SizeModeButtons->button(index("Size Mode", smExact, smSizeModeCount))->setChecked(true);
  // The spin boxes clamp out-of-range values: a saved Percent of 5000 shows 1000.
  spnLongSide->setValue(ini.ReadInteger("Configure", "Long Side", spnLongSide->value()));
  spnPercent->setValue(ini.ReadInteger("Configure", "Percent", spnPercent->value()));
  cbNeverEnlarge->setChecked(ini.ReadBool("Configure", "Never Enlarge", false));
  cbSubFolders->setChecked(ini.ReadBool("Configure", "Include Subfolders", false));
  edtNameTemplate->setText(Q(ini.ReadString("Configure", "Name Template", "")));
  // Called by hand because checking the already checked exact button emits no signal, and the
  // enabled states must still be set.
  SizeModeChange();
}

// Runs on every activation; only the first changes anything, by ending the start-up block set in
// FormCreate.
void TForm1::FormActivate() { FUpdatingSize = false; }

void TForm1::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TForm1::FormDestroy() {
  // Reached from the destructor; the flag keeps the file from being written twice.
  if (destroyed_) return;
  destroyed_ = true;
  // The file is loaded first, so keys this window does not write survive the rewrite.
  TIniFile ini(AppSettingsFileName());
  const QPoint at = geometry().topLeft();
  ini.WriteInteger("Form", "Left", at.x());
  ini.WriteInteger("Form", "Top", at.y());
  const Qt::WindowStates state = windowState();
  // Minimised wins when both flags are set.
  ini.WriteInteger("Form", "Window State", state & Qt::WindowMinimized ? 1 : state & Qt::WindowMaximized ? 2 : 0);
  ini.WriteBool("Configure", "Aspect Ratio", cbAspectRatio->isChecked());
  ini.WriteBool("Configure", "Dither", cbDither->isChecked());
  ini.WriteBool("Configure", "Quantize", cbQuantize->isChecked());
  ini.WriteBool("Configure", "Resize Output", cbResizeOutput->isChecked());
  ini.WriteInteger("Configure", "OutputColor", cmbOutputColor->currentIndex());
  ini.WriteInteger("Configure", "Output Profile", cmbOutputProfile->currentIndex());
  ini.WriteInteger("Configure", "Dimensions Width", UpDown1->Position());
  ini.WriteInteger("Configure", "Dimensions Height", UpDown2->Position());
  ini.WriteString("Configure", "Output Folder", S(edtOutputFolder->text()));
  ini.WriteInteger("Configure", "Output Type", cmbOutputTypeFilter->currentIndex());
  ini.WriteBool("Configure", "Keep Metadata", cmbMetadata->currentIndex() != 1);
  ini.WriteInteger("Configure", "Filter", cmbFilter->currentIndex());
  ini.WriteInteger("Configure", "Size Mode", SizeModeIndex());
  ini.WriteInteger("Configure", "Long Side", spnLongSide->value());
  ini.WriteInteger("Configure", "Percent", spnPercent->value());
  ini.WriteBool("Configure", "Never Enlarge", cbNeverEnlarge->isChecked());
  ini.WriteBool("Configure", "Include Subfolders", cbSubFolders->isChecked());
  ini.WriteString("Configure", "Name Template", S(edtNameTemplate->text()));
  ini.UpdateFile();
}

// --- sizes -------------------------------------------------------------------------------

void TForm1::SizeChanged(bool width) {
  // A zero source size becomes 640x480, so the ratio below never divides by zero.
  if (FSourceWidth == 0) FSourceWidth = 640;
  if (FSourceHeight == 0) FSourceHeight = 480;
  // Only in exact mode with the aspect box ticked; FUpdatingSize keeps the edit made below from
  // calling back into this method.
  if (!cbAspectRatio->isChecked() || FUpdatingSize || SizeModeIndex() != smExact) return;
  FUpdatingSize = true;
  if (width) {
    const int64_t w = IntOf(edtWidth->text());
    // Multiplied in 64 bits: width 1000 for a 4000x3000 source gives height LXRound(3000000 /
    // 4000.0) = 750.
    edtHeight->setText(QString::number(LXRound(static_cast<double>(w * FSourceHeight) / FSourceWidth)));
  } else {
    const int64_t h = IntOf(edtHeight->text());
    edtWidth->setText(QString::number(LXRound(static_cast<double>(h * FSourceWidth) / FSourceHeight)));
  }
  FUpdatingSize = false;
}

int TForm1::SizeModeIndex() const {
  // checkedId is -1 when no button is checked; that and any unknown id read as exact.
  const int id = SizeModeButtons->checkedId();
  return id >= 0 && id < smSizeModeCount ? id : smExact;
}

void TForm1::SizeModeChange() {
  const int mode = SizeModeIndex();
  // The width and height are a box in the fit mode and unused by the long side and percent modes.
  cbAspectRatio->setEnabled(mode == smExact);
  for (QWidget* w : {static_cast<QWidget*>(edtWidth), static_cast<QWidget*>(edtHeight),
                     static_cast<QWidget*>(UpDown1), static_cast<QWidget*>(UpDown2)})
    w->setEnabled(mode == smExact || mode == smFit);
  spnLongSide->setEnabled(mode == smLongSide);
  spnPercent->setEnabled(mode == smPercent);
}

void TForm1::NameTemplateChange() {
  // An empty template is not validated: the outputs keep their inputs' names.
  const std::string tpl = S(edtNameTemplate->text().trimmed());
  if (!tpl.empty()) {
    if (const std::string problem = ValidateNameTemplate(tpl); !problem.empty()) {
      NameExampleLabel->setText(Q("Name template: " + problem));
      return;
    }
  }
  QTreeWidgetItem* first = nullptr;
  // The selected file with the lowest row wins, whatever order selectedItems returns; folders are
  // skipped.
  for (QTreeWidgetItem* item : ShellListView1->selectedItems())
    if (!item->data(0, kFolderRole).toBool() && (first == nullptr || ShellListView1->indexOfTopLevelItem(item) <
                                                                        ShellListView1->indexOfTopLevelItem(first)))
      first = item;
  if (first == nullptr) {
    NameExampleLabel->setText("Example: select a photo");
    return;
  }
  TConversionJob job;
  job.OutputFormat = MaskExtension(S(cmbOutputTypeFilter->currentData().toString()));
  if (!job.OutputFormat.empty()) job.OutputFormat.erase(0, 1);
  job.Naming.Template = tpl;
  job.OutputFolder = "/";
  std::string reason;
  const std::string out = PlannedOutputOf(job, TBatchItem(S(first->data(0, kPathRole).toString()), true), 0,
                                          nullptr, reason);
  // An empty name means planning failed and reason says why; the output is planned into the root
  // folder, whose leading '/' is cut off for the example.
  NameExampleLabel->setText(Q(out.empty() ? "Name template: " + reason
                                          : "Example: " + first->text(0).toStdString() + " \u2192 " + out.substr(1)));
}

bool TForm1::CheckOutputNames(const std::vector<TBatchItem>& items) {
  // The same job the run gets, so the check sees exactly the names the run would write.
  const TConversionJob job = MainWindowJob(*this);
  if (!job.Naming.Template.empty()) {
    if (const std::string problem = ValidateNameTemplate(job.Naming.Template); !problem.empty()) {
      ShowAppMessage(this, mkError, "The name template cannot name the outputs: " + problem);
      return false;
    }
  }
  const TBatchPlan plan = PlanOutputs(job, items);
  // Any clash stops the start before anything is written.
  if (plan.Clashes == 0) return true;
  std::string list;
  int shown = 0;
  for (const TPlannedOutput& f : plan.Files) {
    if (f.ClashWith < 0) continue;
    // At most 10 clashing inputs are listed, then "...".
    if (++shown > 10) {
      list += "\n...";
      break;
    }
    list += "\n" + items[static_cast<size_t>(f.Item)].Path + " \u2192 " + f.Output;
  }
  ShowAppMessage(this, mkError,
                 std::to_string(plan.Clashes) +
                     " selected files would share an output; nothing was converted. A name template such as "
                     "{folder}_{name} tells them apart:" + list);
  return false;
}

void TForm1::edtWidthChange() { SizeChanged(true); }
void TForm1::edtHeightChange() { SizeChanged(false); }

void TForm1::TrackBar2Change() {
  const QString text = QString::number(TrackBar2->value());
  TrackBar2->setToolTip(text);
  // Shows the new step at the cursor while the slider moves.
  QToolTip::showText(QCursor::pos(), text, TrackBar2);
  UpDown1->SetIncrement(TrackBar2->value());
  UpDown2->SetIncrement(TrackBar2->value());
}

// --- the source list -----------------------------------------------------------------------

void TForm1::OpenFiles(const std::vector<std::string>& paths) {
  // The folder of the first path is opened and every listed file among the paths selected; a first
  // path that is a folder is opened and the other paths ignored.
  if (paths.empty()) return;
  const QFileInfo first(Q(paths.front()));
  if (first.isDir()) {
    OpenFolder(S(first.absoluteFilePath()));
    return;
  }
  OpenFolder(S(first.absolutePath()));
  QStringList wanted;
  // Compared by canonical path, so a relative path or a symlink to a listed file still selects it.
  for (const std::string& p : paths) wanted << QFileInfo(Q(p)).canonicalFilePath();
  for (int i = 0; i < ShellListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ShellListView1->topLevelItem(i);
    if (wanted.contains(QFileInfo(item->data(0, kPathRole).toString()).canonicalFilePath())) item->setSelected(true);
  }
}

void TForm1::OpenFolder(const std::string& folder) {
  // A missing folder leaves the list as it is.
  if (!DirectoryExists(folder)) return;
  folder_ = Canonical(folder);
  // Clearing and refilling emits no selection changes, so FCurrentFile and the previews keep their
  // last state.
  const QSignalBlocker block(ShellListView1);
  ShellListView1->clear();
  QDir dir(Q(folder_));
  // Folders first, then names without regard to case; hidden entries are left out by QDir's
  // default filter.
  const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot,
                                                  QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& fi : entries) AddListItem(fi, fi.fileName());
  // The folder combo shows the chain of folders down to this one.
  const QSignalBlocker blockCombo(ShellComboBox1);
  ShellComboBox1->clear();
  QStringList chain;
  // cdUp fails at the root, so for /home/me the combo lists /, /home and /home/me, the folder
  // itself last and current.
  for (QDir d(Q(folder_));; ) {
    chain.prepend(d.absolutePath());
    if (!d.cdUp()) break;
  }
  for (const QString& p : chain) ShellComboBox1->addItem(style()->standardIcon(QStyle::SP_DirIcon), p, p);
  ShellComboBox1->setCurrentIndex(ShellComboBox1->count() - 1);
  FInputPath = AddTrailingBackslash(folder_);
  // At most 70 characters, shortened in the middle.
  InputFolderLabel->setText(Q(ShortenMiddle("Source Folder: " + folder_, 70)));
}

QTreeWidgetItem* TForm1::AddListItem(const QFileInfo& fi, const QString& text) {
  auto* item = new QTreeWidgetItem(ShellListView1);
  const bool isDir = fi.isDir();
  item->setText(0, text);
  item->setIcon(0, style()->standardIcon(isDir ? QStyle::SP_DirIcon : QStyle::SP_FileIcon));
  // Files show their size in the locale's units and their upper-cased suffix, such as "JPG File";
  // folders show no size and "Folder".
  item->setText(1, isDir ? QString() : QLocale().formattedDataSize(fi.size()));
  item->setText(2, isDir ? QStringLiteral("Folder") : fi.suffix().toUpper() + QStringLiteral(" File"));
  item->setText(3, fi.lastModified().toString("yyyy-MM-dd HH:mm"));
  item->setData(0, kPathRole, fi.absoluteFilePath());
  item->setData(0, kFolderRole, isDir);
  return item;
}

void TForm1::AddDroppedPaths(const QStringList& paths) {
  // What is listed already, by canonical path.
  QHash<QString, QTreeWidgetItem*> listed;
  // Adds the dropped files not listed yet and selects them along with the earlier selection; a
  // file already listed is only selected.
  for (int i = 0; i < ShellListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ShellListView1->topLevelItem(i);
    listed.insert(QFileInfo(item->data(0, kPathRole).toString()).canonicalFilePath(), item);
  }
  // Files first as dropped, then each folder's readable files by path; the
  // text of a folder's file is its path from the folder's parent ("trip/100/IMG_1.jpg").
  std::vector<std::pair<QFileInfo, QString>> files;
  for (const QString& path : paths) {
    const QFileInfo fi(path);
    if (fi.isFile()) {
      files.emplace_back(fi, fi.fileName());
    } else if (fi.isDir()) {
      const QDir parent = QFileInfo(fi.absoluteFilePath()).dir();
      QStringList found;
      // Sub-folders are searched only when the check box is ticked.
      QDirIterator it(fi.absoluteFilePath(), QDir::Files | QDir::NoDotAndDotDot,
                      cbSubFolders->isChecked() ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
      while (it.hasNext()) {
        const QString file = it.next();
        // Only files that IsReadableFile accepts; a file dropped on its own is added without that
        // check.
        if (IsReadableFile(S(file))) found << file;
      }
      // Sorted without regard to case, so the order does not depend on the iterator's.
      found.sort(Qt::CaseInsensitive);
      for (const QString& file : found) files.emplace_back(QFileInfo(file), parent.relativeFilePath(file));
    }
  }
  if (files.empty()) return;
  {
    // One selection change for the whole drop.
    const QSignalBlocker block(ShellListView1);
    for (const auto& [fi, text] : files) {
      // operator[] adds a null entry for a new path; the item stored in it makes a file that
      // appears twice in one drop get a single row.
      QTreeWidgetItem*& item = listed[fi.canonicalFilePath()];
      if (item == nullptr) {
        item = AddListItem(fi, text);
        item->setToolTip(0, fi.absoluteFilePath());
      }
      item->setSelected(true);
    }
  }
  // Called directly because the blocker held back the selection signal; an error goes to the
  // Guarded caller.
  ShellListView1Change();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Only the list's viewport is handled here.
  if (watched != ShellListView1->viewport()) return QMainWindow::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* e = static_cast<QDropEvent*>(event);
      // Refused while a run is going on, and for drags that carry no URLs.
      if (!e->mimeData()->hasUrls() || run_) return false;
      e->acceptProposedAction();
      return true;
    }
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      if (!e->mimeData()->hasUrls() || run_) return false;
      QStringList paths;
      // Only local files; other URLs are skipped.
      for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
      e->acceptProposedAction();
      Guarded([&] { AddDroppedPaths(paths); });
      return true;
    }
    default:
      return QMainWindow::eventFilter(watched, event);
  }
}

// Counts folders too, unlike SelectedFileCount.
int TForm1::SelectedCount() const { return static_cast<int>(ShellListView1->selectedItems().size()); }

int TForm1::SelectedFileCount() const {
  int n = 0;
  for (const QTreeWidgetItem* item : ShellListView1->selectedItems()) n += !item->data(0, kFolderRole).toBool();
  return n;
}

// The selected item with the lowest row, or null.
QTreeWidgetItem* TForm1::FirstSelected() const {
  for (int i = 0; i < ShellListView1->topLevelItemCount(); ++i)
    if (ShellListView1->topLevelItem(i)->isSelected()) return ShellListView1->topLevelItem(i);
  return nullptr;
}

void TForm1::ShellListView1Change() {
  // With two or more items the previews are hidden and the file field reads "*.*"; with one, that
  // item becomes FCurrentFile; with none or several FCurrentFile keeps its last value and that
  // file is loaded again.
  const int count = SelectedCount();
  SourceLumivexView->setVisible(count < 2);
  DestLumivexView->setVisible(count < 2);
  // Blanked first, so a selection that loads nothing leaves empty previews.
  SourceLumivexView->Blank();
  DestLumivexView->Blank();
  NameTemplateChange();
  const int files = SelectedFileCount();
  SelectedFilesLabel->setText(Q("Selected files: " + std::to_string(files)));
  if (count >= 2) {
    edtInputFilename->setText("*.*");
    InputFolderLabel->setText(Q("Source Folder: " + std::to_string(files) + " files selected"));
  } else {
    if (count == 1) {
      QTreeWidgetItem* item = FirstSelected();
      // A single selected folder also becomes FCurrentFile; FileExists then fails and nothing is
      // loaded.
      edtInputFilename->setText(item->text(0));
      FCurrentFile = S(item->data(0, kPathRole).toString());
    }
    InputFolderLabel->setText(Q("Source Folder: " + FInputPath));
  }
  if (FileExists(FCurrentFile) && IsReadableFile(FCurrentFile)) {
    TLumivexIO& io = SourceLumivexView->IO();
    io.LoadImageFile(FCurrentFile);
    SourceLumivexView->Update();
    // The sizes below come from the file's parameters, read after the image.
    io.ReadFileParams(FCurrentFile);
    const TIOParamsVals& p = io.Params();
    // Kept for SizeChanged's ratio in every mode.
    FSourceWidth = p.Width;
    FSourceHeight = p.Height;
    // The other modes keep the size the user typed.
    if (SizeModeIndex() == smExact) {
      UpDown1->SetPosition(p.Width);
      UpDown2->SetPosition(p.Height);
    }
    SourceLumivexView->Hint = "FileType: " + p.FileTypeText() + "\n\r" + "Dimensions: " + std::to_string(p.Width) +
                              " x " + std::to_string(p.Height) + " pixels" + "\n\r" + "Color: " +
                              ColorCountText(p.BitsPerSample * p.SamplesPerPixel) + " colors" + "\n\r" +
                              "ColorMapCount: " + std::to_string(p.ColorMapCount());
  }
}

void TForm1::ShellListView1Click() {
  // On a folder, FInputPath becomes its parent with a trailing '/': clicking /home/me/trip shows
  // /home/me, clicking /bin shows /.
  QTreeWidgetItem* item = FirstSelected();
  if (item == nullptr) return;
  const std::string path = S(item->data(0, kPathRole).toString());
  if (item->data(0, kFolderRole).toBool()) {
    FInputPath = ExtractFilePath(path);
    std::string folder = FInputPath;
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    InputFolderLabel->setText(Q(ShortenMiddle("Source Folder: " + folder, 70)));
  } else {
    SelectedFilesLabel->setText(Q("Selected files: " + std::to_string(SelectedFileCount())));
  }
}

void TForm1::btnSelectAllClick() { ShellListView1->selectAll(); }

// --- destination -------------------------------------------------------------------------------

void TForm1::btnBrowseClick() {
  // The dialog opens in FOutputPath only when that folder exists; a cancelled dialog changes
  // nothing.
  const QString start = DirectoryExists(FOutputPath) ? Q(FOutputPath) : QString();
  const QString folder = QFileDialog::getExistingDirectory(this, Q(FOutputPath), start);
  if (!folder.isEmpty()) BrowseFolderChosen(S(folder));
}

void TForm1::BrowseFolderChosen(const std::string& folder) {
  FOutputPath = folder;
  edtOutputFolder->setText(Q(AddTrailingBackslash(FOutputPath)));
  // Warns without stopping when source and destination resolve to the same folder; Canonical makes
  // a trailing slash irrelevant.
  if (!FInputPath.empty() && Canonical(FInputPath) == Canonical(FOutputPath))
    ShowAppMessage(this, mkMessage,
                   "Input path and output path are the same.  Output files will overright input files!");
}

void TForm1::edtOutputFolderChange() {
  const std::string text = S(edtOutputFolder->text());
  // FOutputPath follows the text only while it names an existing folder; MakeOutputFolder sets it
  // when the run creates the folder.
  if (DirectoryExists(text)) FOutputPath = text;
}

// --- the other windows ---------------------------------------------------------------------

QStringList TForm1::OpenDialogFilters() {
  // One filter per readable format, preceded by "All graphics"; each extension is given in both
  // cases, so "jpg;jpeg" gives "*.jpg *.JPG *.jpeg *.JPEG".
  SyncFormatsWithHooks();
  QStringList all, filters;
  for (int i = 0; i < FormatRegistryCount(); ++i) {
    const TIOFormatEntry* e = FormatRegistryEntry(i);
    // Formats without a read procedure cannot be opened, so they are left out.
    if (e == nullptr || e->ReadProc == nullptr) continue;
    QStringList masks;
    for (const QString& ext : Q(e->Extensions).split(';', Qt::SkipEmptyParts)) {
      masks << "*." + ext.toLower();
      // One mask only when case makes no difference, as for an extension of digits.
      if (ext.toUpper() != ext.toLower()) masks << "*." + ext.toUpper();
    }
    if (masks.isEmpty()) continue;
    all << masks;
    filters << Q(e->FullName) + " (" + masks.join(' ') + ")";
  }
  // Formats sharing an extension would repeat it in the "All graphics" filter.
  all.removeDuplicates();
  filters.prepend("All graphics (" + all.join(' ') + ")");
  return filters;
}

void TForm1::Button1Click() {
  QFileDialog dialog(this, "Open");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Starts in the output folder, where the converted files are.
  dialog.setDirectory(Q(FOutputPath));
  dialog.selectFile(QString());
  dialog.setNameFilters(OpenDialogFilters());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ViewImageFile(S(dialog.selectedFiles().first()));
}

void TForm1::ViewImageFile(const std::string& fileName) {
  // Nothing happens without a view window or for a missing file.
  if (frmView == nullptr || !FileExists(fileName)) return;
  frmView->LumivexView->IO().LoadImageFile(fileName);
  frmView->LumivexView->SetViewXY(0, 0);
  frmView->LumivexView->Update();
  const QRect r = frameGeometry();
  frmView->move(r.center() - QPoint(frmView->width() / 2, frmView->height() / 2));
  // Modal: the main window waits until the image window closes.
  frmView->exec();
}

void TForm1::Button2Click() {
  if (ViewLogFile != nullptr) ViewLogFile->exec();
}

void TForm1::Button5Click() {
  const std::string manual = HelpFileName();
  if (manual.empty()) {
    ShowAppMessage(this, mkError, "The manual is not installed (share/doc/korvel/README.md beside the program).");
    return;
  }
  // openUrl fails when no program is set to open the file.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(manual))))
    ShowAppMessage(this, mkError, "No program opens the manual " + manual + ".");
}

void TForm1::btnCloseClick() { close(); }

void TForm1::btnStartClick() { ConvertSelectedFiles(); }

void TForm1::btnStopClick() {
  StopRun();
  btnStop->setEnabled(false);  // until the files in progress are done
}

void TForm1::ShowRunning(bool running) {
  // Start and Stop share one place: only one of them is visible.
  btnStart->setEnabled(!running);
  btnStart->setVisible(!running);
  btnStop->setVisible(running);
  btnStop->setEnabled(running);
}

bool TForm1::MakeOutputFolder() {
  const std::string folder = S(edtOutputFolder->text().trimmed());
  // Nothing to create for an empty field, an existing folder or an empty selection; true lets the
  // run go on and report for itself.
  if (folder.empty() || DirectoryExists(folder) || SelectedCount() == 0) return true;
  std::error_code ec;
  // Creates every missing level of the path.
  fs::create_directories(folder, ec);
  // The folder must exist afterwards even when no error was reported; the message then names a
  // file in the way.
  if (ec || !DirectoryExists(folder)) {
    ShowAppMessage(this, mkError,
                   "Cannot create the destination folder " + folder + ": " +
                       (ec ? ec.message() : std::string("a file of that name is in the way")));
    return false;
  }
  FOutputPath = folder;
  return true;
}

// --- the batch run ---------------------------------------------------------------------------

void TForm1::ConvertSelectedFiles() {
  // A click during a run is ignored; run_ is set until RunFinished.
  if (run_) return;  // one run at a time
  if (!MakeOutputFolder()) return;
  // Built before the checks because its Items feed CheckOutputNames; when the check fails it is
  // freed and no thread starts.
  auto state = std::make_unique<TRunState>(*this);
  state->Source.SetLegacyBitmap(SourceLumivexView->LegacyBitmap());
  state->Dest.SetLegacyBitmap(DestLumivexView->LegacyBitmap());
  TBatchRun& run = state->Run;
  for (int i = 0; i < ShellListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ShellListView1->topLevelItem(i);
    // Every listed item with its selected flag, folders included.
    run.Items.push_back({S(item->data(0, kPathRole).toString()), item->isSelected()});
  }
  if (!CheckOutputNames(run.Items)) return;
  // A copy taken now, so edits in the window during the run do not reach it.
  run.Job = MainWindowJob(*this);
  // The path fields go to the run and come back in RunFinished.
  run.FInputPath = FInputPath;
  run.FOutputPath = FOutputPath;
  run.FCurrentFile = FCurrentFile;
  run.FOutputFile = FOutputFile;

  // From here drops, Start and closing see a run going on.
  run_ = std::move(state);
  ShowRunning(true);
  if (frmStatus != nullptr) {
    // Escape and the close box of the status window now stop the run; the handler stays installed
    // afterwards, when StopRun finds no run and does nothing.
    frmStatus->OnStopRequest = [this] { StopRun(); };
    frmStatus->SetRunning(true);
  }
  TRunState* st = run_.get();
  // st stays valid until RunFinished, which joins this thread before freeing it.
  st->Worker = std::thread([this, st] {
    try {
      st->Result = st->Run.ConvertSelectedFiles();
    } catch (...) {
      // Any exception, not only std::exception, is carried over to the GUI thread.
      st->Error = std::current_exception();
    }
    // Posted after every queued reporter call of the run, so RunFinished runs after the last of
    // them and no pending lambda still needs the reporter when it frees the state.
    QMetaObject::invokeMethod(this, [this] { RunFinished(); }, Qt::QueuedConnection);
  });
}

void TForm1::StopRun() {
  // Only asks: the run ends after its files in progress, and RunFinished follows.
  if (run_) run_->Run.RequestStop();
}

void TForm1::RunFinished() {
  // Taking ownership clears run_ at once; a second call finds nothing and returns.
  std::unique_ptr<TRunState> st = std::move(run_);
  if (!st) return;
  // The worker has already posted this call and only returns, so the join waits at most for its
  // end.
  st->Worker.join();
  if (frmStatus != nullptr) frmStatus->SetRunning(false);
  ShowRunning(false);
  // The path fields keep what the run left in them, also when it ended with an error.
  FInputPath = st->Run.FInputPath;
  FOutputPath = st->Run.FOutputPath;
  FCurrentFile = st->Run.FCurrentFile;
  FOutputFile = st->Run.FOutputFile;
  // One file converted: the previews show it and the destination's hint.
  const std::vector<TBatchFileResult>& files = st->Result.Files;
  // The previews take the run's images only when the result holds a single file that got as far as
  // writing: written, write error or refused.
  if (files.size() == 1 &&
      (files[0].Outcome == boWritten || files[0].Outcome == boWriteError || files[0].Outcome == boRefused)) {
    SourceLumivexView->Assign(&st->Source);
    DestLumivexView->Assign(&st->Dest);
    DestLumivexView->Hint = st->Dest.Hint;
  }
  // The destination's parameters are those of the last file written.
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    // Searched from the end: the destination shows the parameters of the last file written.
    if (it->Outcome != boWritten) continue;
    DestLumivexView->IO().ReadFileParams(it->OutputFile);
    break;
  }
  SourceLumivexView->Update();
  DestLumivexView->Update();
  // Rethrown only to reach the std::exception's message and show it.
  if (st->Error) {
    try {
      std::rethrow_exception(st->Error);
    } catch (const std::exception& e) {
      ShowAppMessage(this, mkError, e.what());
    }
  }
  // A close asked for during the run happens now that the run has ended.
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    close();
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // A close during a run is ignored and the run asked to stop; RunFinished closes the window
  // afterwards, and another close meanwhile only repeats the request.
  if (run_) {
    StopRun();
    closeAfterRun_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}
