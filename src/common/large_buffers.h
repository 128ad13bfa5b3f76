#pragma once
// Room for the few buffers of tens of megabytes that a large read makes (a screenplay's bytes,
// a parse answer), asked to be backed by the kernel's 2 MiB pages where it offers them for the
// asking (Linux's transparent huge pages in "madvise" mode, Debian's default). A buffer of fresh
// 4 KiB pages takes one page fault per page on its first touch, and those faults cost more than
// filling the buffer does; with 2 MiB pages a 40 MB buffer takes about twenty.
#include <cstddef>
#include <string>

namespace qc {

// Below this a buffer is left as it is: it seldom spans a whole aligned 2 MiB page.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// A hint for the room of [data, data + size): only the whole 2 MiB pages inside it are affected,
// never memory beside it, and a kernel that cannot do it leaves the room as it was. Touches no
// byte: call it before the room is first written.
void prefer_large_pages(void* data, std::size_t size);

// `text.reserve(size)`, with the hint for the room when it is large.
void reserve_large(std::string& text, std::size_t size);

}  // namespace qc
