#pragma once

// The albums the listener played, as the account's server counts them (/history/top): loaded
// in the background at start and again each time listens were stored, each load replacing the
// last. The home page's "Недавно прослушанные" and "Часто слушаете" read it.

#include "core/home/played_albums.h"
#include "core/net/cancel_token.h"

#include <QDeadlineTimer>
#include <QObject>

#include <memory>

class QThread;

namespace tavrin {

class AccountManager;
class ResultHandoff;

class ServerPlayedAlbums : public QObject {
    Q_OBJECT
public:
    static constexpr int LIMIT = 200;

    explicit ServerPlayedAlbums(std::shared_ptr<AccountManager> accounts, QObject* parent = nullptr);
    ~ServerPlayedAlbums() override;

    // Loads again (once more after the load under way, when one runs).
    void refresh();
    // The last load; null before the first.
    std::shared_ptr<const PlayedAlbums> current() const { return _current; }
    void shutdown(QDeadlineTimer deadline);

signals:
    void loaded();

private:
    class List;
    void _on_loaded(std::shared_ptr<const PlayedAlbums> albums);

    std::shared_ptr<AccountManager> _accounts;
    std::shared_ptr<ResultHandoff> _handoff;
    net::CancelPtr _cancel = net::CancelToken::make();
    QThread* _thread = nullptr;
    bool _again = false;
    bool _closed = false;
    std::shared_ptr<const PlayedAlbums> _current;
};

} // namespace tavrin
