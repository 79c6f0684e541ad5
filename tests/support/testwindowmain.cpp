// A window for the screen layer's tests: opens one X11 window with the class, title, size, place,
// type and colour pattern given on the command line, prints "ready <window id>" once it is on
// screen (or, when it starts minimised or on another desktop, once the window manager took it),
// and then takes commands, one a line, on its standard input, answering "ok" after each:
//   color RRGGBB[,RRGGBB…]   paint vertical bars of these colours
//   animate on|off           repaint with the colours swapped every few milliseconds
//   resize W H | move X Y    ask the window manager for a new size or place
//   minimize | unmap | map | raise | destroy | quit
// Options: --class Instance,Class  --title TEXT  --compound-name HEX (WM_NAME as COMPOUND_TEXT,
// no _NET_WM_NAME)  --size WxH  --at X,Y  --color RRGGBB[,…]  --no-pid  --type normal|dialog|dock|
// menu|utility|splash|notification  --above  --iconic  --override-redirect  --icon RRGGBB
// --desktop N  --shape l (an L: the top-right quarter cut out of the window's bounding shape)
// --no-background (the server paints nothing where the window is exposed)  --paint-once (paints
// at its first exposure only; later only on "color")
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options
{
    std::string instance = "quorl-test-window";
    std::string wmClass = "QuorlTestWindow";
    std::string title = "Test window";
    bool hasTitle = true;
    std::string compoundName;
    int x = 100;
    int y = 100;
    int width = 400;
    int height = 300;
    std::vector<uint32_t> colors{0x3366cc};
    bool pid = true;
    std::string type;
    bool above = false;
    bool iconic = false;
    bool overrideRedirect = false;
    long icon = -1;
    long desktop = -1;
    std::string shape;
    bool background = true;
    bool paintOnce = false;
};

xcb_connection_t *connection;
xcb_screen_t *screen;
xcb_window_t window;
xcb_gcontext_t gc;
Options options;
bool swapped = false;
bool animating = false;

xcb_atom_t atom(const char *name)
{
    auto *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, false, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

void setProperty(const char *name, xcb_atom_t type, int format, const void *data, uint32_t count)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(name), type, format, count,
                        data);
}

std::vector<uint32_t> parseColors(const char *text)
{
    std::vector<uint32_t> colors;
    for (const char *p = text; *p;) {
        colors.push_back(std::strtoul(p, nullptr, 16));
        const char *comma = std::strchr(p, ',');
        if (!comma)
            break;
        p = comma + 1;
    }
    return colors;
}

std::string fromHex(const char *hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        bytes.push_back(char(std::strtoul(std::string(hex + i, 2).c_str(), nullptr, 16)));
    return bytes;
}

