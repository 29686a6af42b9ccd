// The background writer of a file that always ends with the newest text: a burst while a write
// runs costs one more write, not one per change; what was posted before the writer goes is on
// disk when it is gone; a failed write leaves the previous file whole.

#include "core/threads/latest_file_writer.h"
#include "support/files.h"
#include "support/full_disk.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>

using namespace tavrin;
using namespace tavrin::test;

class TestLatestFileWriter : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void a_burst_ends_with_the_newest_in_two_writes() {
        const QString path = _dir.filePath(QStringLiteral("burst/copy.json"));
        LatestFileWriter writer(path, QStringLiteral("test writer"));
        std::atomic<int> made{0};
        // The first write holds until the burst has been posted behind it.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<void> started;
        writer.post([&, released] {
            started.set_value();
            released.wait();
            ++made;
            return std::string("first");
        });
        started.get_future().wait();
        for (int i = 0; i < 50; ++i)
            writer.post([&, i] {
                ++made;
                return "change " + std::to_string(i);
            });
        release.set_value();
        QVERIFY(writer.flush());
        QCOMPARE(made.load(), 2);
        QCOMPARE(read_file(path), QByteArray("change 49"));
        QVERIFY(writer.last_ok());
    }

    // A change posted just before the close is written, not dropped.
    void the_last_post_is_written_before_the_writer_goes() {
        const QString path = _dir.filePath(QStringLiteral("close.json"));
        {
            LatestFileWriter writer(path, QStringLiteral("test writer"));
            writer.post([] { return std::string("old"); });
            writer.post([] { return std::string("at the close"); });
        }
        QCOMPARE(read_file(path), QByteArray("at the close"));
    }

    // What a write was to be made from is let go once it is replaced or written: nothing the
    // caller handed over stays alive in the writer.
    void what_was_posted_is_let_go() {
        LatestFileWriter writer(_dir.filePath(QStringLiteral("release.json")), QStringLiteral("test writer"));
        auto data = std::make_shared<std::string>("text");
        std::weak_ptr<std::string> watch = data;
        writer.post([data] { return *data; });
        writer.post([data] { return *data + "!"; });
        data.reset();
        QVERIFY(writer.flush());
        QVERIFY(watch.expired());
    }

    void a_failed_write_keeps_the_previous_file() {
        const QString path = _dir.filePath(QStringLiteral("full.json"));
        QVERIFY(write_file_atomically(path, "whole"));
        LatestFileWriter writer(path, QStringLiteral("test writer"));
        {
            FullDisk full(64);
            writer.post([] { return std::string(4096, 'x'); });
            QVERIFY(writer.flush());
        }
        QVERIFY(!writer.last_ok());
        QCOMPARE(read_file(path), QByteArray("whole"));
        QCOMPARE(QDir(_dir.path()).entryList({QStringLiteral("full.json*")}, QDir::Files).size(), 1);
        // A throwing maker is a failed write too, and the writer goes on.
        writer.post([]() -> std::string { throw std::runtime_error("no text"); });
        QVERIFY(writer.flush());
        QVERIFY(!writer.last_ok());
        writer.post([] { return std::string("again"); });
        QVERIFY(writer.flush());
        QVERIFY(writer.last_ok());
        QCOMPARE(read_file(path), QByteArray("again"));
    }
};

QTEST_MAIN(TestLatestFileWriter)
#include "test_latest_file_writer.moc"
