#pragma once

namespace quorl::gallery {

class Gallery;

// Every widget of the kit, a page per kind.
void addKitPages(Gallery &gallery);

} // namespace quorl::gallery
