#pragma once

// The parts the settings page's cards are made of, in the page's style: labels, a card's title
// in capitals, an outlined button and a line edit.

#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tavrin::ui {

QLabel* card_label(const QString& text, double point_size, const QString& colour_key, QWidget* parent);
// The card's title, shown in capitals.
QLabel* card_title(const QString& title, QWidget* parent);
QString outline_button_style();
QPushButton* outline_button(const QString& text, QWidget* parent);
QLineEdit* card_line_edit(QWidget* parent);
// Gives `card` the page's card look (the object name and the surface colour).
void style_card(QFrame* card);

} // namespace tavrin::ui
