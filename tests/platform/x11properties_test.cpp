/*
 * Builds _NET_WM_ICON property replies in memory and checks that X11Properties::icon picks the
 * block closest to a 16-pixel request and returns a null image for malformed data. IconProperty
 * lays out a reply header followed by the 32-bit values in one buffer, so xcb_get_property_value
 * finds the values right after the header. block and operator+ assemble the value lists. Each
 * table case becomes a reply, and the resulting image is checked for nullness, size and first
 * pixel.
 */
#include "platform/screen/x11properties.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

// A _NET_WM_ICON answer as the X server hands it over: the reply header, then the values.
class IconProperty
{
public:
    // The buffer holds the header's size in 32-bit words plus one word per value, so block(16, 16,
    // blue) adds 2 + 256 = 258 words after the header.
    explicit IconProperty(const std::vector<uint32_t> &values)
        : m_buffer(sizeof(xcb_get_property_reply_t) / 4 + values.size())
    {
        auto *reply = this->reply();
        reply->format = 32;
        reply->type = XCB_ATOM_CARDINAL;
        reply->value_len = uint32_t(values.size());
        // memcpy is skipped for an empty list, since data() of an empty vector may be null.
        if (!values.empty())
            std::memcpy(xcb_get_property_value(reply), values.data(), values.size() * 4);
    }

    xcb_get_property_reply_t *reply()
    {
        return reinterpret_cast<xcb_get_property_reply_t *>(m_buffer.data());
    }

private:
    std::vector<uint32_t> m_buffer;
};

// A block of the property: width, height, then width × height pixels of one colour.
std::vector<uint32_t> block(uint32_t width, uint32_t height, uint32_t argb)
{
    std::vector<uint32_t> values{width, height};
    // resize fills the new slots with argb, and the size_t cast keeps width × height from wrapping
    // in 32 bits; block(2, 2, red) gives {2, 2, red, red, red, red}.
    values.resize(2 + size_t(width) * height, argb);
    return values;
}

// a is taken by value so it can be appended to and returned as the concatenation of the two
// blocks.
std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(X11PropertiesIcon, PicksTheClosestSizeAndSurvivesWhatAHostileWindowClaims)
{
    const uint32_t red = 0xffff0000;
    const uint32_t blue = 0xff0000ff;
    // "too few pixels" claims 2 × 2 = 4 pixels but carries 3, so the block runs past the end of
    // the property.
    const struct
    {
        const char *name;
        std::vector<uint32_t> values;
        QSize size; // empty: no icon
        uint32_t pixel;
    } cases[] = {
        {"two sizes", block(32, 32, red) + block(16, 16, blue), {16, 16}, blue},
        {"nothing", {}, {}, 0},
        {"sizes without pixels", {16, 16}, {}, 0},
        {"too few pixels", {2, 2, red, red, red}, {}, 0},
        {"largest sides", {0xffffffff, 0xffffffff, red}, {}, 0},
        {"product past 2^63", {0xc0000000, 0xc0000000, red}, {}, 0},
        {"product past 2^32", {0x10000, 0x10000, red}, {}, 0},
        {"one side too long", {4097, 1, red}, {}, 0},
        {"a zero side", {0, 5, red}, {}, 0},
        // A bad block ends the walk; what came before it still counts.
        {"good then hostile",
         block(16, 16, blue) + std::vector<uint32_t>{0xffffffff, 2, red},
         {16, 16},
         blue},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IconProperty property(c.values);
        // With 16 requested, "two sizes" must return the 16 × 16 blue block, not the 32 × 32 red
        // one listed first.
        const QImage image = X11Properties::icon(property.reply(), 16);
        // An expected size that is empty means the image must be null; otherwise its size and
        // first pixel are compared.
        ASSERT_EQ(image.isNull(), c.size.isEmpty());
        if (!image.isNull()) {
            EXPECT_EQ(image.width(), c.size.width());
            EXPECT_EQ(image.height(), c.size.height());
            EXPECT_EQ(image.pixel(0, 0), c.pixel);
        }
    }
}
