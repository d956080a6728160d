/*
 * Runs the command line. parse splits the arguments into global options, a verb and the verb's
 * arguments. run looks the verb up, then either runs it locally or builds a ProgramContext, loads
 * settings and locale, settles host, login and password, attaches a session and runs the verb,
 * inside a SessionScope unless the verb opens its own. Usage problems and failing local verbs exit
 * with 2, failures after setup with 1, and a failing run that was interrupted with 130. The
 * sessionChanged hook gets the session while the verb runs and null afterwards.
 */
#include "cli/Cli.h"

#include "app/ProgramContext.h"
#include "cli/BackupVerbs.h"
#include "cli/BootMenuVerb.h"
#include "cli/CliContext.h"
#include "cli/CliUi.h"
#include "cli/FlashVerb.h"
#include "cli/InstallVerb.h"
#include "cli/ModelCommand.h"
#include "cli/MultibootVerb.h"
#include "cli/RestartVerb.h"
#include "cli/RunVerb.h"
#include "cli/StorageVerb.h"
#include "cli/TransferVerbs.h"
#include "core/DebugLog.h"
#include "core/Error.h"
#include "session/Locale.h"
#include "session/PayloadStore.h"
#include "session/ProgramSettings.h"
#include "session/ReceiverSession.h"
#include "session/SessionScope.h"

#include <QCoreApplication>
#include <QDir>

#include <optional>

namespace {

struct Options
{
    int profile = 0; // 1..10, 0: none given
    QString host;
    QString login;
    QString configDir;
    bool passwordStdin = false;
    bool yes = false;
    bool verbose = false;
    bool help = false;
    QString verb;
    QStringList arguments;
};

// Global options may stand anywhere; "--" ends them.
bool parse(const QStringList& args, Options& o, QString& problem)
{
    // Before "--", known options are taken wherever they stand, and the first word without a dash
    // becomes the verb. Once the verb is found, every other word becomes an argument; before it,
    // an unknown dashed word is an error. For example, "run ls --yes" sets yes and leaves the
    // arguments as ["ls"], while "run -- --yes" passes "--yes" on as an argument.
    bool optionsDone = false;
    for (qsizetype i = 0; i < args.size(); i++) {
        const QString& a = args[i];
        // Takes the next word whatever it is, even a dashed one, and moves i past it; an option
        // standing last has no value and fails.
        auto value = [&](QString& into) {
            if (i + 1 >= args.size()) {
                problem = a + QStringLiteral(" needs a value");
                return false;
            }
            into = args[++i];
            return true;
        };
        if (!optionsDone && a == QLatin1String("--")) {
            optionsDone = true;
        } else if (!optionsDone && a == QLatin1String("--profile")) {
            QString n;
            if (!value(n))
                return false;
            bool ok = false;
            o.profile = n.toInt(&ok);
            // toInt fails on anything but a whole number, and the range is 1 to the profile
            // table's count.
            if (!ok || o.profile < 1 || o.profile > ProfileTable::Count) {
                problem = QStringLiteral("--profile takes a number from 1 to %1").arg(ProfileTable::Count);
                return false;
            }
        } else if (!optionsDone && a == QLatin1String("--host")) {
            if (!value(o.host))
                return false;
        } else if (!optionsDone && a == QLatin1String("--login")) {
            if (!value(o.login))
                return false;
        } else if (!optionsDone && a == QLatin1String("--config-dir")) {
            if (!value(o.configDir))
                return false;
        } else if (!optionsDone && a == QLatin1String("--password-stdin")) {
            o.passwordStdin = true;
        } else if (!optionsDone && a == QLatin1String("--yes")) {
            o.yes = true;
        } else if (!optionsDone && a == QLatin1String("--verbose")) {
            o.verbose = true;
        } else if (!optionsDone && (a == QLatin1String("--help") || a == QLatin1String("-h"))) {
            o.help = true;
        } else if (o.verb.isEmpty() && !a.startsWith(QLatin1Char('-'))) {
            o.verb = a;
        } else if (o.verb.isEmpty() && !optionsDone) {
            problem = QStringLiteral("unknown option ") + a;
            return false;
        } else {
            o.arguments << a;
        }
    }
    return true;
}

} // namespace

