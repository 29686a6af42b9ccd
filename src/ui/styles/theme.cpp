/*
 * Wraps the accent setter in a single object that updates the palette highlight and signals
 * listeners only when the normalised accent really changes.
 */
#include "ui/styles/theme.h"

#include "ui/styles/styles.h"

#include <QApplication>
#include <QPalette>

namespace tavrin::ui {

Theme& Theme::instance() {
    static Theme theme;
    return theme;
}

QString Theme::set_accent(const QString& value) {
    const QString before = get_accent();
    const QString accent = set_accent_color(value);
    if (accent == before) return accent;
    // Skipped when the running application is no QApplication, so only the table changes there.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Highlight, QColor(color(QStringLiteral("PRIMARY"))));
        QApplication::setPalette(palette);
    }
    emit accent_changed();
    return accent;
}

} // namespace tavrin::ui
