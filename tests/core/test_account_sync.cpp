// Applying the account's record on this machine, without a server: a record's lists go to the
// store and its settings are merged (local-only keys left alone), an empty record still counts
// as applied, and nothing arrives once the session is closing.

#include "core/account_data/account_data_store.h"
#include "core/account_data/account_sync.h"
#include "core/settings/settings_store.h"
#include "support/json_compare.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavrin;

Q_DECLARE_METATYPE(tavrin::Json)

class TestAccountSync : public QObject {
    Q_OBJECT

private slots:
    void applying_records() {
        SettingsStore settings{QString()};
        settings.update({{"volume", 30}, {"audio_output_device_id", "here"}});
        AccountDataStore store(nullptr, QString(), &settings);
        AccountSync sync(&store, &settings, false);
        QSignalSpy applied(&sync, &AccountSync::record_applied);
        QSignalSpy merged(&sync, &AccountSync::settings_merged);

        sync.apply(
            {{"subscriptions", {"Aria"}},
             {"app_settings", {{"volume", 30}, {"shuffle", true}, {"audio_output_device_id", "there"}}}});
        QCOMPARE(applied.count(), 1);
        COMPARE_JSON(store.subscriptions(), Json({"Aria"}));
        QCOMPARE(merged.count(), 1);
        QCOMPARE(merged.first().at(1).toStringList(), QStringList{QStringLiteral("shuffle")});
        QCOMPARE(settings.text("audio_output_device_id"), QStringLiteral("here"));

        // Nothing in it: the lists and settings stay, but the record counts as applied.
        sync.apply(Json::object());
        QCOMPARE(applied.count(), 2);
        QCOMPARE(merged.count(), 1);
        COMPARE_JSON(store.subscriptions(), Json({"Aria"}));

        sync.close();
        sync.apply({{"subscriptions", {"Boris"}}, {"app_settings", {{"volume", 90}}}});
        QCOMPARE(applied.count(), 2);
        COMPARE_JSON(store.subscriptions(), Json({"Aria"}));
        QCOMPARE(settings.number("volume").value_or(0), 30.0);
    }
};

QTEST_GUILESS_MAIN(TestAccountSync)
#include "test_account_sync.moc"
