// Saving albums and tracks from the album page of a real window, against the reference server:
// the files arrive byte for byte under their numbered, made-safe names inside the chosen folder
// whatever the library's names hold; a missing file in the middle of an album is counted in the
// closing summary while the rest arrive; a file already there is replaced only by a complete one;
// cancelling in the first or the last file keeps the files before it and nothing of the file under
// way; and closing the window during a download stops its thread and leaves no partial file.

#include "core/library/records.h"
#include "support/files.h"
#include "support/gate.h"
#include "support/http_test_server.h"
#include "support/server_process.h"
#include "support/threads.h"
#include "support/window_config.h"
#include "ui/app_window/app_services.h"
#include "ui/dialogs/download_dialogs.h"
#include "ui/main_window/music_app.h"
#include "ui/pages/album_page.h"
#include "workers/download_service.h"

#include <QDir>
#include <QDirIterator>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Each byte is the low byte of the next value from a generator seeded with `seed`, so the same
// seed gives the same contents on every run and different seeds give files that cannot be mistaken
// for one another.
QByteArray random_bytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : bytes)
        c = char(generator.generate());
    return bytes;
}

// Only the title and the stream address are set; every other field of the record keeps its
// default.
TrackPtr track(const QString& title, const QString& url) {
    auto t = std::make_shared<TrackRecord>();
    t->title = title;
    t->url = url;
    return t;
}

ArtistPtr artist_named(const QString& name) {
    auto artist = std::make_shared<ArtistRecord>();
    artist->artist = name;
    return artist;
}

// The album takes over the tracks vector; tracks keep its order, which is the order their numbered
// file names follow.
AlbumPtr album_of(const QString& title, std::vector<TrackPtr> tracks) {
    auto album = std::make_shared<AlbumRecord>();
    album->title = title;
    album->tracks = std::move(tracks);
    return album;
}

// Every file below `folder`, as paths relative to it.
QStringList files_below(const QString& folder) {
    QStringList out;
    // Hidden and system files are listed too, so a leftover partial file is counted whatever its
    // attributes; subdirectories are walked because album downloads land in artist and album
    // folders.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // Sorted so comparisons do not depend on the order the iterator visits entries in.
    out.sort();
    return out;
}

// Finds the progress dialog's cancel button by its caption; returns nullptr if no child button
// carries it.
QPushButton* cancel_button(QProgressDialog* dialog) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Отмена")) return button;
    return nullptr;
}

// A server whose files stop half-way until the test lets them go on; reports each stop.
class StallingServer : public QObject {
    Q_OBJECT
public:
    // Length of every file served; the first chunk written is exactly half of it, 200000 bytes.
    static constexpr int SIZE = 400000;

    StallingServer() {
        // The body of /f/<n>.mp3 is SIZE copies of the letter 'a' + n, sent in two halves; only
        // the file numbered `_stall_at` waits between the halves.
        _http.server().Get(R"(/f/(\d+)\.mp3)", [this](const httplib::Request& req, httplib::Response& res) {
            // The regex capture gives the file number, e.g. /f/2.mp3 gives 2, whose bytes are all
            // 'c'.
            const int n = std::stoi(req.matches[1]);
            res.set_content_provider(
                SIZE, "audio/mpeg",
                [this, n, stall = _gate.waiter()](size_t offset, size_t, httplib::DataSink& sink) {
                    // The provider is called again with a growing offset; offset 0 is the first
                    // call, which sends the first half.
                    if (offset == 0) {
                        const std::string half(SIZE / 2, char('a' + n));
                        return sink.write(half.data(), half.size());
                    }
                    // Read atomically because the provider runs on a server thread while start()
                    // writes the value on the test thread.
                    if (n == _stall_at.load()) {
                        // Queued so that `stalled` is emitted on this object's thread rather than
                        // the server's, where a QSignalSpy on the test thread can see it.
                        QMetaObject::invokeMethod(
                            this, [this, n] { emit stalled(n); }, Qt::QueuedConnection);
                        // Holds the file until the test ends.
                        stall();
                    }
                    // Sends whatever is left, e.g. offset 200000 gives the remaining 200000 bytes.
                    const std::string rest(SIZE - offset, char('a' + n));
                    return sink.write(rest.data(), rest.size());
                });
        });
    }
    ~StallingServer() override {
        // The gate is opened before stopping so that a provider held in stall() returns and the
        // request can end.
        _gate.open();
        _http.stop();
    }
    bool start(int stall_at) {
        // Set before the server starts so the first request already sees it; 0 matches no file, as
        // the tracks are numbered 1 to 3.
        _stall_at = stall_at;
        return _http.start();
    }
    QString url(int n) const { return _http.url() + QStringLiteral("/f/%1.mp3").arg(n); }
    // Three tracks "T1" to "T3" of this server.
    std::vector<TrackPtr> tracks() const {
        std::vector<TrackPtr> out;
        for (int i = 1; i <= 3; ++i)
            out.push_back(track(QStringLiteral("T%1").arg(i), url(i)));
        return out;
    }
    // What a complete download of file n must equal, byte for byte.
    static QByteArray body(int n) { return QByteArray(SIZE, char('a' + n)); }

signals:
    void stalled(int n);

private:
    HttpTestServer _http;
    // File number whose transfer halts half-way; shared between the test thread and the server's
    // threads.
    std::atomic<int> _stall_at{0};
    Gate _gate;
};

} // namespace

