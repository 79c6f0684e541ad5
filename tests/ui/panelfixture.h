#pragma once

#include "media/speechtranscriber.h"
#include "state/appstatefixture.h"
#include "support/fakespeechrecognizer.h"
#include "ui/panelview.h"
#include "widgets/colors.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace quorl::test {

// The colour at the middle of a widget drawn on its own, over nothing.
inline QColor colorAtCentre(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixelColor(image.rect().center());
}

inline void expectSameColor(const QColor &actual, const QColor &expected)
{
    EXPECT_NEAR(actual.red(), expected.red(), 3) << actual.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(actual.green(), expected.green(), 3);
    EXPECT_NEAR(actual.blue(), expected.blue(), 3);
    EXPECT_NEAR(actual.alpha(), expected.alpha(), 3);
}

// A panel over a state object that runs against the fake service, with the fake recogniser
// behind dictation and the fixture's manual scheduler behind the session clock.
class PanelTest : public AppStateTest
{
protected:
    void SetUp() override
    {
        AppStateTest::SetUp();
        service.respond("POST", "/v1/requests",
                        FakeReply::json(200, R"({"request_id":"r-1","status":"searching"})"));
        service.respond("POST", "/v1/requests/r-1/cancel", FakeReply::json(204, {}));
        service.respond("POST", "/v1/sessions/s-1/end",
                        FakeReply::json(200, compact(endedJson("s-1"))));
        service.respond("POST", "/v1/sessions/s-1/rate", FakeReply::json(204, {}));
        service.respond("PUT", "/v1/availability",
                        FakeReply::json(200, R"({"available":true,"mode":"manual"})"));
    }

    PanelView &makePanel()
    {
        if (!state)
            makeState();
        panel = std::make_unique<PanelView>(*state, *settings, scheduler, [this] {
            return std::make_unique<FakeSpeechRecognizer>(speech);
        });
        panel->show();
        return *panel;
    }

    // A signed-in member on the idle panel, the channel online.
    void signedInPanel()
    {
        launchSignedIn();
        makePanel();
        ASSERT_EQ(panel->branch(), PanelView::Branch::Idle);
    }

    // The named control of the view on show, which must exist.
    template<typename T> T *find(const char *name) const
    {
        T *child = panel->branchView()->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // Deletes the views the panel let go.
    static void flushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void enterSession(const QString &role = "seeker", bool withMedia = true,
                      const QString &startedAt = "2026-12-12T10:00:00.000Z")
    {
        QJsonObject session = sessionJson("s-1", role, withMedia);
        session.insert("started_at", startedAt);
        deliver(session, "session.started");
    }

    void endSession(qint64 minutes = 12, qint64 credits = 48)
    {
        QJsonObject ended = endedJson("s-1");
        ended.insert("billed_minutes", minutes);
        ended.insert("credits", credits);
        deliver(ended, "session.ended");
    }

    static FakeReply exchangeAnswer()
    {
        const QJsonObject answer{{"access", "a-new"},
                                 {"refresh", "r-new"},
                                 {"expires_in", 3600},
                                 {"user", profileJson()}};
        return FakeReply::json(200, compact(answer));
    }

    // Signs in through the browser callback; the service answers the exchange with `reply`.
    void signInThroughCallback(const FakeReply &reply = exchangeAnswer())
    {
        service.respond("POST", "/v1/auth/exchange", reply);
        state->signIn();
        const QString nonce = QUrlQuery(browser.opened().last()).queryItemValue("nonce");
        state->handleIncomingURL("quorl://auth/callback?code=c1&nonce=" + nonce);
    }

    std::shared_ptr<FakeSpeechRecognizer::Control> speech
        = std::make_shared<FakeSpeechRecognizer::Control>();
    std::unique_ptr<PanelView> panel;
};

} // namespace quorl::test
