#pragma once

// Library text (artist names, album and track titles) shown exactly as it is written.
//
// Qt reads some characters of a widget's text as markup: a button takes "&" for the mark of its
// keyboard shortcut ("Kite & Compass" would show as "Kite _Compass" and answer Alt+C), and a
// label or a tooltip whose text looks like HTML ("<i>Intro</i>") shows it formatted. Every widget
// that shows library text goes through these.

#include <QString>

class QLabel;

namespace tavrin::ui {

// The text for a button (QAbstractButton, menu entry) that shows `text` literally.
QString button_text(const QString& text);
// The text for a tooltip that shows `text` literally.
QString tooltip_text(const QString& text);
// Makes `label` show its text literally, then sets `text`.
void set_library_text(QLabel* label, const QString& text);

} // namespace tavrin::ui
