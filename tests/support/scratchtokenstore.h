#pragma once

#include "api/tokenstore.h"

#include <QTemporaryDir>

namespace quorl::test {

// Keeps tokens in a token file of its own folder for as long as it lives, so a test can seed and
// inspect them without touching the member's real data or keyring.
class ScratchTokenStore
{
public:
    ScratchTokenStore()
    {
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        qputenv("QUORL_TOKEN_STORE", "file");
        TokenStore::resetMode();
    }

    bool isValid() const { return m_dataHome.isValid(); }

private:
    QTemporaryDir m_dataHome;
};

} // namespace quorl::test
