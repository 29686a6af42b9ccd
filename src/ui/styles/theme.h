#pragma once

// The look in effect, as an object: changing the accent here updates the colour table and the
// application palette's highlight, then says `accent_changed`; every widget that paints with the
// accent listens and restyles itself. The colour table itself stays in styles.h, read by every
// style sheet; the theme and the scale take effect in a new process.

#include <QObject>
#include <QString>

namespace tavrin::ui {

class Theme : public QObject {
    Q_OBJECT
public:
    // One look per process, like the colour table it changes.
    static Theme& instance();

    // Makes `value` the accent (normalised; the default for anything that is no colour) and
    // says so when it changed. Returns the accent in effect.
    QString set_accent(const QString& value);

signals:
    void accent_changed();

private:
    Theme() = default;
};

// Restyles `widget` through its `apply_accent()` at every accent change, while it lives.
template <typename Widget> void follow_accent(Widget* widget) {
    QObject::connect(&Theme::instance(), &Theme::accent_changed, widget,
                     [widget] { widget->apply_accent(); });
}

} // namespace tavrin::ui
