#pragma once

#include "local-service/localservice.h"

#include "api/apiclient.h"
#include "platform/desktop/redirecturlopener.h"
#include "state/appstate.h"
#include "support/fakemediafactory.h"
#include "support/printers.h"
#include "support/runtask.h"
#include "support/scratchtokenstore.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace quorl::test {

using local::LocalService;
using namespace std::chrono_literals;

// Short delays, one card a minute, no partner in the room unless a test asks for one.
inline LocalService::Options fastOptions()
{
    LocalService::Options options;
    options.statusDelay = 50ms;
    options.matchDelay = 300ms;
    options.cardDelay = 50ms;
    options.cardInterval = 60s;
    options.partnerJoins = false;
    options.partner.share = QSize(320, 180);
    options.partner.reportInterval = 1s;
    return options;
}

// The local service, and the application's own state object, REST client and browser stand-in
// against it: sign-in pages opened by the state object come back to it through their redirect.
class LocalServiceTest : public ::testing::Test
{
public:
    struct Answer
    {
        int status = 0;
        QJsonObject body;
        QByteArray contentType;
    };

    void serve(const LocalService::Options &options = fastOptions())
    {
        ASSERT_TRUE(tokens.isValid());
        ASSERT_TRUE(settingsDir.isValid());
        service = std::make_unique<LocalService>(options);
        ASSERT_TRUE(service->listen());
        settings
            = std::make_unique<QSettings>(settingsDir.filePath("quorl.ini"), QSettings::IniFormat);
        settings->setValue("serverURL", service->baseUrl().toString());
    }

    AppState &makeState()
    {
        state
            = std::make_unique<AppState>(*settings, Scheduler::system(), media.factory(), browser);
        return *state;
    }

    // Signs in as a person would, and waits for the channel.
    void signIn()
    {
        if (!state)
            makeState();
        state->signIn();
        ASSERT_TRUE(waitUntil(
            [&] { return state->isSignedIn() && state->connection() == Connection::Online; }));
    }

    // The "quorl:" URL the start page sends a browser to for this nonce.
    QUrl callbackFor(const QString &nonce)
    {
        QUrl page = service->baseUrl().resolved(QUrl("v1/auth/linkedin/start"));
        page.setQuery("client=mac&nonce=" + nonce);
        const qsizetype before = callbacks.size();
        EXPECT_TRUE(browser.open(page));
        EXPECT_TRUE(waitUntil([&] { return callbacks.size() > before; }));
        return callbacks.value(before);
    }

    static QString itemOf(const QUrl &url, const QString &name)
    {
        return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
    }

    // A REST client of the application's own, signed in with a code from the start page.
    APIClient &signedInClient()
    {
        const QString nonce = "nonce-of-this-test-0001";
        api = std::make_unique<APIClient>(service->baseUrl());
        const QUrl callback = callbackFor(nonce);
        runTask(api->exchange(itemOf(callback, "code"), nonce));
        return *api;
    }

    // One request outside the application's client, with the body's JSON.
    Answer call(const QByteArray &method, const QString &path, const QJsonObject &body = {},
                const QString &bearer = {})
    {
        return runTask(send(method, path, body, bearer));
    }

    std::optional<Me::Credits> credits() const
    {
        return state->user() ? std::optional(state->user()->credits) : std::nullopt;
    }

    ScratchTokenStore tokens;
    QTemporaryDir settingsDir;
    std::unique_ptr<LocalService> service;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<APIClient> api;
    FakeMediaFactory media;
    QList<QUrl> callbacks;
    RedirectUrlOpener browser{[this](const QUrl &url) {
        callbacks.append(url);
        if (state)
            state->handleIncomingURL(url.toString(QUrl::FullyEncoded));
    }};
    std::unique_ptr<AppState> state;

private:
    QCoro::Task<Answer> send(QByteArray method, QString path, QJsonObject body, QString bearer)
    {
        QNetworkRequest request(service->baseUrl().resolved(QUrl(path)));
        if (!bearer.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        QByteArray data;
        if (!body.isEmpty()) {
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            data = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
        std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, data));
        co_await reply.get();
        co_return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                         QJsonDocument::fromJson(reply->readAll()).object(),
                         reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
    }

    QNetworkAccessManager m_network;
};

// The service's reason for refusing the call, or "none".
template<typename T> QString refusalOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const APIError &error) {
        return error.kind() == APIError::Kind::Server ? error.code() : error.description();
    }
    return QStringLiteral("none");
}

} // namespace quorl::test
