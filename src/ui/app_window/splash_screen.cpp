/*
 * Builds the splash as a dark-grey widget with one centred label that shows the icon (its flat
 * background cleared and scaled to fit 180 by 180) or, when the file is missing or unreadable, the
 * word "Tavrin" in white. The fade is an opacity effect on the label alone, so the grey background
 * stays visible throughout. Two animations drive it: `start` runs the fade-in; when it ends, a
 * single-shot timer waits `hold_ms` and starts the fade-out, and the end of the fade-out emits
 * `finished`.
 */
#include "ui/app_window/splash_screen.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace tavrin::ui {

QImage _remove_flat_background(const QImage& image) {
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // A conversion that yields a null image (a null input, for one) hands back the input
    // untouched.
    if (rgba.isNull()) return image;
    const int w = rgba.width(), h = rgba.height();
    for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
        if (qAlpha(rgba.pixel(corner)) < 255) return rgba;
    const QRgb background = rgba.pixel(0, 0);
    // The tolerance is per channel against the top-left pixel: on a background of (47, 47, 47), a
    // pixel of (55, 40, 59) is cleared, but (60, 47, 47) stays, since 60 − 47 = 13.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 12; };
    for (int y = 0; y < h; ++y) {
        auto* line = rgba.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // Format_RGBA8888 keeps this byte order on any platform, so the bytes can be indexed
            // directly instead of going through QRgb.
            uchar* px = line + x * 4; // R, G, B, A in memory order
            if (near(px[0], qRed(background)) && near(px[1], qGreen(background)) &&
                near(px[2], qBlue(background)))
                px[3] = 0;
        }
    }
    return rgba;
}

SplashScreen::SplashScreen(const QString& icon_path, int fade_ms, int hold_ms, QWidget* parent)
    : QWidget(parent), _hold_ms(hold_ms) {
    setWindowTitle(QStringLiteral("Tavrin"));
    setObjectName(QStringLiteral("Splash"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#Splash { background: #2f2f2f; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    _icon_label = new QLabel(this);
    _icon_label->setAlignment(Qt::AlignCenter);
    _icon_label->setStyleSheet(QStringLiteral("background: transparent;"));
    layout->addWidget(_icon_label, 0, Qt::AlignCenter);

    // A path that does not exist gives a null image and takes the text branch below.
    const QImage icon = QFileInfo::exists(icon_path) ? QImage(icon_path) : QImage();
    if (!icon.isNull()) {
        const QImage clear = _remove_flat_background(icon);
        _icon_label->setPixmap(
            QPixmap::fromImage(clear.scaled(180, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    } else {
        _icon_label->setText(QStringLiteral("Tavrin"));
        _icon_label->setStyleSheet(
            QStringLiteral("background: transparent; color: white; font-size: 24px; font-weight: 600;"));
    }

    _effect = new QGraphicsOpacityEffect(_icon_label);
    _effect->setOpacity(0.0);
    _icon_label->setGraphicsEffect(_effect);

    _fade_in = new QPropertyAnimation(_effect, "opacity", this);
    _fade_in->setDuration(fade_ms);
    _fade_in->setStartValue(0.0);
    _fade_in->setEndValue(1.0);
    _fade_in->setEasingCurve(QEasingCurve::InOutQuad);
    _fade_out = new QPropertyAnimation(_effect, "opacity", this);
    _fade_out->setDuration(fade_ms);
    _fade_out->setStartValue(1.0);
    _fade_out->setEndValue(0.0);
    _fade_out->setEasingCurve(QEasingCurve::InOutQuad);

    connect(_fade_in, &QPropertyAnimation::finished, this,
            [this] { QTimer::singleShot(_hold_ms, _fade_out, [this] { _fade_out->start(); }); });
    connect(_fade_out, &QPropertyAnimation::finished, this, &SplashScreen::finished);
}

void SplashScreen::start() {
    // A restart stops a fade-out still running, so the two animations do not fight over the same
    // opacity.
    _fade_out->stop();
    _fade_in->start();
}

double SplashScreen::opacity() const {
    // Reads 0 until `start` has run, 1 during the hold.
    return _effect->opacity();
}

} // namespace tavrin::ui
