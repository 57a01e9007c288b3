/*
 * Reads the main window's destination controls and turns them into one conversion job that the
 * batch run uses. Drop-down indexes become colour modes, profile, metadata and compression
 * choices, the size mode picks which fields feed the size, and the radio groups become signed
 * changes. SizeFieldValue parses the width and height texts the same way the run does. The
 * settings file is read again on each call for the shrink-on-load switch.
 */
#include "app/gui/mainformjob.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

#include "app/batch/batchtexts.h"
#include "app/gui/apppaths.h"
#include "app/gui/inifile.h"
#include "app/gui/mainform.h"
#include "app/gui/updown.h"

namespace {

// cmbOutputColor's items, in order; no item chosen leaves the colours as read.
TColorMode ColorOfItem(int index) {
  constexpr TColorMode kModes[] = {TColorMode::BW,        TColorMode::Gray16,    TColorMode::Gray256,
                                   TColorMode::Colors16,  TColorMode::Colors256, TColorMode::TrueColor,
                                   TColorMode::Bit32};
  // An index of -1 (nothing chosen) or past the seventh item gives Unchanged.
  return index >= 0 && index < static_cast<int>(std::size(kModes)) ? kModes[index] : TColorMode::Unchanged;
}

// A radio group of increase (0), decrease (1) and no change, with the amount.
std::optional<int> ChangeOf(int choice, int amount) {
  // When no button is checked, checkedId is -1 and the result is no change at all.
  if (choice == 0) return amount;
  if (choice == 1) return -amount;
  return std::nullopt;
}

}  // namespace

// Examples: " 12 " gives 12, "-5" gives -5, while "+", "", "1x" and "1 2" each give 0.
int SizeFieldValue(const std::string& text) {
  size_t i = 0, end = text.size();
  while (i < end && text[i] == ' ') ++i;
  while (end > i && text[end - 1] == ' ') --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) return 0;
  int64_t v = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
    // The limit allows one more than INT32_MAX, so "-2147483648" still parses; any longer run of
    // digits stops at once and cannot overflow v.
    if (v > 2147483648LL) return 0;
  }
  if (negative) v = -v;
  // A positive 2147483648 is out of int range and gives 0.
  return v > INT32_MAX ? 0 : static_cast<int>(v);
}

TConversionJob MainWindowJob(const TForm1& form) {
  TConversionJob job;
  job.OutputFolder = form.edtOutputFolder->text().toStdString();
  const std::string ext = MaskExtension(form.cmbOutputTypeFilter->currentData().toString().toStdString());
  // The format is the mask's extension without its first character, or "" when the mask has none.
  job.OutputFormat = ext.empty() ? ext : ext.substr(1);
  job.Color = ColorOfItem(form.cmbOutputColor->currentIndex());
  // Only the second item sets a target profile; the first item, or none, leaves the profile unset.
  if (form.cmbOutputProfile->currentIndex() == 1) job.Profile.Target = TLXColorProfile::SRGB();
  job.Metadata.KeepMetadata = form.cmbMetadata->currentIndex() != 1;
  job.Naming.Template = form.edtNameTemplate->text().trimmed().toStdString();

  // A compression box with nothing chosen (-1) puts no option into the job.
  if (const int tiff = form.cmbTIFF_Compression->currentIndex(); tiff >= 0) job.FormatOptions["tiff-compression"] = tiff;
  if (const int png = form.cmbPNG_Compression->currentIndex(); png >= 0) job.FormatOptions["png-compression"] = png;
  if (const int quality = JPEGQualityOfIndex(form.cmbJPEG_Quality->currentIndex()); quality >= 0)
    job.FormatOptions["jpeg-quality"] = quality;

  // With resizing unticked, job.Size and ShrinkOnly keep their defaults.
  if (form.cbResizeOutput->isChecked()) {
    const int w = SizeFieldValue(form.edtWidth->text().toStdString());
    const int h = SizeFieldValue(form.edtHeight->text().toStdString());
    switch (form.SizeModeIndex()) {
      case smFit: job.Size = SizeFit(w, h); break;
      case smLongSide: job.Size = SizeLongSide(form.spnLongSide->value()); break;
      case smPercent: job.Size = SizePercent(form.spnPercent->value()); break;
      // The exact mode, and any index outside the modes, sizes to the exact width and height. Only
      // fit and exact read the width and height fields; long side and percent read their spin
      // boxes.
      default: job.Size = SizeExact(w, h); break;
    }
    job.Size.ShrinkOnly = form.cbNeverEnlarge->isChecked();
  }
  const int filter = form.cmbFilter->currentIndex();
  // An index of -1, or one at or past the filter count, leaves the filter unset.
  job.Filter = filter >= 0 && filter < LXResampleFilterCount ? std::optional(static_cast<TResampleFilter>(filter))
                                                             : std::nullopt;

  job.Adjust.Rotate90 = form.cbRotate90->isChecked();
  const int amount = form.UpDownAmount->Position();
  // Brightness and contrast use the same amount, and each sign follows its own radio group.
  job.Adjust.Brightness = ChangeOf(form.BrightnessButtons->checkedId(), amount);
  job.Adjust.Contrast = ChangeOf(form.ContrastButtons->checkedId(), amount);

  if (form.cbSaveLogFile->isChecked()) job.Run.LogFile = AppLogFileName();
  // At least one job, whatever count the platform reports.
  job.Run.Jobs = std::max(1, QThread::idealThreadCount());
  // Scaled JPEG decoding for strong reductions: faster, slightly other
  // pixels, so only when the settings file asks for it.
  job.Input.ShrinkOnLoad = TIniFile(AppSettingsFileName()).ReadBool("Configure", "Shrink On Load", false);
  return job;
}