class TestDownloads : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerProcess> _server;
    QTemporaryDir _data;
    // Random contents of album/0.mp3 to album/3.mp3 on the reference server, kept for byte
    // comparisons.
    QByteArray _files[4];

    // Every window uses fresh settings and cache files in `_data`; the folder chooser is replaced
    // so a download goes straight to `folder` without a dialog.
    std::unique_ptr<ui::MusicApp> make_window(const QString& folder) {
        auto app = std::make_unique<ui::MusicApp>(
            window_config(_data.filePath(QStringLiteral("settings.json")),
                          _data.filePath(QStringLiteral("cache.json")), _server->url()));
        app->album_page()->set_folder_chooser([folder](QWidget*) { return folder; });
        app->show();
        return app;
    }

    // Starts the album's download from its page's button and waits for its end.
    static QList<QVariant> download_album(ui::MusicApp& app, const AlbumPtr& album, const ArtistPtr& artist) {
        // The spy is made before the click so an early `finished` is not missed; returns its
        // arguments, or an empty list after 30 seconds.
        QSignalSpy done(app.download_dialogs(), &ui::DownloadDialogs::finished);
        app.album_page()->load_album(album, artist);
        app.album_page()->download_btn->click();
        if (!done.wait(30000)) return {};
        return done.first();
    }

