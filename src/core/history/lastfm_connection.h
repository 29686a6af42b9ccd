#pragma once

// The account's Last.fm connection, by the desktop authentication: Tavrin asks Last.fm for a
// token, the listener approves it on Last.fm's page (opened in the browser by whoever shows the
// connection, on `approval_page_ready`), and Tavrin asks for the session every few seconds until
// the approval comes (at most five minutes); the session key is then kept. Without the
// application's key and secret (from the build or the environment) nothing is offered.

#include "core/history/lastfm.h"
#include "core/history/listen_service_connection.h"

class QTimer;

namespace tavrin {

class LastfmConnection : public ListenServiceConnection {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 3000;
    static constexpr int APPROVAL_WAIT_MS = 5 * 60 * 1000;

    LastfmConnection(std::shared_ptr<AccountManager> accounts, ListeningHistory* history, QString folder,
                     lastfm::Application app, QObject* parent = nullptr);

    // Starts the authentication; its page comes with `approval_page_ready`.
    void begin_authorization();
    void set_poll_interval(int ms);

signals:
    void approval_page_ready(const QString& url);

protected:
    ListenSubmitter* make_submitter(const QString& secret, const QString& queue_file) override;

private:
    void _poll();
    void _fail(const QString& error);

    lastfm::Application _app;
    QString _token;
    QTimer* _poll_timer = nullptr;
    QDeadlineTimer _approval_deadline;
};

} // namespace tavrin
