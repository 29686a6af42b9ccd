#pragma once

// The settings page's card of ListenBrainz: whether the listens go there, to which account, and
// how many wait; a form for the user's token (and, for compatible services, their address) that
// the connection checks with the service before keeping it; and the button that disconnects.
// It shows what the connection says and asks it for changes.

#include "core/history/listenbrainz_connection.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrin::ui {

class ListenBrainzSection : public QFrame {
    Q_OBJECT
public:
    explicit ListenBrainzSection(QWidget* parent = nullptr);

    // The connection the card shows and drives; null: the card shows only what it is told.
    void set_connection(ListenBrainzConnection* connection);
    void show_state(const ListenBrainzConnection::State& state, const QString& server);

    QLabel* status_label = nullptr;
    QLineEdit* token_edit = nullptr;
    QLineEdit* server_edit = nullptr;
    QPushButton* connect_btn = nullptr;
    QPushButton* disconnect_btn = nullptr;

private:
    ListenBrainzConnection* _connection = nullptr;
};

} // namespace tavrin::ui
