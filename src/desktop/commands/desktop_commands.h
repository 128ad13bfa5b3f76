#pragma once
// The commands of the desktop surfaces: tray, first-close notice, findings notices and their
// memory, the mini window and its status.
namespace qc {
class Dispatcher;
}

namespace qc::desktop {

void register_desktop_commands(Dispatcher& dispatcher);

}  // namespace qc::desktop
