#pragma once

namespace quorl::gallery {

class Gallery;

// The floating avatar in each ring, the tray menu, the request card and the panel popup, the
// last two also as they sit beside the avatar on a desktop.
void addAvatarPages(Gallery &gallery);

} // namespace quorl::gallery
