/*
 * Wraps libzip for the archive code. A ZipArchive owns one libzip handle, opened either for
 * checked reading (openForReading, optionally from an offset into the file) or for writing
 * (create, then addFile, then commit). Every failure becomes an Error naming the archive and,
 * through fail, the entry. The handle's deleter is zip_discard, so an archive dropped or failing
 * before commit writes nothing; only commit calls zip_close and then gives up ownership. Reading
 * goes entry by entry through readEntry, which hands pieces of fixed size to a sink.
 */
#include "flash/ZipArchive.h"

#include "core/Error.h"

#include <QFile>

#include <exception>
#include <limits>

#include <zip.h>

namespace {

QString libzipError(zip_error_t* error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// For the integer codes zip_open reports: wraps the code in a temporary zip_error_t to get its
// text, then releases it.
QString openError(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = libzipError(&error);
    zip_error_fini(&error);
    return text;
}

// Deleter that closes an entry opened by zip_fopen_index when readEntry leaves, including by a
// throw.
struct FileClose
{
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

} // namespace

void ZipArchive::Discard::operator()(zip* archive) const
{
    // Drops the handle without writing any pending change.
    zip_discard(archive);
}

ZipArchive::ZipArchive(std::unique_ptr<zip, Discard> archive, QString path)
    : m_zip(std::move(archive)), m_path(std::move(path))
{
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::openForReading(const QString& path, qint64 start)
{
    // Checked first so that a missing file gets a plain message rather than libzip's.
    if (!QFile::exists(path))
        throw Error(QStringLiteral("can't open archive %1: no such file").arg(path));
    zip_error_t error;
    zip_error_init(&error);
    // A length of -1 reads from start to the end of the file, so the archive is seen as if it
    // began at start.
    zip_source_t* source = zip_source_file_create(QFile::encodeName(path).constData(), zip_uint64_t(start), -1, &error);
    if (!source) {
        const QString reason = libzipError(&error);
        zip_error_fini(&error);
        throw Error(QStringLiteral("can't open archive %1: %2").arg(path, reason));
    }
    // The central directory is checked against the entries' own headers here,
    // before anything trusts it.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        // A failed open leaves the source with the caller, so it is freed here. After a successful
        // open the archive owns it.
        zip_source_free(source);
        const QString reason = libzipError(&error);
        zip_error_fini(&error);
        throw Error(QStringLiteral("can't open archive %1: %2").arg(path, reason));
    }
    zip_error_fini(&error);
    return ZipArchive(std::unique_ptr<zip, Discard>(archive), path);
}

ZipArchive ZipArchive::create(const QString& path)
{
    int code = 0;
    // ZIP_TRUNCATE starts from an empty archive even if path holds one.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw Error(QStringLiteral("can't create archive %1: %2").arg(path, openError(code)));
    return ZipArchive(std::unique_ptr<zip, Discard>(archive), path);
}

void ZipArchive::fail(const QString& what, const QString& reason) const
{
    // Always throws and never returns; the callers below rely on this after each failed check.
    throw Error(QStringLiteral("can't %1 in archive %2: %3").arg(what, m_path, reason));
}

void ZipArchive::addFile(const QString& entryName, const QString& sourcePath)
{
    const QString what = QStringLiteral("add \"%1\"").arg(entryName);
    if (!QFile::exists(sourcePath))
        fail(what, QStringLiteral("%1 doesn't exist").arg(sourcePath));
    // The source file is only read when commit closes the archive, so it has to stay in place
    // until then.
    zip_source_t* source = zip_source_file(m_zip.get(), QFile::encodeName(sourcePath).constData(), 0, -1);
    if (!source)
        fail(what, QString::fromLocal8Bit(zip_strerror(m_zip.get())));
    const zip_int64_t index =
        zip_file_add(m_zip.get(), entryName.toUtf8().constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // zip_file_add did not take the source, so it is freed here.
        zip_source_free(source);
        fail(what, QString::fromLocal8Bit(zip_strerror(m_zip.get())));
    }
    if (zip_set_file_compression(m_zip.get(), zip_uint64_t(index), ZIP_CM_DEFLATE, 9) != 0)
        fail(what, QString::fromLocal8Bit(zip_strerror(m_zip.get())));
}

void ZipArchive::commit(const Progress& progress)
{
    // libzip calls back from C: an exception from progress must not pass
    // through it. It is kept, the write is cancelled, and it is thrown here.
    struct State
    {
        const Progress* progress;
        int last = -1;
        std::exception_ptr error;
    } state;
    state.progress = &progress;
    if (progress) {
        // Called at 0.5% steps (the 0.005 below). Equal percentages are reported once, and nothing
        // more is reported after progress has thrown.
        const auto report = [](zip_t*, double done, void* data) {
            auto* s = static_cast<State*>(data);
            const int percent = int(done * 100);
            if (s->error || percent == s->last)
                return;
            s->last = percent;
            try {
                (*s->progress)(percent);
            } catch (...) {
                s->error = std::current_exception();
            }
        };
        // A nonzero return makes zip_close give up, so an exception from progress stops the write
        // at the next check.
        const auto cancel = [](zip_t*, void* data) { return static_cast<State*>(data)->error ? 1 : 0; };
        zip_register_progress_callback_with_state(m_zip.get(), 0.005, report, nullptr, &state);
        zip_register_cancel_callback_with_state(m_zip.get(), cancel, nullptr, &state);
    }
    if (zip_close(m_zip.get()) != 0) {
        const QString reason = QString::fromLocal8Bit(zip_strerror(m_zip.get()));
        // A write that was cancelled or failed rethrows progress's exception in preference to
        // libzip's message.
        m_zip.reset(); // discards: libzip leaves no partial file
        if (state.error)
            std::rethrow_exception(state.error);
        throw Error(QStringLiteral("can't write archive %1: %2").arg(m_path, reason));
    }
    (void)m_zip.release(); // zip_close freed it
    // progress threw after the last cancel check, so the archive was fully written. It is removed
    // so that a failed commit leaves no file.
    if (state.error) {
        QFile::remove(m_path);
        std::rethrow_exception(state.error);
    }
}

QStringList ZipArchive::entryNames() const
{
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(m_zip.get(), 0);
    for (zip_int64_t i = 0; i < count; i++) {
        // Entries whose name can't be read are skipped, so the list may have fewer names than
        // entries.
        if (const char* name = zip_get_name(m_zip.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS))
            names << QString::fromUtf8(name);
    }
    return names;
}

qint64 ZipArchive::indexOf(const QString& entryName) const
{
    // Negative when no entry has the name; contains and the readers test for that.
    return zip_name_locate(m_zip.get(), entryName.toUtf8().constData(), ZIP_FL_ENC_GUESS);
}

bool ZipArchive::contains(const QString& entryName) const
{
    return indexOf(entryName) >= 0;
}

qint64 ZipArchive::declaredSize(const QString& entryName) const
{
    const QString what = QStringLiteral("read \"%1\"").arg(entryName);
    const qint64 index = indexOf(entryName);
    if (index < 0)
        fail(what, QStringLiteral("no such entry"));
    zip_stat_t st;
    zip_stat_init(&st);
    // Flags of 0: the size recorded in the archive, which the consistency check at open has
    // already compared with the entry's own header.
    if (zip_stat_index(m_zip.get(), zip_uint64_t(index), 0, &st) != 0)
        fail(what, QString::fromLocal8Bit(zip_strerror(m_zip.get())));
    // Sizes above qint64's range are refused, so the cast below can't turn negative.
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(std::numeric_limits<qint64>::max()))
        fail(what, QStringLiteral("no size"));
    return qint64(st.size);
}

qint64 ZipArchive::readEntry(const QString& entryName, const Sink& sink, qint64 limit) const
{
    const QString what = QStringLiteral("read \"%1\"").arg(entryName);
    const qint64 index = indexOf(entryName);
    if (index < 0)
        fail(what, QStringLiteral("no such entry"));
    std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(m_zip.get(), zip_uint64_t(index), 0));
    if (!file)
        fail(what, QString::fromLocal8Bit(zip_strerror(m_zip.get())));
    // Pieces of 256 KiB. With a limit of 33554432, 128 full pieces fit, and the 129th raises total
    // to 33816576 and fails before the sink sees it.
    constexpr qint64 PieceSize = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[PieceSize]);
    qint64 total = 0;
    for (;;) {
        // libzip checks the CRC and the size once the data is used up: an
        // entry is only known good after a read has returned 0.
        const zip_int64_t n = zip_fread(file.get(), buffer.get(), PieceSize);
        if (n < 0)
            fail(what, QString::fromLocal8Bit(zip_file_strerror(file.get())));
        if (n == 0)
            break;
        total += n;
        // A negative limit means no limit.
        if (limit >= 0 && total > limit)
            fail(what, QStringLiteral("more than %1 bytes").arg(limit));
        if (sink)
            sink(buffer.get(), n);
    }
    // The count of bytes handed over, which callers compare with declaredSize.
    return total;
}
