/*
 * Lists every artist under letter headings, with a column of letters at the side that jumps to a
 * heading, plus a plain centred page of text for when no artist is chosen. load_artists groups and
 * sorts the artists, then gives a LazyList one height per item and a builder; the list makes
 * headings and ArtistRow widgets only as they come near the view and drops them as they leave.
 * Each built row with an avatar address either takes a cached picture or joins a queue that is
 * sent to the cover provider in batches, with a cap on how many requests run at once. A generation
 * counter, raised on each load, makes answers from an earlier load do nothing.
 */
#include "ui/pages/all_artists_page.h"

#include "core/text/display_text.h"
#include "core/text/json_text.h"
#include "core/text/unicode_text.h"
#include "ui/images/image_utils.h"
#include "ui/pages/page_text.h"
#include "ui/styles/styles.h"
#include "ui/styles/theme.h"
#include "ui/widgets/lazy_list.h"
#include "ui/widgets/library_text.h"
#include "workers/cover_provider.h"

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
#include <memory>

namespace tavrin::ui {

// Takes the first code point of the trimmed, cleaned name and upper-cases it. A name that is empty
// after either trim goes to "#", and so does a first character whose upper case is not a single
// unit found in _ALPHABET_LETTERS.
QString _artist_group_letter(const QString& name) {
    const QString trimmed = strip_unicode_space(name);
    if (trimmed.isEmpty()) return QStringLiteral("#");
    const QString cleaned = strip_unicode_space(clean_artist_name(trimmed));
    if (cleaned.isEmpty()) return QStringLiteral("#");
    // toUcs4 yields whole code points, so a character stored as a surrogate pair is not cut in
    // half.
    const char32_t first = cleaned.toUcs4().front();
    const QString upper = QString::fromUcs4(&first, 1).toUpper();
    if (upper.size() == 1 && _ALPHABET_LETTERS.contains(upper)) return upper;
    return QStringLiteral("#");
}

// The object names must match the selectors of the sheet set on the list in the page constructor;
// WA_Hover is what lets the :hover background rule apply.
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
    name = new QLabel(this);
    set_library_text(name, clean_artist_name(_artist->artist));
    name->setObjectName(QStringLiteral("srName"));
    layout->addWidget(name, 1);
}

void ArtistRow::set_avatar(const QPixmap& pixmap) {
    avatar->setPixmap(pixmap);
}

// The click fires on press, not release. The event still goes on to the base class.
void ArtistRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked(_artist);
    QWidget::mousePressEvent(event);
}

// A plain QWidget subclass does not paint its style-sheet background by itself. Drawing PE_Widget
// here is what makes the row's rounded hover background appear.
void ArtistRow::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

