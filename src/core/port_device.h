// What the system tells about a serial device beyond the port itself: who may open its node.
#pragma once

#include <QString>

namespace port_device {

// The words that follow an open refused for lack of permission: the group that owns the device
// node and the command that adds the user to it. Empty on Windows and when the node cannot be
// read.
QString permission_hint(const QString& device);

} // namespace port_device
