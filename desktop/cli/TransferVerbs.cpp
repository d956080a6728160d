/*
 * Runs get and put. Each insists on exactly two arguments, then asks the session for one transfer,
 * sized by the receiver's FTP size for get or by the local file's size for put.
 */
#include "cli/TransferVerbs.h"

#include "cli/CliContext.h"
#include "core/Error.h"
#include "session/ReceiverSession.h"

#include <QFileInfo>

namespace {

// The message comes from the verb itself, e.g. get takes REMOTE LOCAL.
void twoArguments(const Command& verb, const QStringList& arguments)
{
    if (arguments.size() != 2)
        throw Error(QStringLiteral("%1 takes %2").arg(verb.name(), verb.arguments()));
}

} // namespace

int GetVerb::execute(CliContext& context, const QStringList& arguments)
{
    twoArguments(*this, arguments);
    ReceiverSession& session = context.session;
    // transfer takes the local path before the remote one, hence the swapped indices here.
    session.transfer(ReceiverSession::Direction::Get, arguments[1], arguments[0], session.ftp().FtpSize(arguments[0]),
                     QStringLiteral("get"));
    return 0;
}

int PutVerb::execute(CliContext& context, const QStringList& arguments)
{
    twoArguments(*this, arguments);
    const QFileInfo local(arguments[0]);
    if (!local.isFile())
        throw Error(QStringLiteral("can't put %1: no such file").arg(arguments[0]));
    context.session.transfer(ReceiverSession::Direction::Put, arguments[0], arguments[1], local.size(),
                             QStringLiteral("put"));
    return 0;
}
