// Key files of version 1, as the program wrote them before leaves carried the records.
#pragma once

#include <cstdint>
#include <string>

#include "data/records.h"

namespace tv::testing {

// Writes a version 1 key file (leaf entries of key value and record number only) for the data
// file of `id` in `dir`, as it stands on the disk, in place of its key file: a B+tree of every
// live slot with `perLeaf` entries a leaf and `fan` children an internal page (0: as many as
// a page holds), checksums and counts right.  The file goes to a temporary name, is forced to
// the disk and renamed into place, and the directory is forced, all through the store's
// file-I/O seam, so that a seam that records or stops the calls sees them and every
// interruption leaves the old key file or the new one.  Returns the number of entries; throws
// std::runtime_error when the data file has no header or a call fails.
std::uint32_t writeKeysOnlyFile(const std::string& dir, FileId id, std::uint32_t perLeaf = 0,
                                std::uint32_t fan = 0);

}  // namespace tv::testing
