// SPDX-FileCopyrightText: 2026 Korvel developers
// SPDX-License-Identifier: GPL-3.0-or-later
// config.json as it may be found on disk, loaded and written back.
// Properties: load() never throws; every default key is there with its kind; keys
// Korvel does not know keep their values, and a key it knows changes only when it is named
// among the ignored keys; a file set aside (too deep, not JSON) gives the defaults; the
// written file loads back to the same map, with no key ignored, and is written again byte
// for byte.
//
// Input: the whole file.
#include "config.h"
#include "fuzz_check.h"
#include "path.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

// Removed at exit, so runs leave nothing behind in the temporary directory.
QTemporaryDir& dir() {
    static QTemporaryDir d;
    return d;
}

QString file() {
    return dir().path() + QStringLiteral("/config.json");
}

QByteArray read_file() {
    QFile f(file());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool same_kind(const config::Json& value, const config::Json& def) {
    if (def.is_number_integer()) return value.is_number_integer();
    return value.type() == def.type();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!dir().isValid()) std::abort();
    path::set_current_dir(dir().path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QDir d(dir().path());
    for (const QString& f : d.entryList(QDir::Files | QDir::Hidden))
        d.remove(f);
    {
        QFile f(file());
        if (!f.open(QIODevice::WriteOnly)) std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const config::Json parsed =
        config::Json::parse(input.constData(), input.constData() + input.size(), nullptr, false);

    config::load();
    const config::Json first = config::cfg();
    const QStringList ignored = config::ignored_keys();
    const bool set_aside = !d.entryList({QStringLiteral("config.json.broken-*")}, QDir::Files).isEmpty();
    for (auto it = config::config_default().begin(); it != config::config_default().end(); ++it) {
        auto found = first.find(it.key());
        KORVEL_FUZZ_CHECK(found != first.end(), QString::fromStdString(it.key()));
        KORVEL_FUZZ_CHECK(same_kind(*found, it.value()), QString::fromStdString(it.key()));
    }
    if (!parsed.is_discarded() && parsed.is_object() && !set_aside) {
        for (auto it = parsed.begin(); it != parsed.end(); ++it) {
            if (config::config_default().contains(it.key()) ||
                ignored.contains(QString::fromStdString(it.key())))
                continue;
            KORVEL_FUZZ_CHECK(first.contains(it.key()) && first.at(it.key()) == it.value(),
                              QStringLiteral("unknown key %1 changed").arg(QString::fromStdString(it.key())));
        }
    } else {
        KORVEL_FUZZ_CHECK(first == config::config_default(), QStringLiteral("not the defaults"));
    }

    KORVEL_FUZZ_CHECK(config::update(), QStringLiteral("update failed"));
    const QByteArray written = read_file();
    KORVEL_FUZZ_CHECK(written == config::dump(first), QStringLiteral("file is not the dump"));
    config::load();
    KORVEL_FUZZ_CHECK(config::ignored_keys().isEmpty(), QStringLiteral("a written key is ignored"));
    KORVEL_FUZZ_CHECK(config::cfg() == first, QStringLiteral("reloaded map differs:\n%1\n%2")
                                                  .arg(QString::fromUtf8(config::dump(first)),
                                                       QString::fromUtf8(config::dump(config::cfg()))));
    KORVEL_FUZZ_CHECK(config::dump(config::cfg()) == written, QStringLiteral("second dump differs"));
    // Nothing was set aside: the written file is always valid.
    KORVEL_FUZZ_CHECK(read_file() == written, QStringLiteral("file changed by the second load"));
    return 0;
}
