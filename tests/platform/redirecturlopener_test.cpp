#include "platform/desktop/redirecturlopener.h"

#include "support/fakeservice.h"
#include "support/runtask.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

FakeReply redirect(const QByteArray &location)
{
    FakeReply reply{302};
    reply.headers = {{"Location", location}};
    return reply;
}

const QByteArray callback = "quorl://auth/callback?code=c-1&nonce=n_1";

struct Case
{
    const char *name;
    // The service's answers by path; the opener starts at /start.
    QList<std::pair<QString, FakeReply>> answers;
    // What reaches the application, and which pages were asked for.
    QList<QUrl> handed;
    QStringList asked;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class RedirectUrlOpenerTest : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(RedirectUrlOpenerTest, FollowsRedirectsOnThisMachineToTheCallback)
{
    const Case &c = GetParam();
    FakeService service;
    ASSERT_TRUE(service.listen());
    for (const auto &[path, reply] : c.answers)
        service.respond("GET", path, reply);
    QList<QUrl> handed;
    RedirectUrlOpener opener([&](const QUrl &url) { handed.append(url); });

    ASSERT_TRUE(opener.open(service.baseUrl().resolved(QUrl("start?nonce=n_1"))));
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() >= c.asked.size(); }));
    waitUntil([&] { return handed.size() >= c.handed.size() && !c.handed.isEmpty(); }, 300ms);

    QStringList asked;
    for (const FakeRequest &request : service.requests())
        asked.append(request.path);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(handed, c.handed);
}

INSTANTIATE_TEST_SUITE_P(
    Opener, RedirectUrlOpenerTest,
    ::testing::Values(
        Case{"StraightToTheCallback",
             {{"/start", redirect(callback)}},
             {QUrl::fromEncoded(callback)},
             {"/start"}},
        Case{"ThroughAnotherLocalPage",
             {{"/start", redirect("/provider")}, {"/provider", redirect(callback)}},
             {QUrl::fromEncoded(callback)},
             {"/start", "/provider"}},
        Case{"APageThatStays", {{"/start", FakeReply::json(200, "{}")}}, {}, {"/start"}},
        Case{"ARedirectOffThisMachine",
             {{"/start", redirect("http://192.0.2.1/provider")}},
             {},
             {"/start"}},
        Case{"ALoop",
             {{"/start", redirect("/start")}},
             {},
             {"/start", "/start", "/start", "/start", "/start", "/start"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RedirectUrlOpener, RefusesPagesElsewhereWithoutSendingAnything)
{
    int handed = 0;
    RedirectUrlOpener opener([&](const QUrl &) { ++handed; });
    for (const char *page : {"https://198.51.100.7/v1/auth/linkedin/start", "http://192.0.2.1/",
                             "quorl://auth/callback?code=c", "file:///etc/passwd"}) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(opener.open(QUrl(page)));
    }
    waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(handed, 0);
}
