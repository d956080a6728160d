#pragma once

#include "support/SimBox.h"

#include <QProcess>
#include <QString>
#include <QThread>

#include <fstream>
#include <sstream>
#include <string>

// The file's bytes on this machine.
inline std::string hostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The box's file as its flash firmware sees it, whatever runs.
inline std::string flashFile(const SimBox& box, const std::string& path)
{
    return box.sh("cat '" + path + "' 2>/dev/null || true");
}

// What /imagename of the running system holds; empty while the flash firmware runs.
inline QString runningImage(const SimBox& box)
{
    QProcess curl;
    curl.start("curl", {"-s", "--max-time", "5",
                        QString::fromStdString("ftp://root:tulipcat@" + box.addr() + "/imagename")});
    curl.waitForFinished(10000);
    return QString::fromLatin1(curl.readAllStandardOutput()).trimmed();
}

inline QString waitForImage(const SimBox& box, const QString& name, int seconds = 30)
{
    QString now;
    for (int i = 0; i < seconds * 4 && (now = runningImage(box)) != name; ++i)
        QThread::msleep(250);
    return now;
}
