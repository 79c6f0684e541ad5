#pragma once

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>

namespace quorl::test {

// The local addresses of this process's IP sockets that are bound outside the loopback network,
// as "udp 192.0.2.2:1900": a test must never listen or send anywhere else. A socket bound to the
// wildcard address counts too, since it is reachable on every interface.
inline QStringList socketsBoundOutsideLoopback()
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.contains(u"socket:["))
            inodes.insert(target.section(u'[', 1).chopped(1).toLatin1());
    }
    QStringList outside;
    for (const char *table : {"tcp", "udp", "tcp6", "udp6"}) {
        QFile file(QStringLiteral("/proc/self/net/%1").arg(QLatin1String(table)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        for (const QByteArray &row : file.readAll().split('\n')) {
            const QList<QByteArray> fields = row.simplified().split(' ');
            if (fields.size() < 10 || !inodes.contains(fields[9]))
                continue;
            const QList<QByteArray> local = fields[1].split(':');
            const QByteArray &address = local[0];
            const QByteArray &port = local.value(1);
            // IPv4 in host byte order ("0100007F" is 127.0.0.1); IPv6 as four such words.
            const bool loopback = address.size() == 8
                ? address.endsWith("7F")
                : address == "00000000000000000000000001000000"
                    || (address.startsWith("0000000000000000FFFF0000") && address.endsWith("7F"));
            if (!loopback)
                outside << QStringLiteral("%1 %2:%3")
                               .arg(QLatin1String(table), QLatin1String(address),
                                    QString::number(port.toInt(nullptr, 16)));
        }
    }
    return outside;
}

} // namespace quorl::test
