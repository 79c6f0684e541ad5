#include "platform/screen/compoundtext.h"

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

TEST(CompoundTextTest, DecodesTheSetsClientsUse)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {"ascii", "xterm: ~/src", "xterm: ~/src"},
        {"latin-1 right half by default", "Caf\xe9 \xd0", "Café Ð"},
        {"latin-2 then latin-1 again", "\x1b-B\xa1\x1b-A\xe9", "Ąé"},
        {"cyrillic", "\x1b-L\xbf\xe0\xd8\xd2\xd5\xe2", "Привет"},
        {"utf-8 segment", "a\x1b%G\xe2\x9c\xb3\x1b%@b", "a✳b"},
        {"japanese in the right half", "\x1b$)B\xc6\xfc\xcb\xdc", "日本"},
        {"japanese in the left half", "\x1b$(B\x46\x7c\x4b\x5c\x1b(Bx", "日本x"},
        {"extended segment", QByteArray("\x1b%/1\x80\x8ciso8859-15\x02\xa4", 18), "€"},
        {"direction marks carry nothing", "a\x9b" "1]b\x9b]", "ab"},
        {"an unknown set", "\x1b-Z\xe9.", "\uFFFD."},
        {"a cut escape", "ok\x1b", "ok"},
        {"a newline and a tab stay", "a\tb\nc", "a\tb\nc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompoundText::decode(c.bytes), c.text);
    }
}

} // namespace
