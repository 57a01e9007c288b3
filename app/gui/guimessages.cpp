/*
 * Sends every message to one of three outlets, checked in order: the detail presenter, the plain
 * presenter (which does not get the detail) and a modal QMessageBox. Both presenters are
 * file-scope and shared by all callers, so an installed presenter stays until an empty one
 * replaces it.
 */
#include "app/gui/guimessages.h"

#include <QApplication>
#include <QMessageBox>

namespace {
TMessagePresenter presenter;
TDetailPresenter detailPresenter;
}

void SetMessagePresenter(TMessagePresenter p) { presenter = std::move(p); }
void SetDetailPresenter(TDetailPresenter p) { detailPresenter = std::move(p); }

void ShowAppMessage(QWidget* parent, TMessageKind kind, const std::string& text) {
  ShowAppMessage(parent, kind, text, std::string());
}

void ShowAppMessage(QWidget* parent, TMessageKind kind, const std::string& text, const std::string& detail) {
  // An installed detail presenter wins over the plain one and gets "" as the detail for messages
  // that have none.
  if (detailPresenter) {
    detailPresenter(parent, kind, text, detail);
    return;
  }
  if (presenter) {
    presenter(parent, kind, text);
    return;
  }
  // Errors get the critical icon, the other kinds the information icon; the caption is
  // "Information" only for mkInformation.
  QMessageBox box(kind == mkError ? QMessageBox::Critical : QMessageBox::Information,
                  kind == mkInformation ? QStringLiteral("Information") : QString::fromUtf8(KorvelAppTitle),
                  QString::fromStdString(text), QMessageBox::Ok, parent);
  // An empty detail leaves the box with the text alone.
  if (!detail.empty()) box.setInformativeText(QString::fromStdString(detail));
  box.exec();
}
