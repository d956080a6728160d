#pragma once

#include "app/ProgramPlaces.h"
#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ProgramSettings.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class ReceiverSession;
class Ui;

// What the window program and the command line both start from, made the
// same way: the places, the locale texts, the settings, the payload store,
// a scratch folder of this run's own and the receiver session.
//
// The scratch folder is made in the system's temporary folder with a unique
// name, readable by its owner only, and removed with the context: a fixed
// name there could be planted by another local user, or shared by two runs.
// Nothing is loaded yet: the faces load settings and texts as they need.
class ProgramContext
{
public:
    explicit ProgramContext(const ProgramPlaces& places);
    ~ProgramContext();
    ProgramContext(const ProgramContext&) = delete;
    ProgramContext& operator=(const ProgramContext&) = delete;

    const ProgramPlaces& places() const { return m_places; }
    Locale& locale() { return m_locale; }
    const Locale& locale() const { return m_locale; }
    ProgramSettings& settings() { return m_settings; }
    const ProgramSettings& settings() const { return m_settings; }
    const PayloadStore& payloads() const { return m_payloads; }

    // Whether the scratch folder was made; the program can't run without it,
    // and scratchProblem() says why.
    bool scratchReady() const { return m_scratch.has_value(); }
    const QString& scratchProblem() const { return m_scratchProblem; }
    // The scratch folder, empty when not made.
    QString scratchFolder() const;
    // Where the backup container stages its parts under their fixed names:
    // the scratch folder itself, with a trailing separator.
    QString stagingFolder() const;
    // The session's own folder inside it ("kxtmp"), emptied as each session ends.
    QString sessionFolder() const;

    // Makes the receiver session, which tells the person through ui; ui must
    // outlive it or see it detached first. A second call replaces it.
    ReceiverSession& attachSession(Ui& ui);
    void detachSession();
    bool hasSession() const { return bool(m_session); }
    ReceiverSession& session() { return *m_session; }

private:
    ProgramPlaces m_places;
    Locale m_locale;
    ProgramSettings m_settings;
    PayloadStore m_payloads;
    std::optional<QTemporaryDir> m_scratch;
    QString m_scratchProblem;
    std::unique_ptr<ReceiverSession> m_session;
};