private slots:
    void initTestCase() {
        _server = std::make_unique<ServerProcess>();
        for (int i = 0; i < 4; ++i) {
            // Sizes 200000, 277777, 355554 and 433331 with seeds 1 to 4, written before the server
            // starts.
            _files[i] = random_bytes(200000 + i * 77777, quint32(i + 1));
            QVERIFY(write_file(QDir(_server->music_dir()).filePath(QStringLiteral("album/%1.mp3").arg(i)),
                               _files[i]));
        }
        QVERIFY2(_server->start(), qPrintable(_server->error()));
    }
    void cleanupTestCase() { _server.reset(); }

    // Every name the library may hold makes a file inside the chosen folder.
    void an_album_arrives_byte_for_byte_under_safe_names() {
        QTemporaryDir dir;
        auto app = make_window(dir.path());
        // 300 characters of 2 bytes each in UTF-8, 600 bytes, longer than a file name may be.
        const QString long_title = QString(300, QChar(u'я'));
        const ArtistPtr artist = artist_named(QStringLiteral("A/B"));
        // Eight tracks: one has no address and is skipped without counting as an error, one points
        // at a missing file and fails, so the expected result is 6 saved, 1 error, not cancelled.
        const AlbumPtr album =
            album_of(QStringLiteral("Best: Of"),
                     {track(QStringLiteral("01 - Intro"), QStringLiteral("/stream/album/0.mp3")),
                      track(QStringLiteral("Без адреса"), QString()),
                      track(QStringLiteral("../../escape"), QStringLiteral("/stream/album/1.mp3")),
                      track(QStringLiteral("Nowhere"), QStringLiteral("/stream/album/missing.mp3")),
                      track(QStringLiteral("line\nfeed\ttab\x01"),
                            _server->url() + QStringLiteral("/stream/album/2.mp3")),
                      track(long_title, QStringLiteral("/stream/album/3.mp3")),
                      track(QStringLiteral("a<b>c:d\"e\\f|g?h*"), QStringLiteral("/stream/album/0.mp3")),
                      track(QString(), QStringLiteral("/stream/album/1.mp3"))});

        QCOMPARE(download_album(*app, album, artist), (QList<QVariant>{6, 1, false}));
        QVERIFY(app->download_dialogs()->summary());
        QCOMPARE(app->download_dialogs()->summary()->windowTitle(), QStringLiteral("Готово"));
        QCOMPARE(app->download_dialogs()->summary()->text(), QStringLiteral("Скачано: 6, ошибок: 1"));

        // The slash of the artist and the colon of the title become underscores.
        const QString folder = QStringLiteral("A_B/Best_ Of/");
        // A 240-byte budget less "06 - " (5) and ".mp3" (4) leaves 231 bytes, which fits 115
        // two-byte letters (230 bytes), giving 239 bytes in all.
        const QString cut =
            QStringLiteral("06 - ") + QString((240 - 5 - 4) / 2, QChar(u'я')) + QStringLiteral(".mp3");
        QCOMPARE(cut.toUtf8().size(), qsizetype(239));
        // Numbers follow the album position, so 02 and 04 are absent; path separators, control
        // characters and reserved signs turn into underscores, and an empty title becomes "track".
        const QStringList expected = {folder + QStringLiteral("01 - Intro.mp3"),
                                      folder + QStringLiteral("03 - _.._escape.mp3"),
                                      folder + QStringLiteral("05 - line_feed_tab_.mp3"),
                                      folder + cut,
                                      folder + QStringLiteral("07 - a_b_c_d_e_f_g_h_.mp3"),
                                      folder + QStringLiteral("08 - track.mp3")};
        QStringList sorted = expected;
        sorted.sort();
        QCOMPARE(files_below(dir.path()), sorted);
        // Server file each expected name must equal, in order: tracks 1, 3, 5, 6, 7 and 8 stream
        // files 0, 1, 2, 3, 0 and 1.
        const int sources[] = {0, 1, 2, 3, 0, 1};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(read_file(dir.filePath(expected[i])), _files[sources[i]]);
        app->download_dialogs()->summary()->close();
    }

    // A track goes straight into the folder; downloading it again replaces the file there, and a
    // download that fails leaves the file that was there.
    void a_track_arrives_and_replaces_the_file_only_when_complete() {
        QTemporaryDir dir;
        auto app = make_window(dir.path());
        const ArtistPtr artist = artist_named(QStringLiteral("Кино"));
        const AlbumPtr album = album_of(QStringLiteral("Звезда"), {});
        // Indexes 0 to 3 are "Другая" and index 4 is "Song", which streams album/0.mp3 since 4 % 4
        // is 0; index 5 points at a missing file.
        for (int i = 0; i < 5; ++i)
            album->tracks.push_back(track(i == 4 ? QStringLiteral("Song") : QStringLiteral("Другая"),
                                          QStringLiteral("/stream/album/%1.mp3").arg(i % 4)));
        album->tracks.push_back(track(QStringLiteral("Gone"), QStringLiteral("/stream/album/missing.mp3")));
        app->album_page()->load_album(album, artist);
        // Files already in the folder: "mine" must be replaced by the complete download and "old"
        // must survive a failed one.
        QVERIFY(write_file(dir.filePath(QStringLiteral("05 - Song.mp3")), "mine"));
        QVERIFY(write_file(dir.filePath(QStringLiteral("06 - Gone.mp3")), "old"));
        // An empty list also stands for a missing or non-window-modal progress dialog, so those
        // cases fail the comparisons too.
        const auto download = [&](int index) {
            QSignalSpy done(app->download_dialogs(), &ui::DownloadDialogs::finished);
            emit app->album_page()->download_track_requested(album, artist, index, dir.path());
            auto* dialog = app->findChild<QProgressDialog*>();
            if (!dialog || dialog->windowModality() != Qt::WindowModal || !done.wait(30000))
                return QList<QVariant>();
            return done.first();
        };
        // The second round replaces the file the first one wrote, with the same result.
        for (int round = 0; round < 2; ++round) {
            QCOMPARE(download(4), (QList<QVariant>{1, 0, false}));
            QCOMPARE(app->download_dialogs()->summary()->text(), QStringLiteral("Скачано: 1"));
            QCOMPARE(read_file(dir.filePath(QStringLiteral("05 - Song.mp3"))), _files[0]);
        }
        QCOMPARE(download(5), (QList<QVariant>{0, 1, false}));
        QCOMPARE(files_below(dir.path()),
                 (QStringList{QStringLiteral("05 - Song.mp3"), QStringLiteral("06 - Gone.mp3")}));
        QCOMPARE(read_file(dir.filePath(QStringLiteral("06 - Gone.mp3"))), QByteArray("old"));

        // Nothing to download: no dialog, nothing at all.
        const int running = app->services()->downloads()->running();
        // Neither a track without an address nor index 9, past the six tracks, may start a
        // download, so the running count stays as it was.
        auto silent = std::make_shared<AlbumRecord>();
        silent->tracks = {track(QStringLiteral("x"), QString())};
        app->download_dialogs()->download_album(silent, artist, dir.path());
        app->download_dialogs()->download_track(silent, artist, 0, dir.path());
        app->download_dialogs()->download_track(album, artist, 9, dir.path());
        QCOMPARE(app->services()->downloads()->running(), running);
    }

    void cancelling_keeps_the_files_before_and_nothing_of_the_one_under_way() {
        // The file number that stalls and is then cancelled: 1 cancels in the first file, 3 in the
        // last.
        QFETCH(int, cancel_in);
        StallingServer stalling;
        QVERIFY(stalling.start(cancel_in));
        QTemporaryDir dir;
        auto app = make_window(dir.path());
        const ArtistPtr artist = artist_named(QStringLiteral("Artist"));
        const AlbumPtr album = album_of(QStringLiteral("Album"), stalling.tracks());

        QSignalSpy stalled(&stalling, &StallingServer::stalled);
        QSignalSpy done(app->download_dialogs(), &ui::DownloadDialogs::finished);
        app->album_page()->load_album(album, artist);
        app->album_page()->download_btn->click();
        auto* dialog = app->findChild<QProgressDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->labelText(), QStringLiteral("Скачивание альбома «Album»"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Скачивание"));
        // Waits until the server holds file `cancel_in` half-way, so the cancel lands mid-file.
        QVERIFY(stalled.wait(30000));
        QVERIFY(cancel_button(dialog));
        cancel_button(dialog)->click();
        QVERIFY(done.wait(30000));
        // For example cancel_in 3 gives 2 files saved, no errors and cancelled; a cancelled
        // download shows no summary.
        QCOMPARE(done.first(), (QList<QVariant>{cancel_in - 1, 0, true}));
        QVERIFY(!app->download_dialogs()->summary());
        QStringList kept;
        // Kept files are "01 - T1.mp3" up to the one before the cancelled file; single-digit
        // numbers suffice for three tracks.
        for (int i = 1; i < cancel_in; ++i)
            kept << QStringLiteral("Artist/Album/0%1 - T%1.mp3").arg(i);
        QCOMPARE(files_below(dir.path()), kept);
        for (int i = 1; i < cancel_in; ++i)
            QCOMPARE(read_file(dir.filePath(kept[i - 1])), StallingServer::body(i));
    }
    void cancelling_keeps_the_files_before_and_nothing_of_the_one_under_way_data() {
        QTest::addColumn<int>("cancel_in");
        QTest::newRow("first file") << 1;
        QTest::newRow("last file") << 3;
    }

    void closing_the_window_stops_the_download() {
        StallingServer stalling;
        // File 2 stalls, so file 1 is complete by the time `stalled` arrives.
        QVERIFY(stalling.start(2));
        QTemporaryDir dir;
        auto app = make_window(dir.path());
        // Empty artist and album names put the files under "Unknown/Unknown".
        const ArtistPtr artist = artist_named({});
        const AlbumPtr album = album_of({}, stalling.tracks());
        QSignalSpy stalled(&stalling, &StallingServer::stalled);
        app->download_dialogs()->download_album(album, artist, dir.path());
        QCOMPARE(app->services()->downloads()->running(), 1);
        QVERIFY(stalled.wait(30000));

        app->close();
        // The close ends the download before it returns: nothing is running, no download thread
        // remains and the half of file 2 is gone.
        QCOMPARE(app->services()->downloads()->running(), 0);
        QCOMPARE(threads_left_after({QStringLiteral("download")}), QStringList());
        QVERIFY(!app->download_dialogs()->summary());
        QCOMPARE(files_below(dir.path()), QStringList{QStringLiteral("Unknown/Unknown/01 - T1.mp3")});
        app.reset();
    }
};

QTEST_MAIN(TestDownloads)
#include "test_downloads.moc"
