// The application's message boxes and its global error report. Tests replace
// the presenter to record the messages instead of showing modal boxes.
#pragma once

#include <functional>
#include <string>

class QWidget;

// The application title: caption of the main window and of simple messages.
constexpr const char* KorvelAppTitle = "Korvel Photo Batch Resizer";

enum TMessageKind { mkInformation, mkMessage, mkError };

// Shows a message box over the parent: kind information has the caption
// "Information", message the application title, error the title too.
void ShowAppMessage(QWidget* parent, TMessageKind kind, const std::string& text);
// The same with a second paragraph under the text (the box's informative
// text); an empty detail shows the text alone.
void ShowAppMessage(QWidget* parent, TMessageKind kind, const std::string& text, const std::string& detail);
using TMessagePresenter = std::function<void(QWidget* parent, TMessageKind kind, const std::string& text)>;
// Installs a presenter (empty restores the message boxes).
void SetMessagePresenter(TMessagePresenter presenter);
// A presenter that also gets the detail; when installed it gets every
// message (detail "" for those without one) instead of the plain presenter.
using TDetailPresenter =
    std::function<void(QWidget* parent, TMessageKind kind, const std::string& text, const std::string& detail)>;
void SetDetailPresenter(TDetailPresenter presenter);
