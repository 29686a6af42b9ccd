#include "ui/pages/all_artists_page.h"

#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"
#include "ui/images/cover_cache.h"
#include "ui/images/image_utils.h"
#include "ui/pages/page_text.h"
#include "ui/styles/styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOption>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace tavrin::ui {

QString _artist_group_letter(const QString& name) {
    const QString trimmed = strip_unicode_space(name);
    if (trimmed.isEmpty()) return QStringLiteral("#");
    const QString cleaned = strip_unicode_space(clean_artist_name(trimmed));
    if (cleaned.isEmpty()) return QStringLiteral("#");
    const char32_t first = cleaned.toUcs4().front();
    const QString upper = QString::fromUcs4(&first, 1).toUpper();
    if (upper.size() == 1 && _ALPHABET_LETTERS.contains(upper)) return upper;
    return QStringLiteral("#");
}

ArtistRow::ArtistRow(ArtistPtr artist, QString avatar_url, QWidget* parent)
    : QWidget(parent), _artist(std::move(artist)), _avatar_url(std::move(avatar_url)) {
    setObjectName(QStringLiteral("srRow"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 7, 8, 7);
    layout->setSpacing(14);
    avatar = new QLabel(this);
    avatar->setObjectName(QStringLiteral("srAvatar"));
    avatar->setFixedSize(AllArtistsPage::AVATAR_SIZE, AllArtistsPage::AVATAR_SIZE);
    avatar->setAlignment(Qt::AlignCenter);
    layout->addWidget(avatar);
    name = new QLabel(clean_artist_name(_artist->artist), this);
    name->setObjectName(QStringLiteral("srName"));
    layout->addWidget(name, 1);
}

void ArtistRow::set_avatar(const QPixmap& pixmap) { avatar->setPixmap(pixmap); }

void ArtistRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked(_artist);
    QWidget::mousePressEvent(event);
}

void ArtistRow::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

AllArtistsPage::AllArtistsPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 16, 8, 0);
    layout->setSpacing(4);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Все исполнители"), this);
    title->setFont(ui_font(16, true));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("TEXT_PRIMARY"))));
    column->addWidget(title);
    count_label = new QLabel(this);
    count_label->setFont(ui_font(9));
    count_label->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("TEXT_SECONDARY"))));
    column->addWidget(count_label);

    scroll = make_page_scroll_area(this);
    auto* list = new QWidget(scroll);
    // One sheet for every row, set on the list: a sheet per row would be parsed once per artist.
    list->setStyleSheet(QStringLiteral("QWidget#srRow { background: transparent; border-radius: 8px; }"
                                       "QWidget#srRow:hover { background: %1; }"
                                       "QLabel#srAvatar { background: %2; border-radius: 21px; }"
                                       "QLabel#srName { color: %3; background: transparent; font-size: 10.5pt; }")
                            .arg(color(QStringLiteral("SURFACE_LIGHT")), color(QStringLiteral("COVER_BG")),
                                 color(QStringLiteral("TEXT_PRIMARY"))));
    _list_layout = new QVBoxLayout(list);
    _list_layout->setContentsMargins(0, 4, 8, 16);
    _list_layout->setSpacing(2);
    _list_layout->addStretch(1);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _queue_visible_avatars(); });
    scroll->viewport()->installEventFilter(this);
    column->addWidget(scroll, 1);
    layout->addLayout(column, 1);

    auto* index = new QWidget(this);
    index->setFixedWidth(18);
    auto* index_layout = new QVBoxLayout(index);
    index_layout->setContentsMargins(0, 40, 4, 16);
    index_layout->setSpacing(0);
    for (const QChar c : _ALPHABET_LETTERS) {
        auto* label = new QLabel(QString(c), index);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedHeight(11);
        label->setFont(ui_font(7));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("BORDER"))));
        label->setProperty("enabled_letter", false);
        label->installEventFilter(this);
        index_layout->addWidget(label);
        _index_labels.insert(QString(c), label);
    }
    index_layout->addStretch(1);
    layout->addWidget(index);
}

AllArtistsPage::~AllArtistsPage() { _stop_runners(_runners); }

