// TForm1: the main window. The source folder and its sorted, multi-select
// list of folders and files; the destination settings; the two previews;
// the settings file read at creation and written at destruction; the
// aspect-ratio handlers of the size fields; the size modes; files and
// folders dropped onto the list; and the buttons that start and stop the
// batch run and open the viewer, the log viewer and the manual.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileInfo;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
struct TBatchResult;
class QTreeWidget;
class QTreeWidgetItem;
class TLumivexViewQt;
class TUpDown;
class TfrmStatus;
class TfrmView;
class TViewLogFile;

// The text cut in the middle to at most n characters: the first n/2 - 2,
// "...", the last n/2 - 1.
std::string ShortenMiddle(const std::string& text, int n);

// The manual Help opens: the installed README (or the build tree's copy); "" when missing.
std::string HelpFileName();

// The second paragraph of the closing message: how many files failed and
// whether the run was stopped; "" when every file was converted.
std::string RunClosingDetail(const TBatchResult& result);

// The size modes, in the order of their radio buttons.
enum TSizeModeItem { smExact, smFit, smLongSide, smPercent, smSizeModeCount };

class TForm1 : public QMainWindow {
 public:
  // The status, viewer and log windows may be null (their buttons then do nothing).
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;
  void SetWindows(TfrmStatus* status, TfrmView* view, TViewLogFile* viewLog);

  // --- handlers -------------------------------------------------------------------
  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void edtWidthChange();
  void edtHeightChange();
  void TrackBar2Change();
  void ShellListView1Change();
  void ShellListView1Click();
  void btnSelectAllClick();
  void btnStopClick();
  // The size mode buttons: the aspect ratio box and the size fields follow
  // the selected photo in the exact mode only.
  void SizeModeChange();
  // The naming field's live example (or why the template cannot name files).
  void NameTemplateChange();
  int SizeModeIndex() const;
  // Files and folders dropped onto the list: each file is added (or, when
  // listed already, selected); a folder adds the readable files in it, and
  // those in its sub-folders when "Include sub-folders" is ticked. The
  // added files are selected.
  void AddDroppedPaths(const QStringList& paths);
  void btnBrowseClick();
  // What Browse does once the user confirmed a folder.
  void BrowseFolderChosen(const std::string& folder);
  void edtOutputFolderChange();
  void Button1Click();
  // What View Image does once the user picked a file.
  void ViewImageFile(const std::string& fileName);
  void Button2Click();
  void Button5Click();
  void btnStartClick();
  void btnCloseClick();
  // Starts the batch run on a worker thread and returns; the status window
  // shows its log as it goes. Start is disabled until the run has ended.
  void ConvertSelectedFiles();
  // True while a batch run is going on.
  bool Running() const { return run_ != nullptr; }
  // Asks the running batch to stop after the files in progress.
  void StopRun();

  // Lists a folder in ShellListView1 (folders first, then files, by name).
  void OpenFolder(const std::string& folder);
  std::string CurrentFolder() const { return folder_; }
  // Files given to the program (a file manager's "Open with"): lists the
  // folder of the first and selects those of them that are in it; a folder
  // given first is listed.
  void OpenFiles(const std::vector<std::string>& paths);
  // The open dialog's filters: "All graphics (...)" and one per readable format.
  static QStringList OpenDialogFilters();

  // --- fields ---------------------------------------------------------------------
  std::string FInputPath;
  std::string FOutputPath;
  std::string FCurrentFile;
  std::string FOutputFile;
  bool FUpdatingSize = true;
  int FSourceWidth = 640;
  int FSourceHeight = 480;

  // --- controls (designer names) ---------------------------------------------------
  QComboBox* ShellComboBox1;
  QTreeWidget* ShellListView1;
  TLumivexViewQt* SourceLumivexView;
  QLineEdit* edtInputFilename;
  QPushButton* btnSelectAll;
  QLabel* SelectedFilesLabel;
  QLabel* InputFolderLabel;
  QCheckBox* cbSubFolders;  // dropped folders: with their sub-folders
  QLineEdit* edtOutputFolder;
  QPushButton* btnBrowse;
  QComboBox* cmbOutputTypeFilter;
  QComboBox* cmbOutputColor;
  QComboBox* cmbOutputProfile;  // Keep, sRGB
  QComboBox* cmbMetadata;       // Keep, Strip
  QLineEdit* edtNameTemplate;   // output names ("" keeps the input's base name)
  QLabel* NameExampleLabel;     // the first selected file's output name
  TLumivexViewQt* DestLumivexView;
  QLineEdit* edtWidth;
  QLineEdit* edtHeight;
  TUpDown* UpDown1;
  TUpDown* UpDown2;
  QSlider* TrackBar2;
  QCheckBox* cbResizeOutput;
  QCheckBox* cbAspectRatio;
  QCheckBox* cbRotate90;
  QComboBox* cmbFilter;
  QGroupBox* SizeModeGroup;
  QButtonGroup* SizeModeButtons;  // by TSizeModeItem
  QSpinBox* spnLongSide;
  QSpinBox* spnPercent;
  QCheckBox* cbNeverEnlarge;
  QCheckBox* cbDither;
  QCheckBox* cbQuantize;
  QComboBox* cmbTIFF_Compression;
  QComboBox* cmbPNG_Compression;
  QComboBox* cmbJPEG_Quality;
  QGroupBox* BrightnessRadioGroup;
  QGroupBox* ContrastRadioGroup;
  QButtonGroup* BrightnessButtons;
  QButtonGroup* ContrastButtons;
  QLineEdit* Edit1;
  TUpDown* UpDownAmount;
  QCheckBox* cbSaveLogFile;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* btnStart;
  QPushButton* btnStop;  // in Start's place while a run is going
  QPushButton* btnClose;
  QPushButton* Button5;

  TfrmStatus* frmStatus = nullptr;
  TfrmView* frmView = nullptr;
  TViewLogFile* ViewLogFile = nullptr;

 protected:
  void changeEvent(QEvent* event) override;
  // Drops onto the list's viewport.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Closing during a run stops it and closes once it has ended.
  void closeEvent(QCloseEvent* event) override;

 private:
  struct TRunState;
  std::unique_ptr<TRunState> run_;
  bool closeAfterRun_ = false;
  // Back on the GUI thread once the worker is done.
  void RunFinished();
  std::string folder_;
  bool destroyed_ = false;
  void BuildControls();
  int SelectedCount() const;
  QTreeWidgetItem* FirstSelected() const;
  void ReadSettings();
  // The run's controls: Start or Stop.
  void ShowRunning(bool running);
  // Creates the destination folder when it is missing; false (with a message) when it cannot.
  bool MakeOutputFolder();
  // False (with a message listing them) when the name template is unusable
  // or selected inputs would share an output.
  bool CheckOutputNames(const std::vector<struct TBatchItem>& items);
  // A list entry for a file or folder, shown under the given text.
  QTreeWidgetItem* AddListItem(const QFileInfo& fi, const QString& text);
  // "Selected files: N" and "Source Folder: N files selected" count files only.
  int SelectedFileCount() const;
  void SizeChanged(bool width);
  // Runs a handler; an error it raises is shown by the application's error report.
  template <typename F>
  void Guarded(F&& f);
};
