/*
 * Shows the application's log file in a read-only style text box with no wrapping. The file is
 * read again each time the window is shown.
 */
#include "app/gui/viewlog.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/gui/apppaths.h"
#include "app/gui/guimessages.h"

TViewLogFile::TViewLogFile(QWidget* parent) : QDialog(parent) {
  setObjectName("ViewLogFile");
  setWindowTitle("Log File");
  resize(585, 336);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName("Memo1");
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Both scroll bars stay visible, since long lines do not wrap.
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(Memo1);
}

void TViewLogFile::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs after the base show, so the file is reloaded on every showing.
  FormShow();
}

void TViewLogFile::FormShow() {
  const QString name = QString::fromStdString(AppLogFileName());
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    ShowAppMessage(this, mkError, ("Cannot open file \"" + name + "\". " + file.errorString()).toStdString());
    // When the file cannot be opened, the box keeps whatever it showed before.
    return;
  }
  // The whole file is read at once and decoded as UTF-8.
  Memo1->setPlainText(QString::fromUtf8(file.readAll()));
}