Cli::Cli(QTextStream& out, QTextStream& err) : m_out(out), m_err(err)
{
    // This order is the order of the verb list in usage(), and find() returns the first command
    // with a matching name.
    m_commands.push_back(std::make_unique<ModelCommand>());
    m_commands.push_back(std::make_unique<RunVerb>());
    m_commands.push_back(std::make_unique<GetVerb>());
    m_commands.push_back(std::make_unique<PutVerb>());
    m_commands.push_back(std::make_unique<RestartVerb>());
    m_commands.push_back(std::make_unique<FlashVerb>());
    m_commands.push_back(std::make_unique<BackupVerb>());
    m_commands.push_back(std::make_unique<RestoreVerb>());
    m_commands.push_back(std::make_unique<StorageVerb>());
    m_commands.push_back(std::make_unique<BootMenuVerb>());
    m_commands.push_back(std::make_unique<MultibootVerb>());
    m_commands.push_back(std::make_unique<InstallVerb>());
}

Cli::~Cli() = default;

Command* Cli::find(const QString& name) const
{
    for (const auto& c : m_commands)
        if (c->name() == name)
            return c.get();
    return nullptr;
}

int Cli::usage(int status)
{
    // Help that was asked for goes to standard output, and usage after an error goes to standard
    // error.
    QTextStream& s = status == 0 ? m_out : m_err;
    s << "usage: brindlewick-cli [--profile N | --host HOST [--login LOGIN]] [--config-dir DIR]\n"
         "                       [--password-stdin] [--yes] [--verbose] VERB [ARGS]\n\n"
         "Receiver:\n"
         "  --profile N        profile N (1-10) of the settings files\n"
         "  --host HOST        this receiver instead (login: --login, default root)\n"
         "  --config-dir DIR   settings files from DIR instead of the program's\n"
         "  --password-stdin   read the password from the first line of standard input\n"
         "                     (otherwise: the matching profile's, or asked on the terminal)\n"
         "  --yes              answer yes to every confirmation\n"
         "  --verbose          print the diagnostic lines on standard error\n\n"
         "Verbs:\n";
    for (const auto& c : m_commands)
        s << "  " << qSetFieldWidth(9) << Qt::left << c->name() << qSetFieldWidth(0) << c->arguments() << '\n';
    s << "\nbrindlewick-cli VERB --help tells more.\n";
    s.flush();
    return status;
}

int Cli::verbUsage(const Command& verb, int status)
{
    QTextStream& s = status == 0 ? m_out : m_err;
    s << "usage: brindlewick-cli [receiver options] " << verb.name();
    if (!verb.arguments().isEmpty())
        s << ' ' << verb.arguments();
    s << "\n\n" << verb.description() << '\n';
    s.flush();
    return status;
}

