/*
 * Sets an element to its parent's target state, not the parent's current one.
 */
#include "pipelinestate.h"

namespace quorl {

void startWithPipeline(GstElement *element)
{
    GstObject *parent = gst_object_get_parent(GST_OBJECT(element));
    // Without a parent, the element is left as it is.
    if (!parent)
        return;
    GST_OBJECT_LOCK(parent);
    const GstState target = GST_STATE_TARGET(parent);
    GST_OBJECT_UNLOCK(parent);
    gst_object_unref(parent);
    gst_element_set_state(element, target);
}

} // namespace quorl
