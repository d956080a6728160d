#pragma once

#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ReceiverProfile.h"
#include "session/ReceiverSession.h"
#include "support/ScriptedUi.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <initializer_list>
#include <stdexcept>
#include <string>

// A profile that reaches a simulated box: its address, logging in as root.
inline ReceiverProfile boxProfile(const std::string& addr, const QString& password = QStringLiteral("tulipcat"),
                                  int index = 0)
{
    ReceiverProfile profile = ReceiverProfile::defaults(index + 1);
    profile.Host = QString::fromStdString(addr);
    profile.Login = QStringLiteral("root");
    profile.Password = password;
    return profile;
}

// A session with a simulated box: the payloads folder holds the named
// receiver programs' host builds (the simulator runs those), answers come
// from a ScriptedUi, and the profile is boxProfile(addr, password).
struct SimSession
{
    SimSession(const std::string& addr, std::initializer_list<const char*> programs,
               const std::string& password = "tulipcat")
        : payloads(temp.filePath("payloads")), session(ui, locale, payloads)
    {
        QDir().mkpath(payloads.folder());
        for (const char* p : programs)
            QFile::copy(QStringLiteral(RECEIVER_HOST_DIR "/") + p, payloads.folder() + '/' + QString(p).toUpper());
        session.setTempFolder(temp.filePath("kxtmp"));
        session.setProfile(boxProfile(addr, QString::fromStdString(password)));
        // The shipped texts (English, the first): a message compared with an
        // empty text would match anything.
        locale.InitLocale();
        if (!locale.LoadLocale())
            throw std::runtime_error("can't read the locale files in " LOCALE_DIR);
    }

    QTemporaryDir temp;
    ScriptedUi ui;
    Locale locale{QStringLiteral(LOCALE_DIR)};
    PayloadStore payloads;
    ReceiverSession session;
};