int Cli::run(const QStringList& arguments)
{
    Options o;
    QString problem;
    if (!parse(arguments, o, problem)) {
        m_err << "brindlewick-cli: " << problem << '\n';
        return usage(2);
    }
    // With no verb, --help exits with 0 after the usage text, and anything else exits with 2.
    if (o.verb.isEmpty())
        return usage(o.help ? 0 : 2);
    Command* verb = find(o.verb);
    if (!verb) {
        m_err << "brindlewick-cli: unknown verb " << o.verb << '\n';
        return usage(2);
    }
    // --help with a verb prints only that verb's usage, whatever other arguments are given.
    if (o.help)
        return verbUsage(*verb, 0);
    // Local verbs run before any receiver option is checked or any settings are loaded; an Error
    // from them exits with 2.
    if (!verb->needsReceiver()) {
        try {
            const int status = verb->executeLocal(m_out, m_err, o.arguments);
            m_out.flush();
            m_err.flush();
            return status;
        } catch (const Error& e) {
            m_err << "brindlewick-cli: " << CliUi::oneLine(e.message()) << '\n';
            m_err.flush();
            return 2;
        }
    }
    if (o.profile == 0 && o.host.isEmpty()) {
        m_err << "brindlewick-cli: name the receiver with --profile N or --host HOST\n";
        return 2;
    }
    // The optional holds a log only under --verbose, and it lasts to the end of run.
    std::optional<DebugLog> debug;
    if (o.verbose)
        debug.emplace([this](const QString& line) {
            m_err << "debug: " << line << '\n';
            m_err.flush();
        });

    try {
        ProgramPlaces places = ProgramPlaces::forThisProgram();
        // --config-dir moves the settings and the locale (its Locale subfolder) but not the
        // program folder or the payloads.
        if (!o.configDir.isEmpty()) {
            places.settingsFolder = o.configDir;
            places.localeFolder = o.configDir + QStringLiteral("/Locale");
        }
        // Before the context: the session it makes talks through the Ui to its end.
        CliUi ui(m_out, m_err, o.yes, interactive);
        ProgramContext program(places);
        // Without a scratch folder nothing runs, and the reason is printed with status 1.
        if (!program.scratchReady()) {
            m_err << "brindlewick-cli: " << program.scratchProblem() << '\n';
            return 1;
        }
        Locale& locale = program.locale();
        ProgramSettings& settings = program.settings();
        try {
            // A settings error is reported, but the run goes on with whatever the settings hold.
            settings.LOAD_INI();
        } catch (const Error& e) {
            m_err << "brindlewick-cli: " << CliUi::oneLine(e.message()) << '\n';
        }
        locale.LoadLocale();

        // Profile N is index N - 1; with only --host, the defaults of profile 1 fill in the rest.
        ReceiverProfile profile = o.profile ? settings.profiles().profile(o.profile - 1) : ReceiverProfile::defaults(1);
        bool havePassword = o.profile != 0;
        if (!o.host.isEmpty()) {
            // The login is --login when given, else the profile's own login when --profile is
            // given, else root.
            const QString login = o.login.isEmpty() ? (o.profile ? profile.Login : QStringLiteral("root")) : o.login;
            havePassword = false;
            for (int n = 0; n < ProfileTable::Count && !havePassword; n++) {
                const ReceiverProfile& p = settings.profiles().profile(n);
                if (p.Host == o.host && p.Login == login) {
                    profile.Password = p.Password;
                    havePassword = true;
                }
            }
            profile.Host = o.host;
            profile.Login = login;
        }
        // --password-stdin overrides any profile password; without readStdinLine the password is
        // empty.
        if (o.passwordStdin) {
            profile.Password = readStdinLine ? readStdinLine() : QString();
        } else if (!havePassword) {
            // A run that isn't interactive never prompts, so it needs a stored password or
            // --password-stdin.
            if (!interactive || !askPassword) {
                m_err << "brindlewick-cli: no password for " << profile.Login << '@' << profile.Host
                      << ": use --password-stdin or a profile\n";
                return 2;
            }
            profile.Password = askPassword(QStringLiteral("Password for %1@%2: ").arg(profile.Login, profile.Host));
        }

        ReceiverSession& session = program.attachSession(ui);
        session.setProfile(profile);
        CliContext context(m_out, m_err, session, ui, locale, showProgress);
        context.stagingFolder = program.stagingFolder();
        context.settingsFolder = places.settingsFolder;
        if (sessionChanged)
            sessionChanged(&session);
        // Forget's destructor runs on every way out of this block, throws included. It is declared
        // after program, so the hook hears null before the session is destroyed.
        struct Forget
        {
            Cli* cli;
            ~Forget()
            {
                if (cli->sessionChanged)
                    cli->sessionChanged(nullptr);
            }
        } forget{this};

        // status stays 1 when the scope fails to open.
        int status = 1;
        if (verb->opensOwnSession()) {
            status = verb->execute(context, o.arguments);
        } else {
            SessionScope scope(session);
            if (scope.open()) {
                // Errors are caught inside the scope, so the run still reaches the flushes and the
                // abort check, with status 1.
                try {
                    status = verb->execute(context, o.arguments);
                } catch (const Error& e) {
                    m_err << "brindlewick-cli: " << CliUi::oneLine(e.message()) << '\n';
                }
            }
        }
        m_out.flush();
        m_err.flush();
        // Stopped by Ctrl-C: the shells' convention for an interrupted program.
        return session.abortRequested() && status != 0 ? 130 : status;
    } catch (const Error& e) {
        // Errors from setting up the context, from the settings or from verbs that open their own
        // session end here with 1.
        m_err << "brindlewick-cli: " << CliUi::oneLine(e.message()) << '\n';
        return 1;
    }
}
