#include "ui/placeholder_window.h"

#include "app/config.h"

#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace tavrin::ui {

void apply_dark_palette(QApplication& app) {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
    p.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Base, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::AlternateBase, QColor(0x22, 0x22, 0x22));
    p.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Button, QColor(0x22, 0x22, 0x22));
    p.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::Highlight, QColor(0x1d, 0xb9, 0x54));
    p.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
    app.setPalette(p);
}

PlaceholderWindow::PlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Tavrin"));
    setMinimumSize(config::WINDOW_MIN_WIDTH, config::WINDOW_MIN_HEIGHT);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Tavrin"), this);
    QFont f = title->font();
    f.setPointSize(28);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    auto* server = new QLabel(QStringLiteral("Сервер: %1").arg(config::SERVER_URL()), this);
    server->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addWidget(server);
    layout->addStretch();
}

} // namespace tavrin::ui
