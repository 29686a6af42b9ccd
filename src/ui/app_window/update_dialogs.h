#pragma once

// The self-update's two dialogs over the top-level window: the download's progress (no cancel
// button) and the failure's warning. Built here so that the window and the render program
// show the same ones.

#include <QString>

class QMessageBox;
class QProgressDialog;
class QWidget;

namespace tavrin::ui {

// "Загрузка обновления..." from 0 to 100, window-modal to `parent`, shown at once when shown,
// deleted when closed.
QProgressDialog* make_update_progress(QWidget* parent);

// A window-modal warning titled "Tavrin": "Автообновление не удалось" with `text` as its detail,
// deleted when closed.
QMessageBox* make_update_error_box(QWidget* parent, const QString& text);

} // namespace tavrin::ui