void AllArtistsPage::load_artists(const ArtistList& artists) {
    _stop_runners(_runners);
    ++_generation;
    _running_loaders = 0;
    _avatar_queue.clear();
    _requested.clear();
    _rows_by_url.clear();

    std::map<QString, std::vector<std::pair<QString, ArtistPtr>>> groups;
    qsizetype total = 0;
    for (const ArtistPtr& artist : artists) {
        if (!artist) continue;
        groups[_artist_group_letter(artist->artist)].emplace_back(unicode_lower(clean_artist_name(artist->artist)),
                                                                  artist);
        ++total;
    }
    for (auto& [letter, group] : groups)
        std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) {
            return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                                [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
        });
    count_label->setText(count_text_russian(total, QStringLiteral("исполнитель"), QStringLiteral("исполнителя"),
                                            QStringLiteral("исполнителей")));

    QWidget* list = scroll->widget();
    list->setUpdatesEnabled(false);
    for (QWidget* item : _items)
        delete item;
    _items.clear();
    _rows.clear();
    _headers.clear();
    scroll->verticalScrollBar()->setValue(0);

    QStringList order;
    for (const QChar c : _ALPHABET_LETTERS)
        order << QString(c);
    order << QStringLiteral("#");
    const QString accent = color(QStringLiteral("PRIMARY"));
    int at = 0;
    _rows.reserve(size_t(total));
    for (const QString& letter : order) {
        const auto it = groups.find(letter);
        if (it == groups.end()) continue;
        auto* header = new QLabel(letter, list);
        header->setContentsMargins(8, 14, 8, 4);
        header->setFont(ui_font(12, true));
        header->setStyleSheet(QStringLiteral("color: %1;").arg(accent));
        _list_layout->insertWidget(at++, header);
        _items.push_back(header);
        _headers.insert(letter, header);
        for (const auto& [key, artist] : it->second) {
            const QString url = artist->cover.isEmpty() ? QString() : cover_url(artist->cover);
            auto* row = new ArtistRow(artist, url, list);
            connect(row, &ArtistRow::clicked, this, &AllArtistsPage::artist_selected);
            _list_layout->insertWidget(at++, row);
            _items.push_back(row);
            _rows.push_back(row);
            if (url.isEmpty()) continue;
            // Cached avatars go on while the rows are built; the rest wait until they come into view.
            if (auto cached = cover_cache().peek(cache_key(url, AVATAR_SIZE, AVATAR_RADIUS));
                cached && !cached->isNull())
                row->set_avatar(*cached);
            else
                _rows_by_url[url].push_back(row);
        }
    }
    list->setUpdatesEnabled(true);

    for (auto it = _index_labels.begin(); it != _index_labels.end(); ++it) {
        const bool on = _headers.contains(it.key());
        it.value()->setProperty("enabled_letter", on);
        it.value()->setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
        it.value()->setStyleSheet(
            QStringLiteral("color: %1;").arg(color(on ? QStringLiteral("TEXT_PRIMARY") : QStringLiteral("BORDER"))));
    }
    // After the layout has placed the rows.
    QTimer::singleShot(0, this, [this, generation = _generation] {
        if (generation == _generation) _queue_visible_avatars();
    });
}

void AllArtistsPage::jump_to_letter(const QString& letter) {
    QLabel* header = _headers.value(letter);
    if (!header) return;
    scroll->widget()->layout()->activate();
    scroll->verticalScrollBar()->setValue(std::max(0, header->y() - 4));
}

void AllArtistsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] { _queue_visible_avatars(); });
}

void AllArtistsPage::_queue_visible_avatars() {
    if (_rows_by_url.isEmpty() || !isVisible()) return;
    const int top = scroll->verticalScrollBar()->value();
    const int bottom = top + scroll->viewport()->height();
    // Rows are in list order, so their positions grow: find the first one in view by bisection.
    auto first = std::partition_point(_rows.begin(), _rows.end(),
                                      [top](ArtistRow* row) { return row->geometry().bottom() < top; });
    for (auto it = first; it != _rows.end() && (*it)->y() <= bottom; ++it) {
        const QString& url = (*it)->avatar_url();
        if (url.isEmpty() || _requested.contains(url) || !_rows_by_url.contains(url)) continue;
        _requested.insert(url, true);
        _avatar_queue.push_back(url);
    }
    _pump_avatar_loaders();
}

void AllArtistsPage::_pump_avatar_loaders() {
    while (_running_loaders < MAX_AVATAR_LOADERS && !_avatar_queue.empty()) {
        QStringList batch;
        while (batch.size() < AVATAR_BATCH && !_avatar_queue.empty()) {
            batch << _avatar_queue.front();
            _avatar_queue.pop_front();
        }
        const quint64 generation = _generation;
        RunnerEntry entry = _start_image_loader(
            batch, AVATAR_SIZE, AVATAR_RADIUS, this,
            [this, generation](const QString& url, const QImage& image, int size, int radius) {
                const QPixmap picture = QPixmap::fromImage(image);
                if (picture.isNull()) return;
                cover_cache().set(cache_key(url, size, radius), picture);
                if (generation != _generation) return;
                for (const auto& row : _rows_by_url.value(url))
                    if (row) row->set_avatar(picture);
            },
            _runners, &cover_cache());
        ++_running_loaders;
        if (!entry.thread) {
            --_running_loaders;
            continue;
        }
        connect(entry.thread, &QThread::finished, this, [this, generation] {
            if (generation != _generation) return;
            --_running_loaders;
            _pump_avatar_loaders();
        });
    }
}

bool AllArtistsPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == scroll->viewport()) {
        _queue_visible_avatars();
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* label = qobject_cast<QLabel*>(watched);
        if (label && label->property("enabled_letter").toBool() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            jump_to_letter(label->text());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto* label = new QLabel(QStringLiteral("Выберите исполнителя из списка"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(ui_font(14));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("TEXT_SECONDARY"))));
    layout->addWidget(label);
    layout->addStretch(1);
}

} // namespace tavrin::ui
