#include "ui/pages/card_parts.h"

#include "ui/styles/styles.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tavrin::ui {

QLabel* card_label(const QString& text, double point_size, const QString& colour_key, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(point_size));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color(colour_key)));
    return label;
}

// Shown in capitals by Unicode's rules ("Цвет акцента" as "ЦВЕТ АКЦЕНТА").
QLabel* card_title(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title.toUpper(), parent);
    QFont font = ui_font(8.5);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(color(QStringLiteral("TEXT_SECONDARY"))));
    return label;
}

QString outline_button_style() {
    return QStringLiteral("QPushButton { background: transparent; border: 1px solid %1; border-radius: 6px;"
                          " color: %2; padding: 0 12px; }"
                          "QPushButton:hover { border-color: %3; color: %3; }"
                          "QPushButton:disabled { color: %1; }")
        .arg(color(QStringLiteral("BORDER")), color(QStringLiteral("TEXT_SECONDARY")),
             color(QStringLiteral("TEXT_PRIMARY")));
}

QPushButton* outline_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(30);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(ui_font(9.5));
    button->setStyleSheet(outline_button_style());
    return button;
}

QLineEdit* card_line_edit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setFixedHeight(30);
    edit->setFont(ui_font(10));
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 6px;"
                                       " color: %3; padding: 0 8px; }"
                                       "QLineEdit:focus { border-color: %4; }")
                            .arg(color(QStringLiteral("BACKGROUND")), color(QStringLiteral("BORDER")),
                                 color(QStringLiteral("TEXT_PRIMARY")), color(QStringLiteral("PRIMARY"))));
    return edit;
}

void style_card(QFrame* card) {
    card->setObjectName(QStringLiteral("settingsCard"));
    card->setStyleSheet(QStringLiteral("QFrame#settingsCard { background: %1; border-radius: 12px; }")
                            .arg(color(QStringLiteral("SURFACE"))));
}

} // namespace tavrin::ui
