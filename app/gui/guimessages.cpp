#include "app/gui/guimessages.h"

#include <QApplication>
#include <QMessageBox>

namespace {
TMessagePresenter presenter;
}

void SetMessagePresenter(TMessagePresenter p) { presenter = std::move(p); }

void ShowAppMessage(QWidget* parent, TMessageKind kind, const std::string& text) {
  if (presenter) {
    presenter(parent, kind, text);
    return;
  }
  const QString title = kind == mkInformation ? QStringLiteral("Information") : QString::fromUtf8(KorvelAppTitle);
  const QString body = QString::fromStdString(text);
  if (kind == mkError)
    QMessageBox::critical(parent, title, body, QMessageBox::Ok);
  else
    QMessageBox::information(parent, title, body, QMessageBox::Ok);
}
