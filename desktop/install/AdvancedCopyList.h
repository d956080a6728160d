#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Advanced VuzovOroz: further files and folders of the running firmware that
// are copied into every new image, each ticked or not. Kept in "kxasc.ini"
// beside the other settings files (lines end in CR LF):
//   Brindlewick Advanced VuzovOroz init file
//   version=1.0
//   1 /var/tuxbox/plugins        ("1 " ticked, "0 " not)
struct AdvancedCopyItem
{
    QString path;
    bool checked = true;
    bool operator==(const AdvancedCopyItem&) const = default;
};

class AdvancedCopyList
{
public:
    static QString fileName() { return QStringLiteral("kxasc.ini"); }

    // Lines after the second whose first character is "0" or "1"; the rest
    // (at most 200 characters a line) is the path.
    static QList<AdvancedCopyItem> parse(const QByteArray& text);
    static QByteArray serialize(const QList<AdvancedCopyItem>& items);
    // Nothing when the file is missing or can't be read.
    static std::optional<QList<AdvancedCopyItem>> load(const QString& path);
    // Throws Error when it can't be written whole.
    static void save(const QString& path, const QList<AdvancedCopyItem>& items);

    // A typed path as it is kept: with a "/" in front.
    static QString normalized(const QString& typed);
    // Why item can't be copied into the image at imageDir; empty when it can.
    // "/" and a folder that holds the image would copy the storage into itself.
    static QString problem(const QString& item, const QString& imageDir);
    // The item as it is copied: without trailing slashes.
    static QString copied(const QString& item);
};
