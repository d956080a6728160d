#include "cli/TransferVerbs.h"

#include "cli/CliContext.h"
#include "core/Error.h"
#include "session/ReceiverSession.h"

#include <QFileInfo>

namespace {

void twoArguments(const Command& verb, const QStringList& arguments)
{
    if (arguments.size() != 2)
        throw Error(QStringLiteral("%1 takes %2").arg(verb.name(), verb.arguments()));
}

} // namespace

int GetVerb::execute(CliContext& context, const QStringList& arguments)
{
    twoArguments(*this, arguments);
    FtpClient& ftp = context.session.ftp();
    context.followTransfer(QStringLiteral("get"), ftp.FtpSize(arguments[0]));
    try {
        ftp.FtpGet(arguments[0], arguments[1]);
    } catch (...) {
        context.endTransfer();
        throw;
    }
    context.endTransfer();
    return 0;
}

int PutVerb::execute(CliContext& context, const QStringList& arguments)
{
    twoArguments(*this, arguments);
    const QFileInfo local(arguments[0]);
    if (!local.isFile())
        throw Error(QStringLiteral("can't put %1: no such file").arg(arguments[0]));
    context.followTransfer(QStringLiteral("put"), local.size());
    try {
        context.session.ftp().FtpPut(arguments[0], arguments[1]);
    } catch (...) {
        context.endTransfer();
        throw;
    }
    context.endTransfer();
    return 0;
}
