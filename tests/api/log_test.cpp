/*
 * Checks that the app, media and ws logging categories are named as the subsystem, a dot and their
 * own name, that each has info enabled, and that a category is one object across calls.
 */
#include "api/log.h"

#include <gtest/gtest.h>

using namespace quorl;

TEST(Log, CategoriesShareTheSubsystemAndDifferOnlyInTheirName)
{
    const struct
    {
        const QLoggingCategory &category;
        const char *name;
    } cases[] = {{Log::app(), "app"}, {Log::media(), "media"}, {Log::ws(), "ws"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QByteArray(c.category.categoryName()), QByteArray(Log::subsystem) + '.' + c.name);
        EXPECT_TRUE(c.category.isInfoEnabled());
    }
    // Equal addresses show app() returns one shared category rather than a new one per call.
    EXPECT_EQ(&Log::app(), &Log::app());
}
