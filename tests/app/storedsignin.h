#pragma once

#include "local-service/localservice.h"

#include "api/apiclient.h"
#include "api/tokenstore.h"
#include "platform/desktop/redirecturlopener.h"
#include "support/runtask.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

namespace quorl::test {

// Signs in as the application would and leaves the tokens in the token store, as if the member
// had signed in at an earlier start.
inline void storeSignIn(const local::LocalService &service)
{
    const QString nonce = QStringLiteral("nonce-of-an-earlier-sign-in");
    QUrl callback;
    RedirectUrlOpener browser([&](const QUrl &url) { callback = url; });
    QUrl page = service.baseUrl().resolved(QUrl("v1/auth/linkedin/start"));
    page.setQuery("client=mac&nonce=" + nonce);
    ASSERT_TRUE(browser.open(page));
    ASSERT_TRUE(waitUntil([&] { return callback.isValid(); }));
    APIClient api(service.baseUrl());
    runTask(api.exchange(QUrlQuery(callback).queryItemValue("code"), nonce));
    ASSERT_TRUE(TokenStore::get("refresh").has_value());
}

} // namespace quorl::test
