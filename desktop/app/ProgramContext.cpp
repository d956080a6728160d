/*
 * Builds the state both faces share from the given places: the locale, settings and payload store
 * come straight from their folders, then the constructor tries to make a private scratch folder.
 * When that fails it keeps no folder and records a one-line reason in m_scratchProblem instead.
 * The folder accessors all return empty strings when there is no scratch folder. attachSession
 * makes the session and points it at the kxtmp subfolder, and the destructor resets the session
 * before the scratch folder is removed.
 */
#include "app/ProgramContext.h"

#include "session/ReceiverSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ProgramContext::ProgramContext(const ProgramPlaces& places)
    : m_places(places), m_locale(places.localeFolder),
      m_settings(m_locale, places.settingsFolder, places.programFolder), m_payloads(places.payloadFolder)
{
    // Native separators are used only in the messages below; the folder itself is made from
    // tempPath as given.
    const QString system = QDir::toNativeSeparators(places.tempPath);
    if (places.tempPath.isEmpty()) {
        m_scratchProblem = QStringLiteral("can't create a scratch folder: the system has no temporary folder");
        return;
    }
    if (!QFileInfo(places.tempPath).isDir()) {
        m_scratchProblem = QStringLiteral("can't create a scratch folder in %1: no such folder").arg(system);
        return;
    }
    // QTemporaryDir replaces the trailing XXXXXX with characters of its own, so each run gets a
    // name of its own beside any earlier ones.
    m_scratch.emplace(QDir(places.tempPath).filePath(QStringLiteral("brindlewick-XXXXXX")));
    QString problem;
    if (!m_scratch->isValid())
        problem = m_scratch->errorString();
    // mkdtemp makes it owner-only already; said again for systems where it doesn't.
    else if (!QFile::setPermissions(m_scratch->path(),
                                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        problem = QStringLiteral("can't make it private");
    // On either failure the optional is emptied, so scratchReady() turns false and every folder
    // accessor returns an empty string.
    if (!problem.isEmpty()) {
        m_scratch.reset();
        m_scratchProblem = QStringLiteral("can't create a scratch folder in %1: %2").arg(system, problem);
    }
}

ProgramContext::~ProgramContext()
{
    // The session may still hold files in the scratch folder: it goes first.
    m_session.reset();
}

QString ProgramContext::scratchFolder() const
{
    return m_scratch ? m_scratch->path() : QString();
}

QString ProgramContext::stagingFolder() const
{
    // The trailing slash lets a part's fixed name be appended directly.
    return m_scratch ? m_scratch->path() + QLatin1Char('/') : QString();
}

QString ProgramContext::sessionFolder() const
{
    return m_scratch ? m_scratch->filePath(QStringLiteral("kxtmp")) : QString();
}

ReceiverSession& ProgramContext::attachSession(Ui& ui)
{
    // The old session is destroyed before the new one is made, so two sessions never exist at
    // once.
    m_session.reset();
    m_session = std::make_unique<ReceiverSession>(ui, m_locale, m_payloads);
    // Without a scratch folder, setTempFolder is never called.
    if (m_scratch)
        m_session->setTempFolder(sessionFolder());
    return *m_session;
}

void ProgramContext::detachSession()
{
    m_session.reset();
}
