/*
 * Reads and writes kxpro.cfg as plain lines. parse maps the first seven lines, in the file's
 * order, onto fields, and takes the receiver's address from its argument. text writes the eight
 * fields back in the same order, converting each to the receiver's text encoding.
 */
#include "multiboot/KxProCfg.h"

#include "core/Error.h"
#include "core/ReceiverText.h"

#include <QList>

KxProCfg KxProCfg::defaults(const QString& receiverIp)
{
    KxProCfg cfg;
    cfg.ReceiverIp = receiverIp;
    return cfg;
}

KxProCfg KxProCfg::parse(const QByteArray& bytes, const QString& receiverIp)
{
    // Splitting on '\n' leaves an empty last element after the final line feed; only the first
    // seven elements are read, so that element is ignored.
    const QList<QByteArray> lines = bytes.split('\n');
    auto line = [&](int n) { return n < lines.size() ? fromReceiverText(lines[n]) : QString(); };
    KxProCfg cfg;
    QString* fields[] = {&cfg.Version,  &cfg.DefaultImage, &cfg.LastImage,  &cfg.ShowMenu,
                         &cfg.ShowLogo, &cfg.NfsPath,      &cfg.NfsServerIp};
    for (int i = 0; i < 7; ++i)
        *fields[i] = line(i);
    cfg.ReceiverIp = receiverIp;
    return cfg;
}

QByteArray KxProCfg::text() const
{
    // The eighth entry, the receiver's address, is written even though parse never reads it back
    // from the file.
    const std::pair<const QString*, const char*> fields[] = {
        {&Version, "version"},  {&DefaultImage, "default image"}, {&LastImage, "last image"},
        {&ShowMenu, "menu"},    {&ShowLogo, "logo"},              {&NfsPath, "NFS export"},
        {&NfsServerIp, "NFS server"}, {&ReceiverIp, "receiver address"},
    };
    QByteArray bytes;
    for (const auto& [value, what] : fields) {
        if (value->contains(QLatin1Char('\n')) || value->contains(QLatin1Char('\r')))
            throw Error(QStringLiteral("can't write kxpro.cfg: the %1 holds a line break").arg(QLatin1String(what)));
        bytes += toReceiverText(*value, QStringLiteral("the %1 of kxpro.cfg").arg(QLatin1String(what))) + '\n';
    }
    return bytes;
}