void parse(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        auto next = [&] { ++i; };
        if (arg == "--class") {
            const std::string v = value;
            const size_t comma = v.find(',');
            options.instance = v.substr(0, comma);
            options.wmClass = comma == std::string::npos ? v : v.substr(comma + 1);
            next();
        } else if (arg == "--title") {
            options.title = value;
            next();
        } else if (arg == "--no-title") {
            options.hasTitle = false;
        } else if (arg == "--compound-name") {
            options.compoundName = fromHex(value);
            next();
        } else if (arg == "--size") {
            std::sscanf(value, "%dx%d", &options.width, &options.height);
            next();
        } else if (arg == "--at") {
            std::sscanf(value, "%d,%d", &options.x, &options.y);
            next();
        } else if (arg == "--color") {
            options.colors = parseColors(value);
            next();
        } else if (arg == "--no-pid") {
            options.pid = false;
        } else if (arg == "--type") {
            options.type = value;
            next();
        } else if (arg == "--above") {
            options.above = true;
        } else if (arg == "--iconic") {
            options.iconic = true;
        } else if (arg == "--override-redirect") {
            options.overrideRedirect = true;
        } else if (arg == "--icon") {
            options.icon = long(std::strtoul(value, nullptr, 16));
            next();
        } else if (arg == "--desktop") {
            options.desktop = std::strtol(value, nullptr, 10);
            next();
        } else if (arg == "--no-background") {
            options.background = false;
        } else if (arg == "--paint-once") {
            options.paintOnce = true;
        } else if (arg == "--shape" && std::string(value) == "l") {
            options.shape = value;
            next();
        } else {
            std::fprintf(stderr, "testwindow: unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
}

void paint()
{
    auto *geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return;
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    const size_t n = options.colors.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t color = options.colors[swapped ? n - 1 - i : i];
        xcb_change_gc(connection, gc, XCB_GC_FOREGROUND, &color);
        const int left = int(width * i / n);
        const int right = int(width * (i + 1) / n);
        const xcb_rectangle_t rect{int16_t(left), 0, uint16_t(right - left), uint16_t(height)};
        xcb_poly_fill_rectangle(connection, window, gc, 1, &rect);
    }
}

void roundTrip()
{
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void sendToRoot(const char *message, uint32_t d0, uint32_t d1 = 0)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(message);
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    xcb_send_event(connection, false, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

void create()
{
    window = xcb_generate_id(connection);
    const uint32_t values[] = {
        options.background ? screen->black_pixel : uint32_t(XCB_BACK_PIXMAP_NONE),
        uint32_t(options.overrideRedirect),
        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(options.x),
                      int16_t(options.y), uint16_t(options.width), uint16_t(options.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      (options.background ? XCB_CW_BACK_PIXEL : XCB_CW_BACK_PIXMAP)
                          | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, window, 0, nullptr);

    const std::string wmClass = options.instance + '\0' + options.wmClass + '\0';
    setProperty("WM_CLASS", XCB_ATOM_STRING, 8, wmClass.data(), uint32_t(wmClass.size()));
    if (!options.compoundName.empty()) {
        setProperty("WM_NAME", atom("COMPOUND_TEXT"), 8, options.compoundName.data(),
                    uint32_t(options.compoundName.size()));
    } else if (options.hasTitle) {
        setProperty("_NET_WM_NAME", atom("UTF8_STRING"), 8, options.title.data(),
                    uint32_t(options.title.size()));
        setProperty("WM_NAME", XCB_ATOM_STRING, 8, options.title.data(),
                    uint32_t(options.title.size()));
    }
    if (options.pid) {
        const uint32_t pid = uint32_t(getpid());
        setProperty("_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 1);
    }
    if (!options.type.empty()) {
        std::string name = "_NET_WM_WINDOW_TYPE_";
        for (char c : options.type)
            name += char(std::toupper(static_cast<unsigned char>(c)));
        const xcb_atom_t type = atom(name.c_str());
        setProperty("_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, 32, &type, 1);
    }
    if (options.above) {
        const xcb_atom_t state = atom("_NET_WM_STATE_ABOVE");
        setProperty("_NET_WM_STATE", XCB_ATOM_ATOM, 32, &state, 1);
    }
    if (options.desktop >= 0) {
        const uint32_t desktop = uint32_t(options.desktop);
        setProperty("_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, 32, &desktop, 1);
    }
    if (options.icon >= 0) {
        // Three sizes; only the 32-pixel one has the asked colour.
        std::vector<uint32_t> icon;
        for (uint32_t side : {16u, 32u, 48u}) {
            icon.push_back(side);
            icon.push_back(side);
            const uint32_t argb = side == 32 ? 0xff000000u | uint32_t(options.icon) : 0xff808080u;
            icon.insert(icon.end(), size_t(side * side), argb);
        }
        setProperty("_NET_WM_ICON", XCB_ATOM_CARDINAL, 32, icon.data(), uint32_t(icon.size()));
    }
    // Placed where asked (a user-given position), in its initial state.
    uint32_t sizeHints[18] = {};
    sizeHints[0] = 1 | 2 | 4 | 8; // USPosition, USSize, PPosition, PSize
    sizeHints[1] = uint32_t(options.x);
    sizeHints[2] = uint32_t(options.y);
    sizeHints[3] = uint32_t(options.width);
    sizeHints[4] = uint32_t(options.height);
    setProperty("WM_NORMAL_HINTS", atom("WM_SIZE_HINTS"), 32, sizeHints, 18);
    const uint32_t hints[9] = {2 /* StateHint */, 0, options.iconic ? 3u : 1u};
    setProperty("WM_HINTS", atom("WM_HINTS"), 32, hints, 9);
    if (options.shape == "l") {
        // The left half and the bottom half: the top-right quarter is not part of the window.
        const int16_t halfWidth = int16_t(options.width / 2);
        const int16_t halfHeight = int16_t(options.height / 2);
        const xcb_rectangle_t parts[] = {
            {0, 0, uint16_t(halfWidth), uint16_t(options.height)},
            {halfWidth, halfHeight, uint16_t(options.width - halfWidth),
             uint16_t(options.height - halfHeight)},
        };
        xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                             XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 2, parts);
    }
    xcb_map_window(connection, window);
    xcb_flush(connection);
}

void command(const std::string &line)
{
    char word[32] = {};
    int a = 0;
    int b = 0;
    char text[256] = {};
    std::sscanf(line.c_str(), "%31s", word);
    const std::string name = word;
    if (name == "color" && std::sscanf(line.c_str(), "%*s %255s", text) == 1) {
        options.colors = parseColors(text);
        paint();
    } else if (name == "animate" && std::sscanf(line.c_str(), "%*s %255s", text) == 1) {
        // Swapping needs two colours to show a change.
        if (options.colors.size() < 2)
            options.colors.push_back(options.colors[0] ^ 0xffffff);
        animating = std::string(text) == "on";
    } else if (name == "resize" && std::sscanf(line.c_str(), "%*s %d %d", &a, &b) == 2) {
        const uint32_t size[] = {uint32_t(a), uint32_t(b)};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             size);
    } else if (name == "move" && std::sscanf(line.c_str(), "%*s %d %d", &a, &b) == 2) {
        const uint32_t at[] = {uint32_t(a), uint32_t(b)};
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    } else if (name == "raise") {
        sendToRoot("_NET_ACTIVE_WINDOW", 2);
    } else if (name == "minimize") {
        sendToRoot("WM_CHANGE_STATE", 3);
    } else if (name == "unmap") {
        xcb_unmap_window(connection, window);
    } else if (name == "map") {
        xcb_map_window(connection, window);
    } else if (name == "destroy") {
        xcb_destroy_window(connection, window);
    } else if (name == "quit") {
        std::exit(0);
    }
    roundTrip();
}

} // namespace

int main(int argc, char **argv)
{
    parse(argc, argv);
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "testwindow: no X display\n");
        return 1;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    create();
    // Set by the window manager once it took the window, also one it does not show.
    const xcb_atom_t wmState = atom("WM_STATE");
    const xcb_atom_t allowedActions = atom("_NET_WM_ALLOWED_ACTIONS");

    bool ready = false;
    std::string input;
    pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const uint8_t type = event->response_type & ~0x80;
            if (type == XCB_EXPOSE) {
                if (!ready || !options.paintOnce)
                    paint();
                if (!ready) {
                    ready = true;
                    roundTrip();
                    std::printf("ready %u\n", window);
                    std::fflush(stdout);
                }
            } else if (type == XCB_PROPERTY_NOTIFY && (options.iconic || options.desktop >= 0)
                       && !ready
                       && (reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == wmState
                           || reinterpret_cast<xcb_property_notify_event_t *>(event)->atom
                               == allowedActions)) {
                ready = true;
                std::printf("ready %u\n", window);
                std::fflush(stdout);
            }
            std::free(event);
        }
        xcb_flush(connection);
        if (xcb_connection_has_error(connection))
            return 1;
        if (poll(fds, 2, animating ? 5 : -1) < 0)
            return 1;
        if (animating) {
            swapped = !swapped;
            paint();
            xcb_flush(connection);
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[512];
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0)
                return 0;
            input.append(buffer, size_t(n));
            for (size_t eol; (eol = input.find('\n')) != std::string::npos;) {
                const std::string line = input.substr(0, eol);
                input.erase(0, eol + 1);
                command(line);
                std::printf("ok\n");
                std::fflush(stdout);
            }
        }
    }
}