AllArtistsPage::AllArtistsPage(PageContext context, QWidget* parent)
    : QWidget(parent), _context(std::move(context)) {
    follow_accent(this);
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
    _list = new LazyList(scroll);
    // One sheet for every row, set on the list: a sheet per row would be parsed once per artist.
    _list->setStyleSheet(
        QStringLiteral("QWidget#srRow { background: transparent; border-radius: 8px; }"
                       "QWidget#srRow:hover { background: %1; }"
                       "QLabel#srAvatar { background: %2; border-radius: 21px; }"
                       "QLabel#srName { color: %3; background: transparent; font-size: 10.5pt; }")
            .arg(color(QStringLiteral("SURFACE_LIGHT")), color(QStringLiteral("COVER_BG")),
                 color(QStringLiteral("TEXT_PRIMARY"))));
    _list->set_margins(4, 16);
    _list->set_spacing(2);
    // Headings carry -1 in _item_artist; only artist rows start avatar loading.
    connect(_list, &LazyList::item_built, this, [this](int item, QWidget* widget) {
        if (_item_artist[size_t(item)] >= 0) _on_row_built(static_cast<ArtistRow*>(widget));
    });
    // Clears the row's slot when the list drops it, so _rows only points at live rows.
    connect(_list, &LazyList::item_released, this, [this](int item, QWidget*) {
        if (const int index = _item_artist[size_t(item)]; index >= 0) _rows[size_t(index)] = nullptr;
    });
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    layout->addLayout(column, 1);

    auto* index = new QWidget(this);
    index->setFixedWidth(18);
    auto* index_layout = new QVBoxLayout(index);
    index_layout->setContentsMargins(0, 40, 4, 16);
    index_layout->setSpacing(0);
    // One label per letter of _ALPHABET_LETTERS. Each starts grey and inert; load_artists enables
    // the letters that have a heading, and eventFilter only acts on enabled ones.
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

// The provider cancels the requests of a widget that is destroyed.
AllArtistsPage::~AllArtistsPage() = default;

// Each load starts over. Pending avatar requests are cancelled, and the raised generation makes
// late callbacks and timers from the previous load return at once. The running-loader count
// restarts at zero for the same reason.
void AllArtistsPage::load_artists(const ArtistList& artists) {
    _list->clear();
    _headers.clear();
    _context.covers->cancel(this);
    ++_generation;
    _running_loaders = 0;
    _avatar_queue.clear();
    _requested.clear();
    _rows_by_url.clear();

    std::map<QString, std::vector<std::pair<QString, ArtistPtr>>> groups;
    qsizetype total = 0;
    for (const ArtistPtr& artist : artists) {
        if (!artist) continue;
        // The sort key is the cleaned, lower-cased name. Null entries are skipped and not counted.
        groups[_artist_group_letter(artist->artist)].emplace_back(
            unicode_lower(clean_artist_name(artist->artist)), artist);
        ++total;
    }
    for (auto& [letter, group] : groups)
        std::stable_sort(group.begin(), group.end(), [](const auto& a, const auto& b) {
            return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(),
                                                b.first.end(),
                                                [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
        });
    count_label->setText(count_text_russian(total, QStringLiteral("исполнитель"),
                                            QStringLiteral("исполнителя"), QStringLiteral("исполнителей")));

    // The display order is the alphabet's letters, then "#". The map's own key order is not used.
    QStringList order;
    for (const QChar c : _ALPHABET_LETTERS)
        order << QString(c);
    order << QStringLiteral("#");
    _item_artist.clear();
    _item_letters.clear();
    _header_items.clear();
    _artists.clear();
    _avatar_urls.clear();
    _artists.reserve(size_t(total));
    _avatar_urls.reserve(size_t(total));
    _item_artist.reserve(size_t(total) + size_t(order.size()));
    _item_letters.reserve(_item_artist.capacity());
    // For groups A with two artists and B with one, the items are heading A, two rows, heading B
    // and one row. _item_artist is then [-1, 0, 1, -1, 2], _item_letters is ["A", "", "", "B",
    // ""], and _header_items maps A to 0 and B to 3.
    for (const QString& letter : order) {
        const auto it = groups.find(letter);
        if (it == groups.end()) continue;
        _header_items.insert(letter, int(_item_artist.size()));
        _item_artist.push_back(-1);
        _item_letters.push_back(letter);
        for (const auto& [key, artist] : it->second) {
            _item_artist.push_back(int(_artists.size()));
            _item_letters.emplace_back();
            // An artist without a cover gets an empty address, and _on_row_built never requests
            // anything for it.
            _avatar_urls.push_back(artist->cover.isEmpty() ? QString()
                                                           : _context.covers->cover_url(artist->cover));
            _artists.push_back(artist);
        }
    }
    // One slot per artist, filled while its row is built.
    _rows.assign(_artists.size(), nullptr);

    // Headings and rows each share a height: one of each, built and measured, gives it.
    const std::unique_ptr<QLabel> header_sample(_build_header(QStringLiteral("A"), nullptr));
    const int header_height = header_sample->sizeHint().height();
    // The sample row gets the list's sheet so that its padding and font size, and so its height,
    // match real rows. It holds an empty record and is destroyed when the method returns.
    ArtistRow row_sample(std::make_shared<ArtistRecord>(), QString());
    row_sample.setStyleSheet(_list->styleSheet());
    const int row_height = row_sample.sizeHint().height();
    std::vector<int> heights;
    heights.reserve(_item_artist.size());
    for (const int index : _item_artist)
        heights.push_back(index < 0 ? header_height : row_height);
    // Scrolls to the top before the list is rebuilt, so the new list is shown from its first item.
    scroll->verticalScrollBar()->setValue(0);
    _list->reset(std::move(heights), [this](int item, QWidget* parent) { return _build_item(item, parent); });

    // Letters with a heading become clickable and take the primary text colour. The rest go back
    // to grey and the arrow cursor.
    for (auto it = _index_labels.begin(); it != _index_labels.end(); ++it) {
        const bool on = _header_items.contains(it.key());
        it.value()->setProperty("enabled_letter", on);
        it.value()->setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
        it.value()->setStyleSheet(
            QStringLiteral("color: %1;")
                .arg(color(on ? QStringLiteral("TEXT_PRIMARY") : QStringLiteral("BORDER"))));
    }
}

// Only heading items carry a letter, so this gives the section letters in display order.
QStringList AllArtistsPage::section_letters() const {
    QStringList letters;
    for (const QString& letter : _item_letters)
        if (!letter.isEmpty()) letters << letter;
    return letters;
}

// Returns the heading's top within the list, or -1 when no artist falls under that letter.
int AllArtistsPage::section_top(const QString& letter) const {
    const auto it = _header_items.find(letter);
    return it == _header_items.end() ? -1 : _list->item_top(*it);
}

void AllArtistsPage::jump_to_letter(const QString& letter) {
    const int top = section_top(letter);
    // Leaves 4 pixels above the heading, clamped at 0; a letter with no section does nothing.
    if (top >= 0) scroll->verticalScrollBar()->setValue(std::max(0, top - 4));
}

// Only headings that still exist are restyled; headings built later read the current colour in
// _build_header.
void AllArtistsPage::apply_accent() {
    for (const QPointer<QLabel>& header : _headers)
        if (header) header->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("PRIMARY"))));
}

