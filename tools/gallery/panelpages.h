#pragma once

namespace quorl::gallery {

class Gallery;

// The panel in each of its states, driven through the real state object against the fake
// service.
void addPanelPages(Gallery &gallery);

} // namespace quorl::gallery
