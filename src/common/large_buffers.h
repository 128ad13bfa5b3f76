#pragma once
// Room for the few buffers of tens of megabytes that a large read makes (a screenplay's bytes,
// a parse answer), asked to be backed by the kernel's 2 MiB pages where it offers them for the
// asking (Linux's transparent huge pages in "madvise" mode, Debian's default). A buffer of fresh
// 4 KiB pages takes one page fault per page on its first touch, and those faults cost more than
// filling the buffer does; with 2 MiB pages a 40 MB buffer takes about twenty.
//
// Not on a virtual machine whose balloon hands free memory back to its host (virtio's free page
// reporting): the kernel hands back free blocks of 2 MiB, the very ones a large page is made of,
// and the host has to back each again, 4 KiB at a time, on its first touch. There a large page
// took five to fifteen times as long to touch first as 4 KiB pages did (64 MB: 130-165 ms against
// 25 ms, after another program had freed memory), and the hint is not given.
#include <cstddef>
#include <filesystem>
#include <string>

namespace qc {

// Below this a buffer is left as it is: it seldom spans a whole aligned 2 MiB page.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{4} << 20;

// A hint for the room of [data, data + size): only the whole 2 MiB pages inside it are affected,
// never memory beside it, and a kernel that cannot do it leaves the room as it was. Touches no
// byte: call it before the room is first written.
void prefer_large_pages(void* data, std::size_t size);

// Whether the machine's virtio balloon, as the sysfs tree at `sys` describes it, reports free
// memory to its host (feature bit 5 of a balloon device).
bool balloon_reports_free_pages(const std::filesystem::path& sys);

// `text.reserve(size)`, with the hint for the room when it is large.
void reserve_large(std::string& text, std::size_t size);

}  // namespace qc
