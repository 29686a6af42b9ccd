// The settings store with real files: what a bad settings file gives, unknown keys kept, one
// write and one sync for a burst of changes, local-only keys that never travel, the merge of
// the account's settings, and writes that never leave half a file.

#include "core/settings/settings_store.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/json_compare.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Short delays: the same sequence, quicker.
constexpr SettingsStore::Timing QUICK{20, 60};

} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _file;

private slots:
    void init() {
        _file = _dir.filePath(QStringLiteral("app_settings.json"));
        QFile::remove(_file);
    }

    void bad_files_give_defaults() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, keys_kept);
        if (!bytes.isNull()) QVERIFY(write_file(_file, bytes));
        SettingsStore store(_file, QUICK);
        store.load();
        QVERIFY(store.record().is_object());
        QCOMPARE(!store.record().empty(), keys_kept);
        // Typed reads fall back whatever the file held.
        QCOMPARE(store.text("theme", QStringLiteral("dark")), QStringLiteral("dark"));
        QCOMPARE(store.text("accent_color"), QString());
        QCOMPARE(store.flag("shuffle", false), false);
        QCOMPARE(store.flag("global_media_keys", true), true);
        QVERIFY(!store.number("volume"));
        QVERIFY(!store.number("ui_scale"));
    }
    void bad_files_give_defaults_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("keys_kept");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("corrupt") << QByteArray("{\"theme\": \"light\",") << false;
        QTest::newRow("a list") << QByteArray("[{\"theme\": \"light\"}]") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("every key of the wrong type")
            << QByteArray(R"({"theme": 1, "accent_color": [1], "shuffle": "yes", "global_media_keys": 0,
                             "volume": "80", "ui_scale": {"x": 1}})")
            << true;
    }

    // A dragged slider is one write and one sync, after the last step; unknown keys and
    // non-ASCII text come back as they were, in two-space indentation.
    void burst_is_one_write_and_one_sync() {
        QVERIFY(
            write_file(_file, R"({"unknown": {"nested": [1, 2]}, "last_view_artist": "Северный Ветер"})"));
        SettingsStore store(_file, QUICK);
        store.load();
        QSignalSpy written(&store, &SettingsStore::written);
        QSignalSpy sync(&store, &SettingsStore::sync_due);
        for (int volume = 80; volume >= 20; --volume)
            store.update({{"volume", volume}});
        QVERIFY(store.sync_pending());
        QVERIFY(sync.wait(5000));
        QCOMPARE(written.count(), 1);
        QCOMPARE(sync.count(), 1);
        const QByteArray text = read_file(_file);
        QVERIFY(text.contains("\n  \"unknown\": {\n    \"nested\": ["));
        QVERIFY(text.contains("\"last_view_artist\": \"Северный Ветер\""));
        COMPARE_JSON(read_json_file(_file)["volume"], 20);
    }

    // Keys that describe this machine change the file but never start a sync; a change before
    // a close is taken by its owner instead of waiting; no sync once the window closes.
    void local_only_keys_and_taking_a_pending_sync() {
        SettingsStore store(_file, QUICK);
        store.update({{"audio_output_device_id", "sink-2"}, {"global_media_keys", false}});
        QVERIFY(!store.sync_pending());
        COMPARE_JSON(store.synced(), Json::object());
        store.update({{"repeat", "album"}, {"audio_output_device_id", nullptr}});
        COMPARE_JSON(store.synced(), Json({{"repeat", "album"}}));
        QVERIFY(store.take_pending_sync());
        QVERIFY(!store.sync_pending());
        QVERIFY(!store.take_pending_sync());
        // The same value set again (a restored view) is no change to send; a new one is told.
        QSignalSpy told(&store, &SettingsStore::synced_changed);
        store.update({{"repeat", "album"}});
        QVERIFY(!store.sync_pending());
        store.update({{"repeat", "track"}, {"shuffle", false}, {"global_media_keys", true}}, true);
        QVERIFY(store.take_pending_sync());
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().first().toStringList(), QStringList({"repeat", "shuffle"}));
        store.stop_syncing();
        store.update({{"volume", 5}});
        QVERIFY(!store.sync_pending());
        QVERIFY(store.flush());
        COMPARE_JSON(read_json_file(_file)["volume"], 5);
    }

    void merging_the_accounts_settings() {
        SettingsStore store(_file, QUICK);
        store.update({{"volume", 40},
                      {"theme", "dark"},
                      {"audio_output_device_id", "mine"},
                      {"global_media_keys", false},
                      {"ui_scale", 1}},
                     false);
        QSignalSpy sync(&store, &SettingsStore::sync_due);
        const QStringList changed = store.merge_synced({{"volume", 40.0},
                                                        {"ui_scale", 1.0},
                                                        {"theme", "dark"},
                                                        {"audio_output_device_id", "theirs"},
                                                        {"global_media_keys", true},
                                                        {"accent_color", "#F472B6"},
                                                        {"a_key_from_a_newer_client", {1, 2}}});
        // Numbers compare by value; a key the record lacks counts as changed.
        QCOMPARE(changed, QStringList({"accent_color", "a_key_from_a_newer_client"}));
        QVERIFY(!needs_restart(changed));
        QCOMPARE(store.text("audio_output_device_id"), QStringLiteral("mine"));
        QCOMPARE(store.flag("global_media_keys", true), false);
        QVERIFY(store.record().contains("a_key_from_a_newer_client"));
        QVERIFY(!store.sync_pending());
        QVERIFY(needs_restart(store.merge_synced({{"ui_scale", 1.25}})));
        QVERIFY(needs_restart(store.merge_synced({{"theme", "light"}})));
        QVERIFY(store.merge_synced(Json::array({1})).isEmpty());
        QCOMPARE(sync.count(), 0);
    }

    // A write that fails (here: the disk is full) leaves the previous file whole, and no
    // temporary file behind; the record stays in memory and the next write brings it.
    void a_failed_write_never_leaves_half_a_file() {
        SettingsStore store(_file, QUICK);
        store.update({{"theme", "light"}});
        QVERIFY(store.flush());
        const QByteArray before = read_file(_file);
        store.update({{"last_view_artist", std::string(4096, 'x')}});
        {
            FullDisk full(before.size() + 8);
            QVERIFY(!store.flush());
        }
        QCOMPARE(read_file(_file), before);
        QCOMPARE(QDir(_dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("app_settings.json")});
        store.update({{"volume", 1}});
        QVERIFY(store.flush());
        COMPARE_JSON(read_json_file(_file)["last_view_artist"], std::string(4096, 'x'));
    }

    // A subscriber hears its own key only, set here or merged from the account, and only when a
    // merge changes it; it stops hearing once its context is gone.
    void subscribing_to_a_key() {
        SettingsStore store{QString()};
        std::vector<Json> heard;
        auto context = std::make_unique<QObject>();
        store.subscribe("accent_color", context.get(), [&](const Json& value) { heard.push_back(value); });
        store.update({{"volume", 40}});
        store.update({{"accent_color", "#F472B6"}, {"volume", 50}});
        store.merge_synced({{"accent_color", "#F472B6"}});
        store.merge_synced({{"accent_color", "#22C55E"}});
        QCOMPARE(heard, (std::vector<Json>{"#F472B6", "#22C55E"}));
        context.reset();
        store.update({{"accent_color", "#000000"}});
        QCOMPARE(heard.size(), size_t(2));
    }
};

QTEST_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
