#pragma once

namespace quorl::gallery {

class Gallery;

// The share picker in each of its states, over a screen double with made-up windows.
void addPickerPages(Gallery &gallery);

} // namespace quorl::gallery
