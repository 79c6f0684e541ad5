#include "support/loopbackroom.h"

#include <gst/gst.h>

namespace quorl::test {

LiveKitRoom::Options loopbackRoomOptions(std::shared_ptr<std::atomic_int> heard)
{
    using namespace std::chrono_literals;
    LiveKitRoom::Options options;
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    options.second = 200ms;
    options.microphone = [] {
        return gst_parse_bin_from_description("audiotestsrc is-live=true wave=sine", TRUE, nullptr);
    };
    options.speaker = [heard] {
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
        g_signal_connect_data(
            sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer data) {
                if (auto *counter = static_cast<std::shared_ptr<std::atomic_int> *>(data); *counter)
                    ++**counter;
            }),
            new std::shared_ptr<std::atomic_int>(heard),
            [](gpointer data, GClosure *) {
                delete static_cast<std::shared_ptr<std::atomic_int> *>(data);
            },
            GConnectFlags(0));
        return sink;
    };
    return options;
}

} // namespace quorl::test
