#include "port_device.h"

#include "language.h"

#include <QFile>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <vector>
#endif

namespace port_device {

QString permission_hint(const QString& device) {
#ifdef _WIN32
    // Windows refuses a port held by another program, not one of the wrong group.
    Q_UNUSED(device);
    return {};
#else
    struct stat st {};
    if (device.isEmpty() || ::stat(QFile::encodeName(device).constData(), &st) != 0) return {};
    QString group = QString::number(st.st_gid);
    std::vector<char> buf(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(st.st_gid, &entry, buf.data(), buf.size(), &found) == 0 && found)
        group = QString::fromLocal8Bit(found->gr_name);
    return language::tr("Permission hint").arg(device, group);
#endif
}

} // namespace port_device
