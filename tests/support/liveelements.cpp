#include "liveelements.h"

#include <QMap>

#include <gst/gst.h>

#include <mutex>

namespace quorl::test {

namespace {

// A tracer of our own: GStreamer calls its hook for every element made, on any thread.
struct CountingTracer
{
    GstTracer parent;
};

struct CountingTracerClass
{
    GstTracerClass parentClass;
};

G_DEFINE_TYPE(CountingTracer, counting_tracer, GST_TYPE_TRACER)

void counting_tracer_class_init(CountingTracerClass *) { }

void counting_tracer_init(CountingTracer *) { }

struct Counts
{
    std::mutex mutex;
    QMap<QString, int> live;
};

Counts &counts()
{
    static Counts instance;
    return instance;
}

void onElementGone(gpointer factory, GObject *)
{
    std::lock_guard lock(counts().mutex);
    --counts().live[*static_cast<QString *>(factory)];
    delete static_cast<QString *>(factory);
}

void onElementNew(GObject *, GstClockTime, GstElement *element)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory)
        return;
    const QString name = QString::fromUtf8(GST_OBJECT_NAME(factory));
    {
        std::lock_guard lock(counts().mutex);
        const auto it = counts().live.find(name);
        if (it == counts().live.end())
            return;
        ++*it;
    }
    g_object_weak_ref(G_OBJECT(element), onElementGone, new QString(name));
}

void installTracer()
{
    static const bool installed = [] {
        gst_init(nullptr, nullptr);
        // Lives as long as the process: GStreamer has no way to take a hook back.
        auto *tracer = GST_TRACER(g_object_new(counting_tracer_get_type(), nullptr));
        gst_tracing_register_hook(tracer, "element-new", G_CALLBACK(onElementNew));
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void LiveElements::watch(const QString &factory)
{
    installTracer();
    std::lock_guard lock(counts().mutex);
    counts().live.insert(factory, counts().live.value(factory));
}

int LiveElements::count(const QString &factory)
{
    std::lock_guard lock(counts().mutex);
    return counts().live.value(factory);
}

} // namespace quorl::test
