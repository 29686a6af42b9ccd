#pragma once

// The settings page's card of listening services. ListenBrainz: whether the listens go there,
// to which account and how many wait; a form for the user's token (and, for compatible
// services, their address) that the connection checks before keeping it; a button that
// disconnects. Last.fm: the same state, a button that starts the authorization in the browser,
// or a note that this build has no Last.fm application key. The card shows what the
// connections say and asks them for changes.

#include "core/history/listen_service_connection.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrin {
class LastfmConnection;
class ListenBrainzConnection;
} // namespace tavrin

namespace tavrin::ui {

class ListensSection : public QFrame {
    Q_OBJECT
public:
    using State = ListenServiceConnection::State;

    explicit ListensSection(QWidget* parent = nullptr);

    // The connections the card shows and drives; null: the card shows only what it is told.
    void set_connections(ListenBrainzConnection* listenbrainz, LastfmConnection* lastfm);
    void show_listenbrainz(const State& state, const QString& server);
    void show_lastfm(const State& state);

    QLabel* listenbrainz_status = nullptr;
    QLineEdit* token_edit = nullptr;
    QLineEdit* server_edit = nullptr;
    QPushButton* connect_btn = nullptr;
    QPushButton* disconnect_btn = nullptr;
    QLabel* lastfm_status = nullptr;
    QPushButton* lastfm_connect_btn = nullptr;
    QPushButton* lastfm_disconnect_btn = nullptr;

private:
    ListenBrainzConnection* _listenbrainz = nullptr;
    LastfmConnection* _lastfm = nullptr;
};

} // namespace tavrin::ui
