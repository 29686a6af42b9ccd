#include "ui/pages/artist_page.h"

#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"
#include "ui/pages/album_grid.h"
#include "ui/pages/page_text.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "workers/cover_provider.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin::ui {

ArtistPage::ArtistPage(PageContext context, QWidget* parent) : QWidget(parent), _context(std::move(context)) {
    follow_accent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 0);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(20);
    picture_label = new QLabel(this);
    picture_label->setFixedSize(120, 120);
    picture_label->setAlignment(Qt::AlignCenter);
    picture_label->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 60px;").arg(color(QStringLiteral("SURFACE_LIGHT"))));
    header->addWidget(picture_label, 0, Qt::AlignVCenter);

    const QString secondary = QStringLiteral("color: %1;").arg(color(QStringLiteral("TEXT_SECONDARY")));
    auto* info = new QVBoxLayout;
    info->setSpacing(6);
    auto* type = new QLabel(QStringLiteral("Исполнитель"), this);
    type->setFont(ui_font(9));
    type->setStyleSheet(secondary);
    info->addWidget(type);
    auto* name_line = new QHBoxLayout;
    name_line->setSpacing(10);
    name_label = new QLabel(this);
    name_label->setFont(ui_font(22, true));
    name_label->setWordWrap(false);
    name_label->setTextFormat(Qt::PlainText);
    name_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("TEXT_PRIMARY"))));
    name_line->addWidget(name_label, 1);
    follow_btn = new QPushButton(this);
    follow_btn->setFixedSize(34, 34);
    follow_btn->setFlat(true);
    follow_btn->setFocusPolicy(Qt::NoFocus);
    follow_btn->setCursor(Qt::PointingHandCursor);
    connect(follow_btn, &QPushButton::clicked, this, &ArtistPage::artist_like_clicked);
    name_line->addWidget(follow_btn);
    info->addLayout(name_line);
    count_label = new QLabel(this);
    count_label->setFont(ui_font(9));
    count_label->setStyleSheet(secondary);
    info->addWidget(count_label);
    info->addStretch(1);
    header->addLayout(info, 1);
    layout->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QStringLiteral("background: %1; border: none;").arg(color(QStringLiteral("BORDER"))));
    layout->addWidget(divider);

    auto* heading = new QLabel(QStringLiteral("Альбомы"), this);
    heading->setFont(ui_font(14, true));
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("TEXT_PRIMARY"))));
    layout->addWidget(heading);

    album_grid = new AlbumGridWidget(_context, this);
    connect(album_grid, &AlbumGridWidget::album_clicked, this,
            [this](const AlbumPtr& album) { emit album_clicked(album, _artist); });
    layout->addWidget(album_grid, 1);
    apply_accent();
}

// The provider cancels the requests of a widget that is destroyed.
ArtistPage::~ArtistPage() = default;

void ArtistPage::load_artist(const ArtistPtr& artist) {
    _artist = artist ? artist : std::make_shared<ArtistRecord>();
    name_label->setText(clean_artist_name(_artist->artist));
    count_label->setText(count_text_exact(qsizetype(_artist->albums.size()), QStringLiteral("альбом"),
                                          QStringLiteral("альбома"), QStringLiteral("альбомов")));
    _context.covers->cancel(this);
    _set_picture(_artist->cover);
    album_grid->load_albums(_artist->albums, _artist);
}

void ArtistPage::_set_picture(const QString& cover) {
    picture_label->clear();
    if (cover.isEmpty()) return;
    const QString url = _context.covers->cover_url(cover);
    if (auto cached = _context.covers->peek(url, 120, 60)) {
        picture_label->setPixmap(*cached);
        return;
    }
    _context.covers->request(this, {url}, 120, 60, [this](const QString&, const QPixmap& picture) {
        picture_label->setPixmap(picture);
    });
}

void ArtistPage::set_liked(bool liked) {
    _liked = liked;
    apply_accent();
}

void ArtistPage::apply_accent() {
    follow_btn->setText(_liked ? QStringLiteral("♥") : QStringLiteral("♡"));
    follow_btn->setToolTip(_liked ? QStringLiteral("Отписаться от исполнителя")
                                  : QStringLiteral("Подписаться на исполнителя"));
    follow_btn->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; color: %1; font-size: 20px; }"
                       "QPushButton:hover { color: %2; }")
            .arg(color(_liked ? QStringLiteral("PRIMARY") : QStringLiteral("TEXT_SECONDARY")),
                 color(_liked ? QStringLiteral("PRIMARY_HOVER") : QStringLiteral("TEXT_PRIMARY"))));
}

} // namespace tavrin::ui
