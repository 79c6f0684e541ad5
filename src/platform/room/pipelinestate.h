#pragma once

#include <gst/gst.h>

namespace quorl {

// Brings an element just added to a running pipeline to the state the pipeline is heading for.
// A pipeline whose speaker waits for its first sound reports itself paused until then, a muted
// partner's for the whole session; an element brought to that state would stay paused, and a
// sink behind it would hold its first buffer for good.
void startWithPipeline(GstElement *element);

} // namespace quorl