QLabel* AllArtistsPage::_build_header(const QString& letter, QWidget* parent) const {
    auto* header = new QLabel(letter, parent);
    header->setContentsMargins(8, 14, 8, 4);
    header->setFont(ui_font(12, true));
    header->setStyleSheet(QStringLiteral("color: %1;").arg(color(QStringLiteral("PRIMARY"))));
    return header;
}

QWidget* AllArtistsPage::_build_item(int item, QWidget* parent) {
    const int index = _item_artist[size_t(item)];
    if (index < 0) {
        // Pointers to headings the list has deleted are dropped first, so _headers does not grow
        // while headings are built and released again during scrolling.
        std::erase_if(_headers, [](const QPointer<QLabel>& header) { return header.isNull(); });
        return _headers.emplace_back(_build_header(_item_letters[size_t(item)], parent));
    }
    // The row's click goes straight out as the page's artist_selected signal.
    auto* row = new ArtistRow(_artists[size_t(index)], _avatar_urls[size_t(index)], parent);
    connect(row, &ArtistRow::clicked, this, &AllArtistsPage::artist_selected);
    _rows[size_t(index)] = row;
    return row;
}

// A cached picture is used at once. Otherwise the row waits under its address. Only the first row
// for an address queues it, and every waiting row gets the same picture when it arrives.
void AllArtistsPage::_on_row_built(ArtistRow* row) {
    const QString& url = row->avatar_url();
    if (url.isEmpty()) return;
    if (auto cached = _context.covers->peek(url, AVATAR_SIZE, AVATAR_RADIUS)) {
        row->set_avatar(*cached);
        return;
    }
    _rows_by_url[url].push_back(row);
    if (_requested.contains(url)) return;
    _requested.insert(url, true);
    _avatar_queue.push_back(url);
    // Rows come in runs while the list scrolls: the loaders start once the run is built.
    if (_pump_pending) return;
    _pump_pending = true;
    QTimer::singleShot(0, this, [this, generation = _generation] {
        _pump_pending = false;
        if (generation == _generation) _pump_avatar_loaders();
    });
}

// A hidden page queues without fetching, so showing it starts the queued requests.
void AllArtistsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _pump_avatar_loaders();
}

void AllArtistsPage::_pump_avatar_loaders() {
    // A page out of sight fetches nothing: its first rows ask once it is shown.
    if (!isVisible()) return;
    // Starts requests of up to AVATAR_BATCH addresses each, while fewer than MAX_AVATAR_LOADERS
    // are running.
    while (_running_loaders < MAX_AVATAR_LOADERS && !_avatar_queue.empty()) {
        QStringList batch;
        while (batch.size() < AVATAR_BATCH && !_avatar_queue.empty()) {
            const QString url = _avatar_queue.front();
            _avatar_queue.pop_front();
            // A row that scrolled far away before its turn came asks again when it is rebuilt.
            auto& waiting = _rows_by_url[url];
            std::erase_if(waiting, [](const QPointer<ArtistRow>& row) { return row.isNull(); });
            // An address whose rows are all gone is dropped and unmarked, so a rebuilt row can
            // queue it again.
            if (waiting.empty()) {
                _rows_by_url.remove(url);
                _requested.remove(url);
                continue;
            }
            batch << url;
        }
        // The queue held only dead addresses; nothing is left to send.
        if (batch.isEmpty()) break;
        const quint64 generation = _generation;
        ++_running_loaders;
        _context.covers->request(
            this, batch, AVATAR_SIZE, AVATAR_RADIUS,
            [this, generation](const QString& url, const QPixmap& picture) {
                // Pictures from a previous load are ignored; rows deleted since the request are
                // skipped.
                if (generation != _generation) return;
                for (const auto& row : _rows_by_url.value(url))
                    if (row) row->set_avatar(picture);
            },
            [this, generation] {
                // A finished request from the current load frees its slot and starts the next
                // batch.
                if (generation != _generation) return;
                --_running_loaders;
                _pump_avatar_loaders();
            });
    }
}

// A left press on an enabled letter jumps to its section and is consumed. Presses on grey letters
// and all other events go on to the base class.
bool AllArtistsPage::eventFilter(QObject* watched, QEvent* event) {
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

// Shows one line of secondary text centred between two equal stretches.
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
