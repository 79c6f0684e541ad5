#pragma once

namespace quorl::FreedMemory {

// Media frames are large (8 MB for full HD) and come and go with each share. The C library
// serves blocks that large from its heaps once it has seen a few freed (its threshold for
// mapping them rises), and keeps them for the process after a share stopped. Mapping every block
// from 1 MB on keeps that memory going back to the system when freed. Once per process.
void mapLargeBlocks();

// Hands memory that is free again back to the system, after a large pipeline stopped.
void giveBack();

} // namespace quorl::FreedMemory
